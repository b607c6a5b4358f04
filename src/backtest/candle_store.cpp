#include "backtest/candle_store.h"

#include <algorithm>
#include <functional>

#include <sqlite3.h>

#include "base/clock.h"
#include "exchange/client/client.h"
#include "exchange/exchange.h"

namespace tarvel::backtest {

namespace {

// One prepared statement, finalized when it goes.
class Statement {
  public:
    Statement(sqlite3* db, const char* sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
            throw StoreError(std::string("candle store: ") + sqlite3_errmsg(db));
        }
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, const std::string& text) {
        check(sqlite3_bind_text(stmt_, index, text.c_str(), static_cast<int>(text.size()),
                                SQLITE_TRANSIENT));
        return *this;
    }
    Statement& bind(int index, std::int64_t value) {
        check(sqlite3_bind_int64(stmt_, index, value));
        return *this;
    }
    Statement& bind(int index, double value) {
        check(sqlite3_bind_double(stmt_, index, value));
        return *this;
    }
    // True while a row is there to read.
    bool step() {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) {
            return true;
        }
        if (rc != SQLITE_DONE) {
            throw StoreError(std::string("candle store: ") + sqlite3_errmsg(db_));
        }
        return false;
    }
    void reset() {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    std::int64_t integer(int column) { return sqlite3_column_int64(stmt_, column); }
    double real(int column) { return sqlite3_column_double(stmt_, column); }

  private:
    void check(int rc) {
        if (rc != SQLITE_OK) {
            throw StoreError(std::string("candle store: ") + sqlite3_errmsg(db_));
        }
    }
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS candles (
    exchange TEXT NOT NULL, pair TEXT NOT NULL, interval TEXT NOT NULL, open_ms INTEGER NOT NULL,
    open REAL NOT NULL, high REAL NOT NULL, low REAL NOT NULL, close REAL NOT NULL,
    volume REAL NOT NULL, quote_volume REAL NOT NULL,
    PRIMARY KEY (exchange, pair, interval, open_ms)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS covered (
    exchange TEXT NOT NULL, pair TEXT NOT NULL, interval TEXT NOT NULL,
    from_ms INTEGER NOT NULL, to_ms INTEGER NOT NULL,
    PRIMARY KEY (exchange, pair, interval, from_ms));
CREATE TABLE IF NOT EXISTS market_rules (
    exchange TEXT NOT NULL, pair TEXT NOT NULL, tick REAL NOT NULL, step REAL NOT NULL,
    min_amount REAL NOT NULL, min_cost REAL NOT NULL,
    PRIMARY KEY (exchange, pair));
)sql";

}  // namespace

struct CandleStore::Db {
    sqlite3* handle = nullptr;
    ~Db() { sqlite3_close(handle); }

    void exec(const char* sql) {
        char* message = nullptr;
        if (sqlite3_exec(handle, sql, nullptr, nullptr, &message) != SQLITE_OK) {
            const std::string text = message ? message : sqlite3_errmsg(handle);
            sqlite3_free(message);
            throw StoreError("candle store: " + text);
        }
    }

    // Runs the work in one transaction; rolled back when it raises.
    template <typename Work>
    void transaction(Work&& work) {
        exec("BEGIN IMMEDIATE");
        try {
            work();
            exec("COMMIT");
        } catch (...) {
            sqlite3_exec(handle, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }

    std::vector<std::pair<std::int64_t, std::int64_t>> ranges(const std::string& exchange,
                                                              const std::string& pair,
                                                              const std::string& interval) {
        Statement s(handle,
                    "SELECT from_ms, to_ms FROM covered WHERE exchange = ? AND pair = ? AND "
                    "interval = ? ORDER BY from_ms");
        s.bind(1, exchange).bind(2, pair).bind(3, interval);
        std::vector<std::pair<std::int64_t, std::int64_t>> out;
        while (s.step()) {
            out.emplace_back(s.integer(0), s.integer(1));
        }
        return out;
    }
};

CandleStore::CandleStore(const std::filesystem::path& file) : db_(std::make_unique<Db>()) {
    const std::string name = file.string();
    if (sqlite3_open_v2(name.c_str(), &db_->handle,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        const std::string why = db_->handle ? sqlite3_errmsg(db_->handle) : "out of memory";
        throw StoreError("cannot open the candle store " + name + ": " + why);
    }
    sqlite3_busy_timeout(db_->handle, 5000);
    db_->exec("PRAGMA journal_mode=WAL");
    db_->exec("PRAGMA synchronous=NORMAL");
    db_->exec(kSchema);
}

CandleStore::~CandleStore() = default;

void CandleStore::store(const std::string& exchange, const std::string& pair,
                        const std::string& interval, const std::vector<Candle>& candles,
                        std::int64_t from_ms, std::int64_t to_ms) {
    db_->transaction([&] {
        Statement insert(db_->handle,
                         "INSERT OR REPLACE INTO candles VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        for (const Candle& c : candles) {
            insert.bind(1, exchange).bind(2, pair).bind(3, interval).bind(4, c.open_ms);
            insert.bind(5, c.open).bind(6, c.high).bind(7, c.low).bind(8, c.close);
            insert.bind(9, c.volume).bind(10, c.quote_volume);
            insert.step();
            insert.reset();
        }
        if (to_ms <= from_ms) {
            return;
        }
        // The held ranges of the market, merged with the new one where they meet or overlap.
        auto ranges = db_->ranges(exchange, pair, interval);
        ranges.emplace_back(from_ms, to_ms);
        std::sort(ranges.begin(), ranges.end());
        std::vector<std::pair<std::int64_t, std::int64_t>> merged;
        for (const auto& r : ranges) {
            if (!merged.empty() && r.first <= merged.back().second) {
                merged.back().second = std::max(merged.back().second, r.second);
            } else {
                merged.push_back(r);
            }
        }
        Statement clear(db_->handle,
                        "DELETE FROM covered WHERE exchange = ? AND pair = ? AND interval = ?");
        clear.bind(1, exchange).bind(2, pair).bind(3, interval);
        clear.step();
        Statement add(db_->handle, "INSERT INTO covered VALUES (?, ?, ?, ?, ?)");
        for (const auto& [from, to] : merged) {
            add.bind(1, exchange).bind(2, pair).bind(3, interval).bind(4, from).bind(5, to);
            add.step();
            add.reset();
        }
    });
}

std::vector<Candle> CandleStore::load(const std::string& exchange, const std::string& pair,
                                      const std::string& interval, std::int64_t from_ms,
                                      std::int64_t to_ms) {
    Statement s(db_->handle,
                "SELECT open_ms, open, high, low, close, volume, quote_volume FROM candles "
                "WHERE exchange = ? AND pair = ? AND interval = ? AND open_ms >= ? AND "
                "open_ms < ? ORDER BY open_ms");
    s.bind(1, exchange).bind(2, pair).bind(3, interval).bind(4, from_ms).bind(5, to_ms);
    std::vector<Candle> out;
    while (s.step()) {
        Candle c;
        c.open_ms = s.integer(0);
        c.open = s.real(1);
        c.high = s.real(2);
        c.low = s.real(3);
        c.close = s.real(4);
        c.volume = s.real(5);
        c.quote_volume = s.real(6);
        out.push_back(c);
    }
    return out;
}

std::vector<std::pair<std::int64_t, std::int64_t>> CandleStore::missing(const std::string& exchange,
                                                                        const std::string& pair,
                                                                        const std::string& interval,
                                                                        std::int64_t from_ms,
                                                                        std::int64_t to_ms) {
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    std::int64_t cursor = from_ms;
    for (const auto& [from, to] : db_->ranges(exchange, pair, interval)) {
        if (to <= cursor) {
            continue;
        }
        if (from >= to_ms) {
            break;
        }
        if (from > cursor) {
            out.emplace_back(cursor, std::min(from, to_ms));
        }
        cursor = std::max(cursor, to);
    }
    if (cursor < to_ms) {
        out.emplace_back(cursor, to_ms);
    }
    return out;
}

void CandleStore::store_rules(const std::string& exchange, const std::string& pair,
                              const MarketRulesValues& rules) {
    Statement s(db_->handle, "INSERT OR REPLACE INTO market_rules VALUES (?, ?, ?, ?, ?, ?)");
    s.bind(1, exchange).bind(2, pair).bind(3, rules.tick).bind(4, rules.step);
    s.bind(5, rules.min_amount).bind(6, rules.min_cost);
    s.step();
}

std::optional<MarketRulesValues> CandleStore::rules(const std::string& exchange,
                                                    const std::string& pair) {
    Statement s(db_->handle,
                "SELECT tick, step, min_amount, min_cost FROM market_rules WHERE exchange = ? "
                "AND pair = ?");
    s.bind(1, exchange).bind(2, pair);
    if (!s.step()) {
        return std::nullopt;
    }
    return MarketRulesValues{s.real(0), s.real(1), s.real(2), s.real(3)};
}

namespace {

using Fetch =
    std::function<std::vector<Candle>(std::int64_t, std::int64_t, const client::CandleProgress&)>;

std::vector<Candle> cached_range(CandleStore& store, const std::string& exchange,
                                 const Fetch& fetch, const std::string& pair,
                                 const std::string& interval, std::int64_t from_ms,
                                 std::int64_t to_ms, const client::CandleProgress& progress) {
    const auto gaps = store.missing(exchange, pair, interval, from_ms, to_ms);
    std::int64_t total = 0;
    for (const auto& [from, to] : gaps) {
        total += to - from;
    }
    std::int64_t done = 0;
    for (const auto& [from, to] : gaps) {
        const auto part = [&](std::int64_t covered, std::int64_t) {
            return !progress || progress(done + covered, total);
        };
        const auto candles = fetch(from, to, part);
        // The candle of now is still forming and was left out: the range is held up to it.
        const std::int64_t forming = client::interval_start(interval, clock::utc_ms());
        store.store(exchange, pair, interval, candles, from, std::min(to, forming));
        done += to - from;
    }
    if (progress && !progress(total, total)) {
        throw client::CandlesCancelled();
    }
    return store.load(exchange, pair, interval, from_ms, to_ms);
}

double field_number(const nlohmann::ordered_json& record, std::initializer_list<const char*> path) {
    const nlohmann::ordered_json* at = &record;
    for (const char* key : path) {
        if (!at->is_object() || !at->contains(key)) {
            return 0.0;
        }
        at = &(*at)[key];
    }
    return at->is_number() ? at->get<double>() : 0.0;
}

}  // namespace

std::vector<Candle> cached_candle_range(CandleStore& store, client::Client& client,
                                        const std::string& pair, const std::string& interval,
                                        std::int64_t from_ms, std::int64_t to_ms,
                                        const client::CandleProgress& progress) {
    return cached_range(
        store, client.id(),
        [&](std::int64_t from, std::int64_t to, const client::CandleProgress& part) {
            return client::fetch_candle_range(client, pair, interval, from, to, part);
        },
        pair, interval, from_ms, to_ms, progress);
}

std::vector<Candle> cached_candle_range(CandleStore& store, Exchange& adapter,
                                        const std::string& pair, const std::string& interval,
                                        std::int64_t from_ms, std::int64_t to_ms,
                                        const client::CandleProgress& progress) {
    return cached_range(
        store, adapter.id(),
        [&](std::int64_t from, std::int64_t to, const client::CandleProgress& part) {
            return adapter.candle_range(pair, interval, from, to, part);
        },
        pair, interval, from_ms, to_ms, progress);
}

MarketRulesValues market_rules_values(const nlohmann::ordered_json& market) {
    MarketRulesValues r;
    r.tick = field_number(market, {"precision", "price"});
    r.step = field_number(market, {"precision", "amount"});
    r.min_amount = field_number(market, {"limits", "amount", "min"});
    r.min_cost = field_number(market, {"limits", "cost", "min"});
    return r;
}

}  // namespace tarvel::backtest
