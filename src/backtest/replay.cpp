#include "backtest/replay.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include <openssl/crypto.h>

#include <exchange_sim/simulator.h>
#include <nlohmann/json.hpp>

#include "backtest/in_process_transport.h"
#include "base/clock.h"
#include "core/bot.h"
#include "core/order_fields.h"
#include "exchange/binance.h"
#include "exchange/client/client.h"
#include "exchange/exchange.h"
#include "exchange/okx.h"
#include "repository/grid_model.h"
#include "repository/ledger_model.h"
#include "repository/order_model.h"
#include "repository/row_model.h"
#include "repository/unit_of_work.h"

namespace tarvel::backtest {

namespace {

// Sleeps the engine asks for after the path has ended, before it is taken for stuck.
constexpr std::size_t kMostSleepsAfterTheEnd = 100'000;

}  // namespace

std::string utc_text(std::int64_t ms) {
    using namespace std::chrono;
    const sys_time<milliseconds> t{milliseconds{ms}};
    const auto day = floor<days>(t);
    const year_month_day ymd{day};
    const hh_mm_ss hms{floor<minutes>(t - day)};
    char buf[80];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d:%02d UTC", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()));
    return buf;
}

namespace {

// A number as the simulator's plain decimal text with at most eight places.
std::string decimal_text(double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.8f", value);
    std::string text = buf;
    while (!text.empty() && text.back() == '0') {
        text.pop_back();
    }
    if (!text.empty() && text.back() == '.') {
        text.pop_back();
    }
    return text;
}

// The process clock for the engine while it replays: time stands still while the engine works
// and moves to the next point of the price path whenever it pauses.
class ReplayClock final : public Clock {
  public:
    explicit ReplayClock(std::int64_t start_ms) : now_(start_ms) {}
    std::int64_t now_ms() override { return now_.load(std::memory_order_acquire); }
    void sleep_for(double seconds) override {
        if (on_sleep) {
            on_sleep(seconds);
        }
    }
    void set_ms(std::int64_t ms) { now_.store(ms, std::memory_order_release); }

    std::function<void(double)> on_sleep;

  private:
    std::atomic<std::int64_t> now_;
};

// A price in the simulator's units (eight places): the text it is set to and every comparison
// with its orders' prices come from the same whole number.
std::int64_t price_units(double price) {
    return std::llround(price * 1e8);
}

// Written by hand rather than with snprintf: the replay writes a price at every point of the
// path, and formatting through the C library was a twentieth of a replay's time.
std::string units_text(std::int64_t units) {
    char buf[40];
    char* end = std::to_chars(buf, buf + 24, units / 100'000'000).ptr;
    std::int64_t fraction = units % 100'000'000;
    if (fraction != 0) {
        char digits[8];
        for (int i = 7; i >= 0; --i) {
            digits[i] = static_cast<char>('0' + fraction % 10);
            fraction /= 10;
        }
        int length = 8;
        while (digits[length - 1] == '0') {
            --length;
        }
        *end++ = '.';
        end = std::copy(digits, digits + length, end);
    }
    return std::string(buf, end);
}

// OpenSSL 3 hands every thread the algorithms of one library context for the process: each
// signature (the client's, and the simulator's check of it) takes that context's lock and counts
// references on its shared HMAC and SHA-256, so that replays side by side wait on one another's
// cache lines at every request. A replay signs in a context of its own instead, taken from a
// pool so that a sweep makes one per thread rather than one per variant. The contexts are kept
// for the process: anything of a replay that outlives it still points at a live one.
class OwnCryptoContext {
  public:
    OwnCryptoContext() {
        {
            std::lock_guard lock(pool_mutex());
            if (!pool().empty()) {
                ctx_ = pool().back();
                pool().pop_back();
            }
        }
        if (ctx_ == nullptr) {
            ctx_ = OSSL_LIB_CTX_new();
        }
        if (ctx_ != nullptr) {
            previous_ = OSSL_LIB_CTX_set0_default(ctx_);
        }
    }
    ~OwnCryptoContext() {
        if (ctx_ == nullptr) {
            return;
        }
        OSSL_LIB_CTX_set0_default(previous_);
        std::lock_guard lock(pool_mutex());
        pool().push_back(ctx_);
    }
    OwnCryptoContext(const OwnCryptoContext&) = delete;
    OwnCryptoContext& operator=(const OwnCryptoContext&) = delete;

  private:
    static std::mutex& pool_mutex() {
        static auto* mutex = new std::mutex();
        return *mutex;
    }
    static std::vector<OSSL_LIB_CTX*>& pool() {
        static auto* contexts = new std::vector<OSSL_LIB_CTX*>();
        return *contexts;
    }

    OSSL_LIB_CTX* ctx_ = nullptr;
    OSSL_LIB_CTX* previous_ = nullptr;
};

struct Point {
    std::int64_t time_ms;
    std::int64_t units;
    double price;
    bool close;    // the candle's last point
    bool adverse;  // its low for a long bot, its high for a short one
};

// The points of one candle: open, low, high, close for a rising candle, open, high, low, close
// for a falling one, spread over the candle's time; a point that repeats the one before it is
// left out.
int candle_points(const Candle& c, std::int64_t length_ms, bool is_long, Point out[4]) {
    const bool rising = c.close >= c.open;
    const double prices[4] = {c.open, rising ? c.low : c.high, rising ? c.high : c.low, c.close};
    int n = 0;
    for (int k = 0; k < 4; ++k) {
        const bool adverse = is_long ? prices[k] == c.low : prices[k] == c.high;
        if (n > 0 && out[n - 1].units == price_units(prices[k])) {
            out[n - 1].close = k == 3;
            out[n - 1].adverse = out[n - 1].adverse || adverse;
            continue;
        }
        const std::int64_t units = price_units(prices[k]);
        out[n++] = Point{c.open_ms + length_ms * k / 4, units, static_cast<double>(units) / 1e8,
                         k == 3, adverse};
    }
    return n;
}

double number_of(const std::string& text) {
    return text.empty() ? 0.0 : std::stod(text);
}

struct Totals {
    double base = 0.0;
    double quote = 0.0;
};

}  // namespace

FeeSettings default_fees(const std::string& exchange, const std::string& coin) {
    FeeSettings fees;
    fees.coin = coin;
    if (exchange == "okx") {
        fees.maker_percent = 0.08;
        fees.taker_percent = 0.1;
    } else if (coin == "BNB") {
        fees.maker_percent = fees.taker_percent = 0.075;
    }
    return fees;
}

void check_candles(const std::vector<Candle>& candles, const std::string& interval,
                   std::int64_t from_ms, std::int64_t to_ms) {
    if (!client::interval_ms(interval)) {
        throw BacktestError("Unknown candle interval \"" + interval + "\"");
    }
    if (to_ms <= from_ms) {
        throw BacktestError("The range is empty: it ends (" + utc_text(to_ms) +
                            ") before it begins (" + utc_text(from_ms) + ")");
    }
    if (candles.empty()) {
        throw BacktestError("No candles from " + utc_text(from_ms) + " to " + utc_text(to_ms));
    }
    std::int64_t expected = client::interval_start(interval, from_ms);
    if (expected < from_ms) {
        expected = client::interval_next(interval, expected);
    }
    for (const Candle& c : candles) {
        if (c.open_ms < expected) {
            throw BacktestError("The candles are not in order, or repeat one, at " +
                                utc_text(c.open_ms));
        }
        if (c.open_ms > expected) {
            throw BacktestError("A gap in the candles: none from " + utc_text(expected) + " to " +
                                utc_text(c.open_ms));
        }
        expected = client::interval_next(interval, c.open_ms);
    }
    if (expected < to_ms) {
        throw BacktestError("A gap in the candles: none from " + utc_text(expected) + " to " +
                            utc_text(to_ms) + " (the end of the range)");
    }
}

BacktestResult run_backtest(const BacktestRequest& request, const ReplayProgress& progress) {
    return run_backtest(request, request.settings, progress);
}

BacktestResult run_backtest(const BacktestRequest& request, const SettingsInput& settings,
                            const ReplayProgress& progress) {
    const auto wall_start = std::chrono::steady_clock::now();
    const auto& in = settings;
    const bool is_long = in.is_long;
    const auto slash = request.pair.find('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == request.pair.size()) {
        throw BacktestError("The pair \"" + request.pair + "\" is not of the form BASE/QUOTE");
    }
    const std::string base = request.pair.substr(0, slash);
    const std::string quote = request.pair.substr(slash + 1);
    if (request.exchange != "binance" && request.exchange != "okx") {
        throw BacktestError("Unknown exchange \"" + request.exchange + "\" (binance or okx)");
    }
    if (request.candles.empty()) {
        throw BacktestError("No candles to replay");
    }
    const auto length = client::interval_ms(request.interval);
    if (!length) {
        throw BacktestError("Unknown candle interval \"" + request.interval + "\"");
    }
    const std::int64_t from_ms = request.candles.front().open_ms;
    const std::int64_t to_ms =
        client::interval_next(request.interval, request.candles.back().open_ms);
    check_candles(request.candles, request.interval, from_ms, to_ms);
    const MarketRulesValues& rules = request.rules;
    if (!(rules.tick > 0.0) || !(rules.step > 0.0) || rules.min_amount < 0.0 ||
        rules.min_cost < 0.0 || rules.tick < 1e-8 || rules.step < 1e-8) {
        throw BacktestError(
            "The market's rules need a tick and a step of at least 0.00000001 "
            "and minimums not below 0");
    }
    const double fee_maker = request.fees.maker_percent / 100.0;
    const double fee_taker = request.fees.taker_percent / 100.0;
    if (!(fee_maker >= 0.0) || !(fee_taker >= 0.0) || fee_maker >= 0.1 || fee_taker >= 0.1) {
        throw BacktestError("Fees must lie between 0 and 10 %");
    }

    const double first_price = request.candles.front().open;
    const double limit =
        in.limit_in_percent ? 0.0 : in.balance_limit;  // a fixed amount of the grid currency
    double balance = request.balance;
    if (!(balance > 0.0)) {
        balance = in.limit_in_percent ? 10'000.0 : limit;
    }

    SettingsInput checked = in;
    checked.balance = balance;
    checked.base = base;
    checked.stake = quote;
    checked.min_cost = rules.min_cost;
    checked.min_amount = rules.min_amount;
    checked.fee_rate = std::max(fee_maker, fee_taker);
    const auto problems = check_settings(checked);
    if (!problems.empty()) {
        std::string text = "The settings cannot be traded:";
        for (const auto& p : problems) {
            text += "\n  " + p.message;
        }
        throw BacktestError(text);
    }

    BacktestResult result;
    result.exchange = request.exchange;
    result.pair = request.pair;
    result.interval = request.interval;
    result.strategy = is_long ? "long" : "short";
    result.profit_currency = is_long ? quote : base;
    result.from_ms = from_ms;
    result.to_ms = to_ms;
    result.candles = request.candles.size();
    result.fees = request.fees;
    result.rules = rules;
    result.first_price = first_price;
    result.last_price = request.candles.back().close;

    // --- the exchange: the simulator's matching with one market and one account ---------------
    const bool okx = request.exchange == "okx";
    exchange_sim::Config config;
    exchange_sim::Market market;
    market.symbol = okx ? base + "-" + quote : base + quote;
    market.base = base;
    market.quote = quote;
    market.tick_size = decimal_text(rules.tick);
    market.step_size = decimal_text(rules.step);
    market.min_qty = decimal_text(std::max(rules.min_amount, rules.step));
    market.max_qty = "9000000000";
    market.min_notional = decimal_text(rules.min_cost);
    market.price = decimal_text(first_price);
    (okx ? config.okx_markets : config.binance_markets) = {market};
    // Fees in a coin of their own: its market beside the pair's, at a fixed price, and plenty of
    // it on the account (the simulator takes a fee from the coin received when it runs short).
    const std::string& fee_coin = request.fees.coin;
    const bool third_coin = !fee_coin.empty() && fee_coin != base && fee_coin != quote;
    constexpr double kFeeCoinBalance = 1'000'000.0;
    if (third_coin) {
        if (!(request.fees.coin_price > 0.0)) {
            throw BacktestError("Fees in " + fee_coin + " need its price in " + quote);
        }
        exchange_sim::Market coin_market;
        coin_market.symbol = okx ? fee_coin + "-" + quote : fee_coin + quote;
        coin_market.base = fee_coin;
        coin_market.quote = quote;
        coin_market.tick_size = "0.00000001";
        coin_market.step_size = "0.00000001";
        coin_market.min_qty = "0.00000001";
        coin_market.min_notional = "0";
        coin_market.price = decimal_text(request.fees.coin_price);
        (okx ? config.okx_markets : config.binance_markets).push_back(coin_market);
    }
    exchange_sim::Account account;
    account.exchange = okx ? exchange_sim::Exchange::kOkx : exchange_sim::Exchange::kBinance;
    account.api_key = "backtest-key";
    account.secret = "backtest-secret";
    account.passphrase = okx ? "backtest-pass" : "";
    const double start_quote = is_long ? balance : 0.0;
    const double start_base = is_long ? 0.0 : balance;
    account.balances = {{quote, decimal_text(start_quote)}, {base, decimal_text(start_base)}};
    if (third_coin) {
        account.balances[fee_coin] = decimal_text(kFeeCoinBalance);
    }
    config.accounts = {account};
    config.fees.maker = decimal_text(fee_maker);
    config.fees.taker = decimal_text(fee_taker);
    config.fees.asset = fee_coin;
    config.record_price_path = false;
    // The replay's time runs at its own pace; the client's budget still paces every request.
    config.enforce_weight_limit = false;
    config.enforce_okx_limits = false;

    ReplayClock replay_clock(from_ms);
    std::unique_ptr<ScopedThreadClock> thread_clock;
    std::unique_ptr<ScopedClock> process_clock;
    std::shared_ptr<ReplayClock> shared_clock(&replay_clock, [](ReplayClock*) {});
    if (request.loopback) {
        process_clock = std::make_unique<ScopedClock>(shared_clock);
    } else {
        thread_clock = std::make_unique<ScopedThreadClock>(replay_clock);
    }
    struct Quiet {
        Quiet() { set_console_quiet_for_thread(true); }
        ~Quiet() { set_console_quiet_for_thread(false); }
    } quiet;

    // Before the simulator and the client: both sign in it (see OwnCryptoContext).
    const OwnCryptoContext crypto;
    exchange_sim::Simulator sim(config);
    const auto sim_exchange = account.exchange;
    Record connection = Record::object();
    std::string transport_name;
    if (request.loopback) {
        sim.start(0);
        connection["base_url"] = sim.url();
    } else {
        const std::string url = InProcessTransport::fresh_base_url();
        transport_name = "backtest " + url;
        client::register_transport(transport_name, std::make_shared<InProcessTransport>(sim, url));
        connection["base_url"] = url;
        connection["in_process"] = transport_name;
    }
    struct Unregister {
        std::string name;
        ~Unregister() {
            if (!name.empty()) {
                client::register_transport(name, nullptr);
            }
        }
    } unregister{transport_name};

    std::shared_ptr<Exchange> adapter;
    if (okx) {
        adapter = std::make_shared<Okx>("okx", account.api_key, account.secret, account.passphrase,
                                        connection);
    } else {
        adapter = std::make_shared<Binance>("binance", account.api_key, account.secret, connection);
    }
    if (!adapter->good() || !adapter->market_rules(request.pair)) {
        throw BacktestError("The replay's exchange could not be opened");
    }

    // --- the bot, as the program stores and runs it -------------------------------------------
    // Its records live in a database of the replay's own, in memory: nothing of a backtest
    // reaches the program's trade.db, and replays on several threads share no connection.
    struct OwnDatabase {
        OwnDatabase() {
            db::UnitOfWork::use_connection_for_thread(std::make_shared<db::Connection>(":memory:"));
        }
        ~OwnDatabase() { db::UnitOfWork::use_connection_for_thread(nullptr); }
    } own_database;
    auto bot = std::make_shared<Bot>();
    bot->exchange_name = request.exchange;
    bot->base_currency = base;
    bot->stake_currency = quote;
    bot->strategy = is_long ? Strategies::LONG : Strategies::SHORT;
    bot->last_activity = 1;
    auto uow = db::UnitOfWork::current();
    uow->add(bot);
    uow->commit();
    auto s = std::make_shared<BotSettingsModel>();
    s->bot_id = bot->id;
    s->first_step = in.first_step;
    s->order_step = in.order_step;
    s->step_plus = in.step_plus;
    s->martingale = in.martingale;
    s->order_size = in.order_size;
    s->profit = in.profit;
    s->reload = in.reload;
    s->open_orders = in.open_orders;
    s->interval = in.interval;
    s->limit_in_percent = in.limit_in_percent ? 1 : 0;
    s->balance_limit_p = in.limit_in_percent ? in.balance_limit : 100.0;
    s->balance_limit_n = in.limit_in_percent ? 0.0 : in.balance_limit;
    uow->add(s);
    uow->commit();
    bot->set_settings(s);
    // The replay's records go when it ends, however it ends: a database that outlives the
    // process keeps nothing of a backtest.
    struct Forget {
        std::int64_t id;
        ~Forget() {
            try {
                LedgerModel::delete_(id);
                GridModel::delete_(id);
                RowModel::delete_(id);
                OrderModel::delete_(id);
                BotSettingsModel::delete_(id);
                BotModel::delete_(id);
            } catch (const std::exception&) {
                // An in-memory database goes with the process all the same.
            }
        }
    } forget{bot->id};
    // No settings store: no full log file and no profit report from a backtest.
    bot->set(nullptr, nullptr);
    bot->attach_exchange(adapter);

    // --- the walk ---------------------------------------------------------------------------
    const std::size_t n_candles = request.candles.size();
    const std::size_t stride =
        std::max<std::size_t>(1, (n_candles + std::max<std::size_t>(request.curve_points, 1) - 1) /
                                     std::max<std::size_t>(request.curve_points, 1));
    bool finished = false;
    std::size_t sleeps_after_end = 0;
    double booked = 0.0;
    std::map<std::int64_t, std::pair<double, std::int64_t>> booked_rounds;  // round: profit, time
    std::map<std::int64_t, std::string> exit_kind;
    const double capital_guess = in.limit_in_percent ? balance * in.balance_limit / 100.0 : limit;
    result.capital = capital_guess;

    // Balances change with fills alone (an order placed or cancelled moves funds between free
    // and locked): read again only after a fill.
    Totals cached_totals;
    std::int64_t cached_at = -1;
    const auto totals = [&] {
        const std::int64_t made = sim.trades_made();
        if (made == cached_at) {
            return cached_totals;
        }
        cached_at = made;
        Totals& t = cached_totals;
        t = Totals{};
        for (const auto& [asset, b] : sim.balances(account.api_key)) {
            if (asset == base) {
                t.base = number_of(b.free) + number_of(b.locked);
            } else if (asset == quote) {
                t.quote += number_of(b.free) + number_of(b.locked);
            } else if (third_coin && asset == fee_coin) {
                // What the fees took of the coin, at its price, comes off the quote coin's side.
                t.quote += (number_of(b.free) + number_of(b.locked) - kFeeCoinBalance) *
                           request.fees.coin_price;
            }
        }
        return t;
    };
    // What the bot holds beyond what it started with, in the base coin (long) or the quote coin
    // (short).
    const auto held = [&](const Totals& t) {
        return is_long ? t.base - start_base : t.quote - start_quote;
    };
    const auto unrealised = [&](const Totals& t, double price) {
        if (is_long) {
            return t.quote + t.base * price - start_quote - booked;
        }
        return t.base + t.quote / price - start_base - booked;
    };
    const auto note_booking = [&] {
        const double now_profit = bot->profit.load();
        if (now_profit != booked) {
            const auto g = bot->grid();
            const std::int64_t round = g ? g->round - 1 : LedgerModel::max_round(bot->id);
            booked_rounds[round] = {now_profit - booked + booked_rounds[round].first,
                                    replay_clock.now_ms()};
            booked = now_profit;
        }
        if (const auto g = bot->grid(); g && g->balance_limit > 0.0 && result.capital <= 0.0) {
            result.capital = g->balance_limit;
        }
    };
    const auto finish = [&] {
        finished = true;
        note_booking();
        const Totals t = totals();
        result.end_equity = t.quote + t.base * result.last_price;
        result.open_position = std::max(0.0, held(t));
        bot->state = State::FORCED_STOP;
    };
    {
        const Totals t = totals();
        result.start_equity = t.quote + t.base * first_price;
    }
    const std::size_t progress_every = std::max<std::size_t>(1, n_candles / 1000);
    // --- the walk over the points ---------------------------------------------------------
    // Where the walk stands: the candle, its points and the next of them.
    struct Cursor {
        std::size_t candle = 0;
        Point points[4];
        int count = 0;
        int next = 0;
    };
    Cursor cursor;
    // The next point, or none at the end of the candles.
    const auto next_point = [&](Cursor& c) -> const Point* {
        if (c.next >= c.count) {
            if (c.count > 0) {
                ++c.candle;
            }
            if (c.candle >= n_candles) {
                return nullptr;
            }
            const Candle& k = request.candles[c.candle];
            const std::int64_t len =
                *length > 0 ? *length
                            : client::interval_next(request.interval, k.open_ms) - k.open_ms;
            c.count = candle_points(k, len, is_long, c.points);
            // The first candle's open is where the market stood when the bot started.
            c.next = c.candle == 0 && c.count > 1 ? 1 : 0;
        }
        return &c.points[c.next++];
    };
    const auto apply_point = [&](const Point& p) {
        replay_clock.set_ms(std::max(replay_clock.now_ms(), p.time_ms));
        sim.set_price(sim_exchange, market.symbol, units_text(p.units));
        ++result.steps;
        if (p.adverse || p.close) {
            const Totals t = totals();
            const double loss = -unrealised(t, p.price);
            if (loss > result.max_drawdown) {
                result.max_drawdown = loss;
            }
            if (p.close) {
                const Candle& c = request.candles[cursor.candle];
                const std::int64_t len =
                    client::interval_next(request.interval, c.open_ms) - c.open_ms;
                if (cursor.candle % stride == 0 || cursor.candle + 1 == n_candles) {
                    result.equity.push_back({c.open_ms + len, p.price, t.quote + t.base * p.price});
                }
            }
        }
    };

    // The engine's rhythm, to tell when it only looks: a cycle of its steps begins with the
    // sleep that follows its order listing. Three cycles alike (as many sleeps, no order placed
    // or cancelled, nothing filled) mean that until something fills it will only list the same
    // orders again: what it decides then depends on its orders alone, and on the price only by
    // whether it reached the reload price of an untouched grid.
    const std::string list_route =
        okx ? "GET /api/v5/trade/orders-pending" : "GET /api/v3/openOrders";
    const std::string place_route = okx ? "POST /api/v5/trade/order" : "POST /api/v3/order";
    const std::string cancel_route =
        okx ? "POST /api/v5/trade/cancel-order" : "DELETE /api/v3/order";
    struct CycleStart {
        std::size_t sleep = 0;
        int changes = 0;
        std::int64_t trades = 0;
    };
    std::vector<CycleStart> cycles;
    std::size_t sleeps = 0;
    int lists_seen = 0;
    const auto count_of = [](const std::map<std::string, int>& counts, const std::string& route) {
        const auto it = counts.find(route);
        return it == counts.end() ? 0 : it->second;
    };
    // How far the price may go without the engine doing more than look: anywhere while it holds
    // its take-profit (it then waits for fills alone); short of its reload price while its grid
    // is untouched (long: below it, short: above it). None when it is neither.
    struct Bound {
        bool any_price = false;
        double reload = 0.0;
    };
    const auto price_bound = [&]() -> std::optional<Bound> {
        const auto g = bot->grid();
        if (!g || bot->state.load() != State::RUNNING) {
            return std::nullopt;
        }
        std::lock_guard lock(g->mutex);
        if (order_fields::present(g->take_profit_order)) {
            if (order_fields::status(g->take_profit_order) != "open") {
                return std::nullopt;
            }
            return Bound{true, 0.0};
        }
        if (!g->sold_parts.empty() || !(g->reload_price > 0.0)) {
            return std::nullopt;
        }
        return Bound{false, g->reload_price};
    };
    // Exact prices in the simulator's units (eight places).
    const auto units = [](const std::string& text) {
        const auto dot = text.find('.');
        std::string fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
        fraction.resize(8, '0');
        return std::stoll(text.substr(0, dot)) * 100'000'000 + std::stoll(fraction);
    };
    // Whole cycles of points that fill nothing: the engine's sleep that begins a cycle takes
    // them at once, and wakes with the point a step at every point would have woken it with.
    const auto quiet_points = [&](std::size_t period, const Bound& bound) -> std::size_t {
        std::int64_t highest_buy = std::numeric_limits<std::int64_t>::min();
        std::int64_t lowest_sell = std::numeric_limits<std::int64_t>::max();
        for (const auto& o : sim.orders(account.api_key, "", true)) {
            const std::int64_t at = units(o.price);
            if (o.side == "BUY") {
                highest_buy = std::max(highest_buy, at);
            } else {
                lowest_sell = std::min(lowest_sell, at);
            }
        }
        Cursor ahead = cursor;
        std::size_t quiet = 0;
        while (const Point* p = next_point(ahead)) {
            const std::int64_t at = p->units;
            if (at <= highest_buy || at >= lowest_sell) {
                break;
            }
            // A margin keeps a price that only rounding tells from the reload price a step of
            // its own.
            if (!bound.any_price && (is_long ? p->price >= bound.reload * (1.0 - 1e-9)
                                             : p->price <= bound.reload * (1.0 + 1e-9))) {
                break;
            }
            ++quiet;
        }
        return quiet / period * period;
    };

    std::size_t points_left_out = 0;
    replay_clock.on_sleep = [&](double seconds) {
        if (finished) {
            replay_clock.set_ms(replay_clock.now_ms() +
                                static_cast<std::int64_t>(std::max(0.0, seconds) * 1000.0));
            if (++sleeps_after_end > kMostSleepsAfterTheEnd) {
                throw BacktestError("The engine did not stop at the end of the candles");
            }
            return;
        }
        note_booking();
        ++sleeps;
        std::size_t skip = 0;
        if (request.skip_quiet_points) {
            const auto log = sim.request_log();
            const int lists = count_of(log.counts, list_route);
            if (lists != lists_seen) {
                lists_seen = lists;
                cycles.push_back(
                    {sleeps, count_of(log.counts, place_route) + count_of(log.counts, cancel_route),
                     sim.trades_made()});
                if (cycles.size() > 3) {
                    cycles.erase(cycles.begin());
                }
                if (cycles.size() == 3) {
                    const std::size_t period = cycles[2].sleep - cycles[1].sleep;
                    const bool alike = cycles[1].sleep - cycles[0].sleep == period &&
                                       cycles[0].changes == cycles[2].changes &&
                                       cycles[0].trades == cycles[2].trades;
                    if (alike) {
                        if (const auto bound = price_bound()) {
                            skip = quiet_points(period, *bound);
                        }
                    }
                }
            }
        }
        const std::size_t previous_candle = cursor.candle;
        for (std::size_t n = 0; n <= skip; ++n) {
            const Point* p = next_point(cursor);
            if (p == nullptr) {
                finish();
                return;
            }
            if (cursor.candle != previous_candle && progress &&
                cursor.candle % progress_every == 0 &&
                !progress(static_cast<double>(cursor.candle) / static_cast<double>(n_candles))) {
                result.cancelled = true;
                result.to_ms = request.candles[cursor.candle].open_ms;
                result.last_price =
                    request.candles[cursor.candle > 0 ? cursor.candle - 1 : 0].close;
                result.candles = cursor.candle;
                finish();
                return;
            }
            apply_point(*p);
        }
        points_left_out += skip;
        if (skip > 0) {
            // The engine's cycles start afresh from the point it wakes at.
            cycles.clear();
        }
    };

    bot->work();
    result.requests = sim.request_log().counts;

    // --- what the ledger says of each round -------------------------------------------------
    const std::int64_t last_round = LedgerModel::max_round(bot->id);
    double open_cost = 0.0;
    for (std::int64_t r = 1; r <= last_round; ++r) {
        const auto entries = LedgerModel::of_round(bot->id, r);
        RoundResult round;
        round.number = r;
        double bought_cost = 0.0;
        double sold_cost = 0.0;
        double entry_cost = 0.0;
        bool any = false;
        bool sold_all = false;
        std::int64_t first_fill = 0;  // when the round first held something
        for (const auto& e : entries) {
            if (round.start_ms == 0 || (e->created_at > 0 && e->created_at < round.start_ms)) {
                round.start_ms = e->created_at;
            }
            if (e->filled <= 0.0) {
                continue;
            }
            any = true;
            const bool buy = e->side == "buy";
            (buy ? round.bought : round.sold) += e->filled;
            (buy ? bought_cost : sold_cost) += e->cost;
            if (e->role == "entry") {
                ++round.entry_rows;
                entry_cost += e->cost;
                if (first_fill == 0 || e->updated_at < first_fill) {
                    first_fill = e->updated_at;
                }
            } else if (e->role == "exit") {
                sold_all = true;
            }
            const double at = e->cost / e->filled;
            const auto fees = nlohmann::json::parse(e->fees, nullptr, false);
            if (fees.is_object()) {
                for (const auto& [coin, amount] : fees.items()) {
                    if (!amount.is_number()) {
                        continue;
                    }
                    const double value = amount.get<double>();
                    round.fees[coin] += value;
                    result.fees_paid[coin] += value;
                    const double in_quote = coin == quote ? value : coin == base ? value * at : 0.0;
                    round.fees_quote += in_quote;
                }
            }
            round.fees_quote += e->fee_value;
            result.fills.push_back({e->updated_at, e->side, e->role, r, at, e->filled});
        }
        if (!any) {
            continue;  // a grid that was laid again before anything filled
        }
        round.bought_avg = round.bought > 0.0 ? bought_cost / round.bought : 0.0;
        round.sold_avg = round.sold > 0.0 ? sold_cost / round.sold : 0.0;
        const auto b = booked_rounds.find(r);
        if (b != booked_rounds.end()) {
            round.profit = b->second.first;
            round.end_ms = b->second.second;
            round.ended = sold_all ? "sell-all" : "take-profit";
            ++result.rounds_completed;
        } else if (r == last_round) {
            round.ended = "open";
            open_cost = is_long ? bought_cost - sold_cost : sold_cost - bought_cost;
        } else {
            round.ended = "carried";
        }
        round.profit_percent =
            entry_cost > 0.0
                ? round.profit / (is_long ? entry_cost : entry_cost / round.sold_avg) * 100.0
                : 0.0;
        if (round.entry_rows > result.deepest_row) {
            result.deepest_row = round.entry_rows;
            result.deepest_row_capital = entry_cost;
        }
        const std::int64_t end = round.end_ms > 0 ? round.end_ms : result.to_ms;
        result.longest_round_ms = std::max(result.longest_round_ms, end - round.start_ms);
        // In position from the round's first fill until it was booked (rounds never overlap).
        if (first_fill > 0 && end > first_fill) {
            result.time_in_position_ms += end - first_fill;
        }
        result.fees_quote += round.fees_quote;
        result.rounds.push_back(std::move(round));
    }
    std::sort(result.fills.begin(), result.fills.end(),
              [](const FillPoint& a, const FillPoint& b) { return a.time_ms < b.time_ms; });

    result.profit = bot->profit.load();
    if (result.capital > 0.0) {
        result.profit_percent = result.profit / result.capital * 100.0;
        result.max_drawdown_percent = result.max_drawdown / result.capital * 100.0;
    }
    const double days = static_cast<double>(result.to_ms - result.from_ms) / 86'400'000.0;
    result.profit_per_day = days > 0.0 ? result.profit / days : 0.0;
    const double span = static_cast<double>(result.to_ms - result.from_ms);
    result.time_in_position_percent =
        span > 0.0 ? static_cast<double>(result.time_in_position_ms) / span * 100.0 : 0.0;
    result.open_position_cost = result.open_position > 0.0 ? open_cost : 0.0;
    result.open_position_value =
        is_long ? result.open_position * result.last_price : result.open_position;
    // The grid's capital held instead, from the first open to the last close, in the quote coin.
    const double hold_capital_quote = is_long ? result.capital : result.capital * first_price;
    result.buy_and_hold_percent = (result.last_price / first_price - 1.0) * 100.0;
    result.buy_and_hold = hold_capital_quote * (result.last_price / first_price - 1.0);
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    return result;
}

}  // namespace tarvel::backtest
