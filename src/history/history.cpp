#include "history/history.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <set>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "history/statement.h"
#include "repository/database_error.h"

namespace tarvel::history {

namespace {

constexpr std::int64_t kDayMs = 86'400'000;

CoinAmounts coins_of(const std::string& text) {
    CoinAmounts out;
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_object()) {
        for (const auto& [coin, amount] : json.items()) {
            if (amount.is_number()) {
                out[coin] = amount.get<double>();
            }
        }
    }
    return out;
}

// The quotient to 15 significant digits, which every double holds: 99.99 paid for 0.101 is an
// average of 990, not the division's 989.9999999999999.
double average_price(double cost, double amount) {
    if (!(amount > 0.0)) {
        return 0.0;
    }
    const double q = cost / amount;
    char text[40];
    const auto end = std::to_chars(text, text + sizeof text, q, std::chars_format::general, 15);
    double out = q;
    std::from_chars(text, end.ptr, out);
    return out;
}

const char* kRoundColumns =
    "bot_id, round, pair, strategy, started_at, ended_at, end_kind, entries_filled, bought, "
    "bought_cost, bought_price, sold, sold_cost, sold_price, fees, fees_value, profit, "
    "profit_coin, profit_quote, profit_percent, orders";

Round read_round(Query& q) {
    Round r;
    int i = 0;
    r.bot_id = q.integer(i++);
    r.round = q.integer(i++);
    r.pair = q.text(i++);
    r.strategy = q.text(i++);
    r.started_at = q.integer(i++);
    r.ended_at = q.integer(i++);
    r.end_kind = q.text(i++);
    r.entries_filled = q.integer(i++);
    r.bought = q.real(i++);
    r.bought_cost = q.real(i++);
    r.bought_price = q.real(i++);
    r.sold = q.real(i++);
    r.sold_cost = q.real(i++);
    r.sold_price = q.real(i++);
    r.fees_text = q.text(i++);
    r.fees = coins_of(r.fees_text);
    r.fees_value = q.real(i++);
    r.profit = q.real(i++);
    r.profit_coin = q.text(i++);
    r.profit_quote = q.real(i++);
    r.profit_percent = q.real(i++);
    const auto orders = nlohmann::json::parse(q.text(i++), nullptr, false);
    if (orders.is_array()) {
        for (const auto& o : orders) {
            if (o.is_string()) {
                r.orders.push_back(o.get<std::string>());
            }
        }
    }
    return r;
}

const char* kFillColumns =
    "bot_id, round, client_id, exchange_id, role, row, pair, side, type, state, price, amount, "
    "filled, cost, fees, fee_value, created_at, updated_at";

Fill read_fill(Query& q) {
    Fill f;
    int i = 0;
    f.bot_id = q.integer(i++);
    f.round = q.integer(i++);
    f.client_id = q.text(i++);
    f.exchange_id = q.text(i++);
    f.role = q.text(i++);
    f.row = q.integer(i++);
    f.pair = q.text(i++);
    f.side = q.text(i++);
    f.type = q.text(i++);
    f.state = q.text(i++);
    f.price = q.real(i++);
    f.amount = q.real(i++);
    f.filled = q.real(i++);
    f.cost = q.real(i++);
    f.average = average_price(f.cost, f.filled);
    f.fees_text = q.text(i++);
    f.fees = coins_of(f.fees_text);
    f.fee_value = q.real(i++);
    f.created_at = q.integer(i++);
    f.updated_at = q.integer(i++);
    return f;
}

void add_to(CoinAmounts& into, const CoinAmounts& more) {
    for (const auto& [coin, amount] : more) {
        into[coin] += amount;
    }
}

std::string day_text(std::int64_t day_number) {
    // Days since 1970-01-01 to a civil date (proleptic Gregorian), without the C library's
    // time zone state, which is not the same on every platform.
    std::int64_t z = day_number + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", static_cast<int>(y), static_cast<int>(m),
                  static_cast<int>(d));
    return text;
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0);
}

// The name a bot gives its logs.
std::string bot_name(const std::string& base, const std::string& quote, const std::string& strategy,
                     const std::string& exchange) {
    std::string upper = exchange;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return base + "_" + quote + "_" + strategy + "_" + upper;
}

}  // namespace

std::optional<double> value_in(const std::string& coin, const std::string& in,
                               const Prices& prices) {
    const auto direct = [&](const std::string& a, const std::string& b) -> std::optional<double> {
        if (a == b) {
            return 1.0;
        }
        const auto price = [&](const std::string& pair) {
            const auto it = prices.find(pair);
            return it != prices.end() && std::isfinite(it->second) && it->second > 0.0 ? it->second
                                                                                       : 0.0;
        };
        if (const double p = price(a + "/" + b); p > 0.0) {
            return p;
        }
        if (const double p = price(b + "/" + a); p > 0.0) {
            return 1.0 / p;
        }
        return std::nullopt;
    };
    if (const auto rate = direct(coin, in)) {
        return rate;
    }
    for (const std::string via : {"USDT", "USDC", "BTC"}) {
        const auto a = direct(coin, via);
        const auto b = a ? direct(via, in) : std::nullopt;
        if (a && b) {
            return *a * *b;
        }
    }
    return std::nullopt;
}

History::History(const std::string& path) {
    const int rc =
        sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw DatabaseError("unable to open database file " + path + ": " + message, rc);
    }
    // The bots write while the screens read: a read waits for a writer's moment rather than
    // failing.
    sqlite3_busy_timeout(db_, 5000);
    // Read only, it cannot make the tables: a file this version has not opened yet (db::init_db
    // makes them and brings an older file's rounds over) is said to be one.
    Query tables(db_,
                 "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND "
                 "name IN ('rounds', 'ledger', 'bots')");
    if (!tables.step() || tables.integer(0) != 3) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw DatabaseError(path + " has no rounds yet: it must be opened by this version first");
    }
}

History::~History() {
    if (db_) {
        sqlite3_close_v2(db_);
    }
}

RoundList History::rounds(std::int64_t bot_id) {
    RoundList list;
    Query q(db_, std::string("SELECT ") + kRoundColumns +
                     " FROM rounds WHERE bot_id = ? ORDER BY (end_kind = '') DESC, "
                     "ended_at DESC, round DESC");
    q.bind(1, bot_id);
    while (q.step()) {
        list.rounds.push_back(read_round(q));
    }
    auto& t = list.totals;
    for (const auto& r : list.rounds) {
        ++t.rounds;
        t.entries_filled += r.entries_filled;
        t.bought += r.bought;
        t.bought_cost += r.bought_cost;
        t.sold += r.sold;
        t.sold_cost += r.sold_cost;
        add_to(t.fees, r.fees);
        t.fees_value += r.fees_value;
        if (!r.profit_coin.empty() && (r.profit != 0.0 || !r.running())) {
            t.profit[r.profit_coin] += r.profit;
        }
        t.profit_quote += r.profit_quote;
    }
    return list;
}

std::vector<Fill> History::fills(std::int64_t bot_id, std::int64_t round) {
    std::vector<Fill> out;
    Query q(db_, std::string("SELECT ") + kFillColumns +
                     " FROM ledger WHERE bot_id = ? AND round = ? AND state != 'rejected' "
                     "ORDER BY created_at, id");
    q.bind(1, bot_id);
    q.bind(2, round);
    while (q.step()) {
        out.push_back(read_fill(q));
    }
    return out;
}

std::vector<Fill> History::bot_fills(std::int64_t bot_id, std::int64_t from_ms,
                                     std::int64_t to_ms) {
    std::vector<Fill> out;
    Query q(db_, std::string("SELECT ") + kFillColumns +
                     " FROM ledger WHERE (? = 0 OR bot_id = ?) AND filled > 0 AND created_at >= ? "
                     "AND (? = 0 OR created_at < ?) ORDER BY created_at, id");
    q.bind(1, bot_id);
    q.bind(2, bot_id);
    q.bind(3, from_ms);
    q.bind(4, to_ms);
    q.bind(5, to_ms);
    while (q.step()) {
        out.push_back(read_fill(q));
    }
    return out;
}

std::vector<Fill> History::bot_orders(std::int64_t bot_id, std::int64_t from_ms,
                                      std::int64_t to_ms) {
    std::vector<Fill> out;
    Query q(db_, std::string("SELECT ") + kFillColumns +
                     " FROM ledger WHERE bot_id = ? AND state != 'rejected' AND created_at >= ? "
                     "AND (? = 0 OR created_at < ?) ORDER BY created_at, id");
    q.bind(1, bot_id);
    q.bind(2, from_ms);
    q.bind(3, to_ms);
    q.bind(4, to_ms);
    while (q.step()) {
        out.push_back(read_fill(q));
    }
    return out;
}

std::vector<std::string> History::bot_client_ids(std::int64_t bot_id) {
    std::vector<std::string> out;
    Query q(db_, "SELECT client_id FROM ledger WHERE bot_id = ?");
    q.bind(1, bot_id);
    while (q.step()) {
        out.push_back(q.text(0));
    }
    return out;
}

std::optional<std::pair<std::string, std::string>> History::bot_market(std::int64_t bot_id) {
    Query q(db_,
            "SELECT COALESCE(exchange_name, ''), COALESCE(base_currency, '') || '/' || "
            "COALESCE(stake_currency, '') FROM bots WHERE id = ?");
    q.bind(1, bot_id);
    if (!q.step()) {
        return std::nullopt;
    }
    return std::make_pair(q.text(0), q.text(1));
}

std::vector<ProfitPoint> History::cumulative_profit(std::int64_t bot_id) {
    std::vector<ProfitPoint> out;
    Query q(db_,
            "SELECT ended_at, round, profit FROM rounds WHERE bot_id = ? AND end_kind != '' "
            "ORDER BY ended_at, round");
    q.bind(1, bot_id);
    double sum = 0.0;
    while (q.step()) {
        ProfitPoint p;
        p.at = q.integer(0);
        p.round = q.integer(1);
        p.profit = q.real(2);
        sum += p.profit;
        p.cumulative = sum;
        out.push_back(p);
    }
    return out;
}

std::vector<Round> History::ended_rounds(std::int64_t bot_id, std::int64_t from_ms,
                                         std::int64_t to_ms) {
    std::vector<Round> out;
    Query q(db_, std::string("SELECT ") + kRoundColumns +
                     " FROM rounds WHERE end_kind != '' AND (? = 0 OR bot_id = ?) AND "
                     "ended_at >= ? AND (? = 0 OR ended_at < ?) ORDER BY ended_at, bot_id, round");
    q.bind(1, bot_id);
    q.bind(2, bot_id);
    q.bind(3, from_ms);
    q.bind(4, to_ms);
    q.bind(5, to_ms);
    while (q.step()) {
        out.push_back(read_round(q));
    }
    return out;
}

std::map<std::int64_t, std::string> History::bot_names() {
    std::map<std::int64_t, std::string> out;
    Query q(db_,
            "SELECT id, COALESCE(base_currency, ''), COALESCE(stake_currency, ''), "
            "COALESCE(strategy, 'LONG'), COALESCE(exchange_name, '') FROM bots");
    while (q.step()) {
        out[q.integer(0)] = bot_name(q.text(1), q.text(2), q.text(3), q.text(4));
    }
    return out;
}

std::optional<std::int64_t> History::find_bot(const std::string& id_or_name) {
    const auto names = bot_names();
    if (!id_or_name.empty() && id_or_name.size() <= 18 &&
        std::all_of(id_or_name.begin(), id_or_name.end(),
                    [](unsigned char c) { return std::isdigit(c) != 0; })) {
        const std::int64_t id = std::stoll(id_or_name);
        if (names.count(id) != 0) {
            return id;
        }
    }
    const auto upper = [](std::string text) {
        std::transform(text.begin(), text.end(), text.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        return text;
    };
    std::optional<std::int64_t> found;
    for (const auto& [id, name] : names) {
        if (upper(name) == upper(id_or_name)) {
            if (found) {
                return std::nullopt;  // two bots of one pair, strategy and exchange
            }
            found = id;
        }
    }
    return found;
}

Dashboard History::dashboard(const DashboardQuery& query) {
    Dashboard d;
    d.value_coin = query.value_coin;
    const std::int64_t now = query.now_ms > 0 ? query.now_ms : clock::utc_ms();
    const std::int64_t offset_ms = query.utc_offset_s * 1000;
    const std::int64_t today_number = floor_div(now + offset_ms, kDayMs);
    const std::int64_t today_start = today_number * kDayMs - offset_ms;
    const std::int64_t since7 = today_start - 6 * kDayMs;
    const std::int64_t since30 = today_start - 29 * kDayMs;
    const int days = std::max(1, query.days);
    const std::int64_t days_start = today_start - (days - 1) * kDayMs;

    std::map<std::int64_t, std::size_t> index;
    {
        Query q(db_,
                "SELECT id, COALESCE(exchange_name, ''), COALESCE(base_currency, ''), "
                "COALESCE(stake_currency, ''), COALESCE(strategy, 'LONG'), "
                "COALESCE(state, 'STOPPED'), COALESCE(profit, 0.0) FROM bots ORDER BY id");
        while (q.step()) {
            BotSummary b;
            b.id = q.integer(0);
            b.exchange = q.text(1);
            b.base = q.text(2);
            b.quote = q.text(3);
            b.strategy = q.text(4);
            b.state = q.text(5);
            b.total_profit = q.real(6);
            b.pair = b.base + "/" + b.quote;
            b.name = bot_name(b.base, b.quote, b.strategy, b.exchange);
            b.profit_coin = b.strategy == "SHORT" ? b.base : b.quote;
            if (const auto it = query.prices.find(b.pair); it != query.prices.end()) {
                b.price = it->second;
            }
            index[b.id] = d.bots.size();
            d.bots.push_back(std::move(b));
        }
    }
    // The rounds that run: each bot's position.
    {
        Query q(db_,
                "SELECT bot_id, round, bought, bought_cost, sold, sold_cost, fees, fees_value "
                "FROM rounds WHERE end_kind = ''");
        while (q.step()) {
            const auto it = index.find(q.integer(0));
            if (it == index.end()) {
                continue;
            }
            BotSummary& b = d.bots[it->second];
            b.running_round = std::max(b.running_round, q.integer(1));
            const double bought = q.real(2), bought_cost = q.real(3), sold = q.real(4),
                         sold_cost = q.real(5);
            const CoinAmounts fees = coins_of(q.text(6));
            const auto fee = [&](const std::string& coin) {
                const auto f = fees.find(coin);
                return f == fees.end() ? 0.0 : f->second;
            };
            const double p = b.price;
            if (b.strategy == "SHORT") {
                b.position = std::max(0.0, sold - bought + fee(b.base));
                b.position_cost = sold_cost - bought_cost - fee(b.quote);
                if (p > 0.0) {
                    b.unrealised = b.position_cost / p - b.position;
                }
            } else {
                b.position = std::max(0.0, bought - sold - fee(b.base));
                b.position_cost = bought_cost - sold_cost + fee(b.quote);
                if (p > 0.0) {
                    b.unrealised = b.position * p - b.position_cost;
                }
            }
            b.position_value = b.position * p;
        }
    }
    // Realised profit over the periods, per bot: one pass over the ended rounds of all time.
    {
        Query q(db_,
                // The summary of an older version's rounds has no date of its own (it carries the
                // time of the upgrade): it counts in all time only, and as no round.
                "SELECT bot_id, "
                "SUM(CASE WHEN ended_at >= ?1 AND end_kind != 'summary' THEN profit ELSE 0 END), "
                "SUM(CASE WHEN ended_at >= ?1 AND end_kind != 'summary' THEN 1 ELSE 0 END), "
                "SUM(CASE WHEN ended_at >= ?2 AND end_kind != 'summary' THEN profit ELSE 0 END), "
                "SUM(CASE WHEN ended_at >= ?2 AND end_kind != 'summary' THEN 1 ELSE 0 END), "
                "SUM(CASE WHEN ended_at >= ?3 AND end_kind != 'summary' THEN profit ELSE 0 END), "
                "SUM(CASE WHEN ended_at >= ?3 AND end_kind != 'summary' THEN 1 ELSE 0 END), "
                "SUM(profit), SUM(CASE WHEN end_kind != 'summary' THEN 1 ELSE 0 END) "
                "FROM rounds WHERE end_kind != '' GROUP BY bot_id");
        q.bind(1, today_start);
        q.bind(2, since7);
        q.bind(3, since30);
        while (q.step()) {
            const auto it = index.find(q.integer(0));
            if (it == index.end()) {
                continue;
            }
            BotSummary& b = d.bots[it->second];
            PeriodSums& s = b.realised;
            s.today = q.real(1);
            s.rounds_today = static_cast<int>(q.integer(2));
            s.days7 = q.real(3);
            s.rounds7 = static_cast<int>(q.integer(4));
            s.days30 = q.real(5);
            s.rounds30 = static_cast<int>(q.integer(6));
            s.all = q.real(7);
            s.rounds_all = static_cast<int>(q.integer(8));
        }
    }
    std::set<std::string> not_valued;
    const auto valued = [&](const std::string& coin, double amount) {
        if (amount == 0.0) {
            return 0.0;
        }
        const auto rate = value_in(coin, query.value_coin, query.prices);
        if (!rate) {
            not_valued.insert(coin);
            return 0.0;
        }
        return amount * *rate;
    };
    for (const auto& b : d.bots) {
        PeriodSums& s = d.realised[b.profit_coin];
        s.today += b.realised.today;
        s.days7 += b.realised.days7;
        s.days30 += b.realised.days30;
        s.all += b.realised.all;
        s.rounds_today += b.realised.rounds_today;
        s.rounds7 += b.realised.rounds7;
        s.rounds30 += b.realised.rounds30;
        s.rounds_all += b.realised.rounds_all;
        d.position_value += valued(b.quote, b.position_value);
        d.unrealised_valued += valued(b.profit_coin, b.unrealised);
    }
    for (auto it = d.realised.begin(); it != d.realised.end();) {
        if (it->second.rounds_all == 0 && it->second.all == 0.0) {
            it = d.realised.erase(it);  // a coin no bot has booked in yet
            continue;
        }
        const auto& [coin, s] = *it;
        PeriodSums& v = d.realised_valued;
        v.today += valued(coin, s.today);
        v.days7 += valued(coin, s.days7);
        v.days30 += valued(coin, s.days30);
        v.all += valued(coin, s.all);
        v.rounds_today += s.rounds_today;
        v.rounds7 += s.rounds7;
        v.rounds30 += s.rounds30;
        v.rounds_all += s.rounds_all;
        ++it;
    }
    // Rounds and realised profit per day.
    d.days.resize(static_cast<std::size_t>(days));
    for (int i = 0; i < days; ++i) {
        d.days[static_cast<std::size_t>(i)].day = day_text(today_number - (days - 1) + i);
    }
    {
        Query q(db_,
                "SELECT (ended_at + ?1) / 86400000, profit_coin, COUNT(*), SUM(profit) "
                "FROM rounds WHERE end_kind != '' AND end_kind != 'summary' AND ended_at >= ?2 "
                "GROUP BY 1, 2");
        q.bind(1, offset_ms);
        q.bind(2, days_start);
        while (q.step()) {
            const std::int64_t slot = q.integer(0) - (today_number - (days - 1));
            if (slot < 0 || slot >= days) {
                continue;
            }
            DayFigures& day = d.days[static_cast<std::size_t>(slot)];
            const std::string coin = q.text(1);
            day.rounds += static_cast<int>(q.integer(2));
            day.profit[coin] += q.real(3);
            day.profit_valued += valued(coin, q.real(3));
        }
    }
    d.not_valued.assign(not_valued.begin(), not_valued.end());
    return d;
}

}  // namespace tarvel::history
