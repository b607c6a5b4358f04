#include "core/bot.h"
#include "base/text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <thread>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "base/clock.h"
#include "base/logging.h"
#include "base/number_format.h"
#include "base/shutdown.h"
#include "core/crash_points.h"
#include "core/order_fields.h"
#include "exceptions/exceptions.h"
#include "exchange/client/records.h"
#include "exchange/exchange.h"
#include "exchange/exchanges.h"
#include "exchange/order_feed.h"
#include "repository/database_error.h"
#include "settings/settings.h"

namespace tarvel {

namespace of = order_fields;

namespace {

std::string num(double v) {
    return python_repr(v);
}

// "2024-03-05 17:02:09,123": the full log's time, from the process clock.
class FullLogTimeFlag final : public spdlog::custom_flag_formatter {
  public:
    void format(const spdlog::details::log_msg&, const std::tm&,
                spdlog::memory_buf_t& dest) override {
        const auto ms = clock::utc_ms();
        const auto t = clock::local_time_at_ms(ms);
        std::array<char, 40> buf{};
        std::snprintf(buf.data(), buf.size(), "%04d-%02d-%02d %02d:%02d:%02d,%03d",
                      t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                      static_cast<int>(((ms % 1000) + 1000) % 1000));
        dest.append(buf.data(), buf.data() + std::char_traits<char>::length(buf.data()));
    }
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<FullLogTimeFlag>();
    }
};

class FullLogLevelFlag final : public spdlog::custom_flag_formatter {
  public:
    void format(const spdlog::details::log_msg& msg, const std::tm&,
                spdlog::memory_buf_t& dest) override {
        const auto name = logging::level_name(msg.level);
        dest.append(name.data(), name.data() + name.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<FullLogLevelFlag>();
    }
};

std::unique_ptr<spdlog::formatter> full_log_formatter() {
    auto f = std::make_unique<spdlog::pattern_formatter>();
    f->add_flag<FullLogTimeFlag>('&');
    f->add_flag<FullLogLevelFlag>('*');
    f->set_pattern("%& : [%*] [102] : %v");
    return f;
}

// One full-log writer per bot name for the whole process.
std::shared_ptr<spdlog::logger> full_logger(const std::string& name) {
    static std::mutex mutex;
    static auto* loggers = new std::map<std::string, std::shared_ptr<spdlog::logger>>();
    std::lock_guard lock(mutex);
    auto& slot = (*loggers)[name];
    if (!slot) {
        auto file = logging::make_file_sink(name + ".log");
        file->set_formatter(full_log_formatter());
        auto out = std::make_shared<spdlog::sinks::stdout_sink_mt>();
        out->set_formatter(full_log_formatter());
        slot = std::make_shared<spdlog::logger>(name, spdlog::sinks_init_list{file, out});
        slot->set_level(spdlog::level::info);
        slot->flush_on(spdlog::level::info);
    }
    return slot;
}

std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(ascii_upper(c)); });
    return s;
}

}  // namespace

Bot::Bot() = default;

Bot::Bot(const BotModel& record) : BotModel(record) {}

std::shared_ptr<Exchange> Bot::exchange() const {
    std::lock_guard lock(fields_mutex_);
    return exchange_;
}

nlohmann::ordered_json Bot::market() const {
    const auto rules = market_rules();
    return rules && rules->record ? *rules->record : nlohmann::ordered_json();
}

std::shared_ptr<const MarketRules> Bot::market_rules() const {
    std::lock_guard lock(fields_mutex_);
    return market_;
}

std::string Bot::error() const {
    std::lock_guard lock(fields_mutex_);
    return error_;
}

void Bot::set_error(const std::string& text) {
    std::lock_guard lock(fields_mutex_);
    error_ = text;
}

std::shared_ptr<GridModel> Bot::grid() const {
    std::lock_guard lock(fields_mutex_);
    return grid_;
}

void Bot::set_grid(std::shared_ptr<GridModel> grid) {
    std::lock_guard lock(fields_mutex_);
    grid_ = std::move(grid);
}

std::shared_ptr<GridModel> Bot::grid_snapshot() const {
    auto g = grid();
    if (!g) {
        return nullptr;
    }
    std::lock_guard lock(g->mutex);
    auto copy = std::make_shared<GridModel>(*g);
    copy->rows.clear();
    for (const auto& row : g->rows) {
        copy->rows.push_back(std::make_shared<RowModel>(*row));
    }
    return copy;
}

std::string Bot::grid_currency() const {
    return is_long() ? stake_currency : base_currency;
}

void Bot::attach_exchange(std::shared_ptr<Exchange> adapter) {
    if (!adapter) {
        return;
    }
    auto record = adapter->market_rules(pair);
    std::lock_guard lock(fields_mutex_);
    if (!exchange_) {
        exchange_ = std::move(adapter);
        market_ = std::move(record);
    }
}

// --- lifecycle -------------------------------------------------------------------------------

void Bot::set(Exchanges* exchanges_, Settings* settings_) {
    {
        std::lock_guard lock(logs_mutex_);
        logs_.clear();
        log_times_.clear();
        logs_dropped_ = 0;
    }
    exchanges = exchanges_;
    global_setting = settings_;
    const std::string strategy_name(strategy ? to_name(*strategy) : "");
    pair = base_currency + "/" + stake_currency;
    _entry_side = is_long() ? "buy" : "sell";
    _exit_side = is_long() ? "sell" : "buy";
    name = base_currency + "_" + stake_currency + "_" + strategy_name + "_" +
           upper(exchange_name.value_or(""));
    if (global_setting && global_setting->full_log()) {
        init_logger();
    }
    const State s = state;
    // A stored EXTRA_STOP is a sell-all exit that a closed program left under way: its worker
    // settles it from the exchange's orders.
    if (s == State::RUNNING || s == State::STOPPING || s == State::EXTRA_STOP) {
        run_start_bot();
    }
    if (s == State::FORCED_STOP) {
        state = State::STOPPED;
    }
}

void Bot::init() {
    if (exchange() || !exchanges) {
        return;
    }
    attach_exchange(exchanges->get(exchange_name.value_or("")));
}

void Bot::run_init() {
    if (exchange()) {
        return;
    }
    auto self = std::static_pointer_cast<Bot>(shared_from_this_record());
    std::thread([self] { self->init(); }).detach();
}

void Bot::run_start_bot() {
    auto self = std::static_pointer_cast<Bot>(shared_from_this_record());
    ++workers_;  // before the thread exists, so that no reader sees the start without it
    std::thread([self] {
        struct Ended {
            Bot& bot;
            ~Ended() { --bot.workers_; }
        } ended{*self};
        // An orderly end of the process stops this worker at a pause (base/shutdown.h).
        const shutdown::WorkerScope worker;
        shutdown::at_pause();  // a start that comes as the process ends trades nothing
        self->work();
    }).detach();
}

void Bot::run_stop_bot() {
    append_short_log("Bot STOPPING");
    BotModel::update_state(id, "STOPPING");
    state = State::STOPPING;
}

void Bot::on_start_bot() {
    append_short_log("Bot RUNNING");
    BotModel::update_state(id, "RUNNING");
    state = State::RUNNING;
}

void Bot::on_stopped_bot() {
    append_short_log("Bot STOPPED");
    BotModel::update_state(id, "STOPPED");
    state = State::STOPPED;
}

void Bot::stop_on_error(const std::string& why) {
    // In the process's log too: the service has no page to show it on.
    logging::error("Bot " + std::to_string(id) + " (" + name + ") stopped: " + why);
    log_info("Bot error. Exit");
    log_info("Exit with error: " + why, false);
    set_error("Exit with error: " + why);
    set_grid(nullptr);
    state = State::STOPPED;
    try {
        on_stopped_bot();
    } catch (const std::exception& e) {
        // The file refuses writes: the bot stays stopped in memory, and the state stored last
        // (running) makes the next start resume its round from the exchange's orders.
        log_info(std::string("The stopped state could not be stored: ") + e.what(), false);
    }
}

bool Bot::wait_after_exchange_error(const std::exception& error) {
    auto adapter = exchange();
    const std::int64_t now = clock::utc_ms();
    const std::int64_t blocked = adapter ? adapter->blocked_until_ms() : 0;
    // At least the pause after a failed list, at most a minute at a time: a stop asked for
    // meanwhile is seen within it.
    const double wait_s = std::clamp(static_cast<double>(blocked - now) / 1000.0, 10.0, 60.0);
    const auto until = clock::local_time_at_ms(now + static_cast<std::int64_t>(wait_s * 1000));
    char at[16];
    std::snprintf(at, sizeof at, "%02d:%02d:%02d", until.tm_hour, until.tm_min, until.tm_sec);
    const std::string text =
        std::string("Waiting for the exchange until ") + at + ": " + error.what();
    log_info(text);
    set_error(text);
    clock::sleep_for(wait_s);
    if (checkpoint()) {
        return false;
    }
    set_error("");
    return true;
}

void Bot::work() {
    // Nothing a worker meets may end the process: the other bots and the window go on, and
    // what was stored stays stored.
    try {
        work_round_loop();
    } catch (const DatabaseError& e) {
        stop_on_error(std::string("the database refused a write: ") + e.what());
    } catch (const std::exception& e) {
        stop_on_error(e.what());
    } catch (...) {
        stop_on_error("unknown error");
    }
}

double Bot::ledger_position(std::int64_t round) const {
    double held = 0.0;
    for (const auto& held_entry : ledger_.entries()) {
        const LedgerModel& entry = *held_entry;
        if (entry.round != round || entry.filled <= 0.0) {
            continue;
        }
        const nlohmann::json fees = nlohmann::json::parse(entry.fees, nullptr, false);
        auto fee_in = [&](const std::string& coin) {
            return fees.is_object() && fees.contains(coin) && fees[coin].is_number()
                       ? fees[coin].get<double>()
                       : 0.0;
        };
        const bool entry_side = entry.role == "entry";
        if (is_long()) {
            held += entry_side ? entry.filled - fee_in(base_currency) : -entry.filled;
        } else {
            held += entry_side ? entry.cost - fee_in(stake_currency) : -entry.cost;
        }
    }
    return held;
}

void Bot::work_round_loop() {
    init();
    set_error("");
    auto adapter = exchange();
    if (!adapter || !adapter->good()) {
        // Without a working adapter nothing can be traded; the state stays as it was.
        set_error("Exchange API not working");
        return;
    }
    // From here on the account's feed keeps the bot's orders and its stream wakes the bot.
    struct FeedRegistration {
        OrderFeed* feed;
        std::string prefix;
        ~FeedRegistration() { feed->remove(prefix); }
    } registration{adapter->order_feed(), Ledger::prefix(id)};
    registration.feed->add(registration.prefix, wake_);
    reconciled_epoch_ = ~std::uint64_t{0};
    reconcile_live_ = false;
    reconciled_at_ms_ = 0;
    listed_from_feed_ = false;
    if (!grid()) {
        auto settings_record = settings();
        if (!settings_record) {
            log_info("Bot error. Exit");
            log_info("Exit with error: the bot has no settings", false);
            set_error("Exit with error");
            on_stopped_bot();
            return;
        }
        set_grid(GridModel::get_or_create(*settings_record));
    }
    auto g = grid();
    selling_ = false;
    // This thread's unit of work holds no row of an earlier worker's.
    round_row_.reset();
    round_row_of_ = 0;
    round_row_seen_.clear();
    ledger_.set_bot(id);
    ledger_.load(g->round);
    log_info("Start bot... (13/06-13)");
    {
        std::lock_guard lock(g->mutex);
        if (g->remainder < 0.0) {
            g->remainder = 0.0;
        }
    }
    const State at_start = state;
    bool recovery =
        at_start == State::RUNNING || at_start == State::STOPPING || at_start == State::EXTRA_STOP;
    if (!recovery && g->round > 0) {
        // A round that holds what it bought is never left without its exit: Start after any
        // stop goes on with it, whatever orders it left standing.
        const auto rules = market_rules();
        const double least = rules && rules->amount.min.set ? rules->amount.min.value : 0.0;
        const double held = ledger_position(g->round);
        if (held > 0.0 && held >= least * (is_long() ? 1.0 : g->start_price)) {
            log_info("The round holds a position: it goes on");
            recovery = true;
            state = State::RUNNING;
            BotModel::update_state(id, "RUNNING");
        }
    }
    if (recovery && g->round == 0 && g->start_at == 0 && g->rows_now().empty() &&
        ledger_.max_round() == 0) {
        // Stored as running, yet no grid was ever laid and no order ever sent (a start that
        // ended before its first grid, or a file made elsewhere): nothing to go on with, so it
        // starts as new instead of recovering an empty grid, which has no limit to trade with.
        recovery = false;
    }
    // A round laid by a version that kept no ledger: its orders carry no names of ours.
    legacy_round_ = recovery && g->round == 0 && g->start_at > 0;
    if (g->round == 0) {
        std::lock_guard lock(g->mutex);
        g->round = ledger_.max_round() + 1;
    }
    if (recovery) {
        log_info("Recovery old trade");
        log_info("Start at: " + std::to_string(g->start_at));
    } else {
        log_info("New start bot");
        state = State::RUNNING;
        {
            std::lock_guard lock(g->mutex);
            g->remainder = 0.0;
        }
        BotModel::update_state(id, "RUNNING");
        // No list of leftovers means no safe start: wait for one on the pacing instead of
        // trading blind, and say why meanwhile.
        for (;;) {
            std::string failure;
            try {
                auto open = adapter->open_orders(pair);
                if (open.is_array()) {
                    // Only the bot's own: the user's orders and other bots' on the pair stay.
                    std::vector<OrderRecord> listed(open.begin(), open.end());
                    const auto mine = ledger_.own(std::move(listed));
                    LedgerModel::commit();
                    log_info("Close open orders: " + std::to_string(mine.size()));
                    for (const auto& order : mine) {
                        auto result = cancel_resolved(order);
                        if (auto entry = ledger_.find(result.last)) {
                            Ledger::observe(*entry, result.last);
                        }
                    }
                    LedgerModel::commit();
                    break;
                }
                failure = "the open orders of " + pair + " cannot be listed";
            } catch (const DatabaseError&) {
                throw;
            } catch (const std::exception& e) {
                failure = e.what();
            }
            log_info("Waiting for the exchange: " + failure);
            set_error("Waiting for the exchange: " + failure);
            clock::sleep_for(10);
            if (checkpoint()) {
                log_info("Bot FORCED STOP");
                on_stopped_bot();
                set_grid(nullptr);
                return;
            }
        }
        set_error("");
    }
    GridModel::commit();
    log_info(std::string(53, '-') + "\nMARKET: " + client::record_text(market()) + "\n", false);

    bool first = true;
    for (;;) {
        round = round + 1;
        round_step = 0;
        g = grid();
        {
            std::lock_guard lock(g->mutex);
            g->take_profit_amount = 0.0;
            g->take_profit_price = 0.0;
            g->take_profit_order = nullptr;
            g->sold_parts.clear();
        }
        const bool recovering = recovery && first;
        if (!wait_for_grid_inputs()) {
            log_info("Bot FORCED STOP");
            on_stopped_bot();
            set_grid(nullptr);
            return;
        }
        if (recovering) {
            if (!_reset_rows(g, true)) {
                set_grid(nullptr);
                on_stopped_bot();
                return;
            }
        } else {
            // No new grid while an entry of an earlier round may still stand: it could buy (or
            // sell) for no round at all.
            if (!settle_earlier_rounds()) {
                log_info("Bot FORCED STOP");
                on_stopped_bot();
                set_grid(nullptr);
                return;
            }
            const std::int64_t previous = g->round;
            {
                std::lock_guard lock(g->mutex);
                g->take_profit_order_id = "";
                // A round that entered no order leaves its number free; any other is done.
                g->round = std::max(g->round, ledger_.max_round() + 1);
            }
            if (g->round != previous) {
                end_round_row(previous, RoundModel::kAbandoned);
            }
            while (!_reset_grid()) {
                // A grid that failed on what the exchange gave at that moment (a price or a
                // balance lost between the check and the grid) is laid again; one that the
                // settings cannot make stops the bot.
                const double p = g->start_price;
                const bool passing = !(std::isfinite(p) && p > 0.0) || !adapter->tickers() ||
                                     !adapter->balances() || !std::isfinite(g->start_balance);
                if (!passing) {
                    on_stopped_bot();
                    return;
                }
                set_grid(g);
                log_info("Waiting for the exchange: the grid could not be laid");
                set_error("Waiting for the exchange: the grid could not be laid");
                clock::sleep_for(10);
                if (checkpoint() || !wait_for_grid_inputs()) {
                    log_info("Bot FORCED STOP");
                    on_stopped_bot();
                    set_grid(nullptr);
                    return;
                }
                set_error("");
            }
            ledger_.prune(g->round);
        }
        try {
            // An exchange error never ends the worker: the round waits as the exchange asks
            // (throttled, banned, down) and goes on with the orders and position it holds.
            for (bool again = recovering;;) {
                try {
                    round_run(again);
                    break;
                } catch (const DependencyException& e) {
                    again = again && recovery_pending_;
                    if (!wait_after_exchange_error(e)) {
                        break;
                    }
                }
            }
            settle_leftovers();
        } catch (const DatabaseError&) {
            throw;
        } catch (const std::exception& e) {
            log_info("Bot error. Exit");
            log_info(std::string("Exit with error: ") + e.what(), false);
            set_error("Exit with error");
            on_stopped_bot();
            // The grid record belongs to this thread's unit of work: a later start takes it
            // afresh on its own thread, so that what it changes is stored.
            set_grid(nullptr);
            return;
        }
        first = false;
        legacy_round_ = false;
        const State now = state;
        if (now == State::STOPPED || now == State::FORCED_STOP) {
            // Left as it stands, orders and position with it: a later start may go on with it.
            if (auto left = grid()) {
                end_round_row(left->round, RoundModel::kForcedStop);
            }
        }
        if (now == State::STOPPED) {
            set_grid(nullptr);
            return;
        }
        const char* line = nullptr;
        if (now == State::EXTRA_STOP) {
            line = "Bot EXTRA STOP";
        } else if (now == State::STOPPING) {
            line = "Bot STOPPING";
        } else if (now == State::FORCED_STOP) {
            line = "Bot FORCED STOP";
        }
        if (line) {
            log_info(line);
            on_stopped_bot();
            set_grid(nullptr);
            return;
        }
    }
}

void Bot::refresh_market_rules() {
    auto adapter = exchange();
    if (!adapter) {
        return;
    }
    // The exchange changed the market's tick, step or minimums (a reload after a refusal, or
    // the hourly one): rows and exits are rounded and checked by the rules in force.
    const auto generation = adapter->markets_generation();
    if (generation == rules_generation_) {
        return;
    }
    rules_generation_ = generation;
    if (auto fresh = adapter->market_rules(pair)) {
        std::lock_guard lock(fields_mutex_);
        market_ = std::move(fresh);
    }
}

std::string Bot::grid_inputs_problem() {
    auto adapter = exchange();
    if (!market_rules()) {
        if (auto record = adapter->market_rules(pair)) {
            std::lock_guard lock(fields_mutex_);
            market_ = std::move(record);
        } else if (adapter->has_markets()) {
            return "";  // the exchange lists no such pair: the grid says so and the bot stops
        } else {
            return "the markets of " + exchange_name.value_or("") + " are not loaded";
        }
    }
    adapter->tickers_refresh();
    const double price = adapter->get_price(pair);
    if (!std::isfinite(price) || price <= 0.0) {
        return "no price of " + pair + " (" + num(price) + ")";
    }
    adapter->balance_refresh();
    const double balance = _primary_balance();
    if (!std::isfinite(balance) || balance < 0.0) {
        return "no balance of " + grid_currency() + " (" + num(balance) + ")";
    }
    return "";
}

bool Bot::wait_for_grid_inputs() {
    for (bool waited = false;; waited = true) {
        std::string problem;
        try {
            problem = grid_inputs_problem();
        } catch (const std::exception& e) {
            problem = e.what();
        }
        if (problem.empty()) {
            if (waited) {
                set_error("");
            }
            return true;
        }
        log_info("Waiting for the exchange: " + problem);
        set_error("Waiting for the exchange: " + problem);
        clock::sleep_for(10);
        if (checkpoint()) {
            return false;
        }
    }
}

// --- logs ------------------------------------------------------------------------------------

void Bot::init_logger() {
    auto made = full_logger(name);
    std::lock_guard lock(logs_mutex_);
    logger_ = std::move(made);
}

std::shared_ptr<spdlog::logger> Bot::logger() const {
    std::lock_guard lock(logs_mutex_);
    return logger_;
}

void Bot::log_info(const std::string& text, bool short_log) {
    if (short_log) {
        append_short_log(text);
    }
    if (global_setting && global_setting->full_log()) {
        auto writer = logger();
        if (!writer) {
            init_logger();
            writer = logger();
        }
        const std::string line = "[" + std::to_string(round.load()) + "/" +
                                 std::to_string(round_step.load()) + "] " + text;
        writer->info(line);
        logging::to_file_only(spdlog::level::info, line);
    }
}

void Bot::append_short_log(std::string line) {
    std::lock_guard lock(logs_mutex_);
    logs_.push_back(std::move(line));
    log_times_.push_back(clock::utc_ms());
    if (logs_.size() > kShortLogLines) {
        logs_.pop_front();
        log_times_.pop_front();
        ++logs_dropped_;
    }
}

Bot::LogLines Bot::log_lines_from(std::size_t index) const {
    std::lock_guard lock(logs_mutex_);
    const std::size_t end = logs_dropped_ + logs_.size();
    LogLines got;
    got.first = std::min(std::max(index, logs_dropped_), end);
    got.lines.assign(logs_.begin() + static_cast<std::ptrdiff_t>(got.first - logs_dropped_),
                     logs_.end());
    got.times.assign(log_times_.begin() + static_cast<std::ptrdiff_t>(got.first - logs_dropped_),
                     log_times_.end());
    return got;
}

std::vector<std::string> Bot::logs_from(std::size_t index) const {
    return log_lines_from(index).lines;
}

std::size_t Bot::logs_count() const {
    std::lock_guard lock(logs_mutex_);
    return logs_dropped_ + logs_.size();
}

void Bot::pause() {
    auto s = settings();
    clock::sleep_for(s ? s->interval.load() : 2.0);
}

// --- order operations ------------------------------------------------------------------------

std::int64_t Bot::round_no() const {
    auto g = grid();
    return g ? g->round : 0;
}

double Bot::price_in_stake(const std::string& coin) {
    auto adapter = exchange();
    if (!adapter || coin.empty()) {
        return 0.0;
    }
    if (coin == stake_currency) {
        return 1.0;
    }
    // Only pairs the exchange lists are asked for: an unknown one in the listened pairs would
    // fail the batch of prices every bot reads.
    const auto price_of = [&](const std::string& p) {
        return adapter->market_rules(p) ? adapter->get_price(p) : 0.0;
    };
    if (const double direct = price_of(coin + "/" + stake_currency); direct > 0.0) {
        return direct;
    }
    if (const double inverse = price_of(stake_currency + "/" + coin); inverse > 0.0) {
        return 1.0 / inverse;
    }
    if (stake_currency != "USDT" && coin != "USDT") {
        const double coin_usdt = price_of(coin + "/USDT");
        const double stake_usdt = price_of(stake_currency + "/USDT");
        if (coin_usdt > 0.0 && stake_usdt > 0.0) {
            return coin_usdt / stake_usdt;
        }
    }
    return 0.0;
}

void Bot::value_fees(LedgerModel& entry) {
    if (entry.fees == entry.fees_valued) {
        return;
    }
    const nlohmann::json fees = nlohmann::json::parse(entry.fees, nullptr, false);
    double value = 0.0;
    if (fees.is_object()) {
        for (const auto& [coin, amount] : fees.items()) {
            if (coin == base_currency || coin == stake_currency || !amount.is_number()) {
                continue;
            }
            const double price = price_in_stake(coin);
            if (price <= 0.0) {
                log_info("No price of " + coin + " in " + stake_currency + " to value a fee",
                         false);
                return;  // valued once a price can be had
            }
            value += amount.get<double>() * price;
        }
    }
    entry.fee_value = value;
    entry.fees_valued = entry.fees;
}

double Bot::third_coin_fees(const OrderRecord& order) {
    if (auto entry = ledger_.find(order)) {
        Ledger::observe(*entry, order);
        value_fees(*entry);
        if (entry->fees_valued == entry->fees) {
            return entry->fee_value;
        }
    }
    double value = 0.0;
    if (order.is_object() && order.contains("fees") && order["fees"].is_array()) {
        for (const auto& fee : order["fees"]) {
            const std::string coin = of::text(fee, "currency");
            if (coin.empty() || coin == base_currency || coin == stake_currency) {
                continue;
            }
            value += of::number(fee, "cost") * price_in_stake(coin);
        }
    }
    return value;
}

OrderRecord Bot::settle_unresolved(Ledger::Role role, std::int64_t row) {
    const auto open = ledger_.unresolved(round_no(), role, role == Ledger::Role::kEntry ? row : -1);
    if (open.empty()) {
        return OrderRecord();
    }
    auto adapter = exchange();
    OrderRecord found;
    for (const auto& entry : open) {
        std::optional<OrderRecord> now;
        try {
            now = adapter->find_order_by_client_id(entry->client_id, pair);
        } catch (const std::exception& e) {
            LedgerModel::commit();
            throw ExchangeError("order " + entry->client_id + " was sent and its outcome is not " +
                                "known yet (" + e.what() + ")");
        }
        if (!now) {
            log_info("Order " + entry->client_id + " was never placed", false);
            ledger_.rejected(*entry);
            continue;
        }
        log_info("Order " + entry->client_id + " found: " + client::record_text(*now), false);
        Ledger::observe(*entry, *now);
        if (!of::present(found)) {
            found = std::move(*now);
        }
    }
    LedgerModel::commit();
    return found;
}

OrderRecord Bot::place_and_fetch(const std::string& type, const std::string& side, double amount,
                                 double price, Ledger::Role role, std::int64_t row) {
    auto adapter = exchange();
    if (auto earlier = settle_unresolved(role, row); of::present(earlier)) {
        // An earlier sending of this part went through after all: that is the order.
        return earlier;
    }
    auto entry = ledger_.enter(round_no(), role, row, pair, side, type, amount, price);
    crash_points::reach("order entered");
    OrderRequest request;
    request.pair = pair;
    request.order_type = type;
    request.side = side;
    request.amount = amount;
    request.rate = price;
    request.client_order_id = entry->client_id;
    OrderRecord created;
    try {
        created = adapter->create_order(request);
    } catch (const TemporaryError&) {
        // Every try timed out, was throttled or failed on the way: it may stand all the same.
        ledger_.unknown(*entry);
        throw;
    } catch (const InvalidOrderException&) {
        ledger_.rejected(*entry);
        throw;
    } catch (const ExchangeError& e) {
        // The adapter maps an exchange's refusal of the order to this; a failure on the way
        // would have been a temporary error.
        const std::string text = e.what();
        if (text.rfind("Could not create", 0) == 0) {
            ledger_.rejected(*entry);
        } else {
            ledger_.unknown(*entry);
        }
        throw;
    } catch (...) {
        ledger_.unknown(*entry);
        throw;
    }
    if (!of::present(created)) {
        ledger_.unknown(*entry);
        throw ExchangeError("the exchange gave no order");
    }
    Ledger::observe(*entry, created);
    LedgerModel::commit();
    OrderRecord order;
    try {
        order = read_order(of::id(created), false);
    } catch (const std::exception& e) {
        // Throttled past the adapter's retries: the order stands all the same, and a placement
        // given up here would be placed a second time beside it.
        log_info(std::string("Fetch order error: ") + e.what(), false);
    }
    log_info("Created order: " + (of::present(order) ? client::record_text(order) : "None") + "\n",
             false);
    if (!of::present(order) && !of::id(created).empty()) {
        // The order stands although it could not be read back: keep its id, so that the bot
        // never loses sight of an order it placed.
        order = created;
        if (of::status(order).empty()) {
            order["status"] = "open";
        }
    }
    if (of::present(order)) {
        if (of::text(order, "clientOrderId").empty()) {
            order["clientOrderId"] = entry->client_id;
        }
        // The feed keeps what the bot keeps, also when only the placement's answer came.
        adapter->order_feed()->observe(order);
        Ledger::observe(*entry, order);
        value_fees(*entry);
        LedgerModel::commit();
    }
    ledger_.publish();
    return of::present(order) ? order : OrderRecord();
}

OrderRecord Bot::execute_entry_order(double amount, double price, std::int64_t row) {
    log_info("Create entry order: " + pair + " " + _entry_side + " amount: " + num(amount) +
             " price: " + num(price));
    try {
        return place_and_fetch("limit", _entry_side, amount, price, Ledger::Role::kEntry, row);
    } catch (const DatabaseError&) {
        throw;
    } catch (const std::exception& e) {
        log_info(std::string("Unable to place order ") + e.what() + ".");
        return OrderRecord();
    }
}

OrderRecord Bot::execute_exit_order(double amount, double price, bool market_order) {
    const std::string type = market_order ? "market" : "limit";
    if (amount == 0.0 || (!market_order && price == 0.0)) {
        return OrderRecord();
    }
    try {
        const std::string spends = is_long() ? base_currency : stake_currency;
        log_info("Balance " + spends + ": " + num(exchange()->get_balance(spends)));
        log_info("Create exit order: " + pair + " " + type + " " + _exit_side + " amount: " +
                     num(amount) + " price: " + num(price) + " cost: " + num(price * amount),
                 false);
        return place_and_fetch(type, _exit_side, amount, price,
                               market_order ? Ledger::Role::kExit : Ledger::Role::kTakeProfit, 0);
    } catch (const DatabaseError&) {
        throw;
    } catch (const std::exception& e) {
        log_info(std::string("Unable to place order ") + e.what() + ".");
        return OrderRecord();
    }
}

bool Bot::_cancel_order(const OrderRecord& order) {
    if (!of::present(order) || of::status(order) != "open") {
        return false;
    }
    return cancel_resolved(order).outcome == CancelOutcome::kCanceled;
}

Bot::CancelResult Bot::cancel_resolved(const OrderRecord& order) {
    auto result = cancel_resolved_once(order);
    // What the cancel found (a fill first, a cancel whose answer was lost) is the ledger's too.
    if (of::present(result.last)) {
        if (auto entry = ledger_.find(result.last)) {
            Ledger::observe(*entry, result.last);
            LedgerModel::commit();
        }
    }
    return result;
}

Bot::CancelResult Bot::cancel_resolved_once(const OrderRecord& order) {
    CancelResult result;
    result.last = order;
    if (!of::present(order) || of::status(order) != "open") {
        result.outcome = of::status(order) == "closed" ? CancelOutcome::kFilled
                         : of::finished(order)         ? CancelOutcome::kCanceled
                                                       : CancelOutcome::kOpen;
        return result;
    }
    log_info("\n", false);
    log_info("Try cancel " + of::text(order, "side") + " order #" + of::id(order) + " amount:" +
             num(of::number(order, "amount")) + " price:" + num(of::number(order, "price")));
    log_info("Order: " + client::record_text(order), false);
    auto adapter = exchange();
    auto read_back = [&]() -> OrderRecord {
        try {
            return read_order(of::id(order), true);
        } catch (const std::exception&) {
            return OrderRecord();
        }
    };
    for (int attempt = 1;; ++attempt) {
        if (state == State::FORCED_STOP) {
            return result;
        }
        pause();
        try {
            adapter->cancel_order(of::id(order), pair);
            break;
        } catch (const TemporaryError& e) {  // DDosProtection is one too
            log_info("Could not cancel order. NetworkError(" + std::to_string(attempt) +
                     "): " + e.what());
            auto s = settings();
            clock::sleep_for((s ? s->interval.load() : 2.0) * attempt);
        } catch (const std::exception& e) {
            // Refused: the order may be gone already (a cancel carried out whose answer was
            // lost, or a fill first). Its own record says which.
            log_info(std::string("Could not cancel order. Error: ") + e.what());
            const OrderRecord fetched = read_back();
            log_info("Order: " + (of::present(fetched) ? client::record_text(fetched) : "None"));
            if (of::present(fetched)) {
                result.last = fetched;
                const auto st = of::status(fetched);
                result.outcome = st == "closed"          ? CancelOutcome::kFilled
                                 : of::finished(fetched) ? CancelOutcome::kCanceled
                                                         : CancelOutcome::kOpen;
            }
            if (result.outcome == CancelOutcome::kCanceled) {
                log_info("Order canceled #" + of::id(order));
            }
            return result;
        }
    }
    // What it filled before the cancel counts, and a cancel the adapter let pass without an
    // answer (credentials just rejected) may have done nothing: its last state tells.
    const OrderRecord fetched = read_back();
    if (!of::present(fetched) || !of::finished(fetched)) {
        log_info("Order is not known to be canceled #" + of::id(order) + ": " +
                 (of::present(fetched) ? client::record_text(fetched) : "None"));
        if (of::present(fetched)) {
            result.last = fetched;
        }
        return result;  // still open as far as the bot knows: tried again later
    }
    log_info("Order canceled #" + of::id(order));
    result.last = fetched;
    result.outcome =
        of::status(fetched) == "closed" ? CancelOutcome::kFilled : CancelOutcome::kCanceled;
    return result;
}

void Bot::_cancel_open_orders() {
    auto g = grid();
    if (!g) {
        return;
    }
    auto rows = g->rows_now();
    for (const auto& row : rows) {
        const OrderRecord order = g->order_of(*row);
        if (of::status(order) != "open") {
            continue;
        }
        auto result = cancel_resolved(order);
        if (result.outcome == CancelOutcome::kOpen) {
            continue;
        }
        std::lock_guard lock(g->mutex);
        if (of::present(result.last) && of::finished(result.last)) {
            row->order = result.last;
        } else {
            row->order["status"] = "canceled";
        }
        g->updated = true;
    }
}

}  // namespace tarvel
