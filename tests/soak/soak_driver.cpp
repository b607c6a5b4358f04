#include "soak_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include "core/ledger.h"
#include "core/order_fields.h"
#include "exchange/exchanges.h"
#include "history/audit.h"
#include "history/history.h"
#include "repository/db.h"
#include "repository/unit_of_work.h"

namespace tarvel::soak {

using SimExchange = exchange_sim::Exchange;
using exchange_sim::FaultKind;
using exchange_sim::OrderInfo;

// --- the environment ---------------------------------------------------------------------

long env_long(const char* name, long fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::strtol(value, nullptr, 10) : fallback;
}

double env_double(const char* name, double fallback) {
    const char* value = std::getenv(name);
    return value && *value ? decimal(value) : fallback;
}

bool env_flag(const char* name) {
    return env_long(name, 0) != 0;
}

// --- numbers -------------------------------------------------------------------------------

double decimal(const std::string& text) {
    double value = 0.0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

int decimals_of(const std::string& step) {
    const auto point = step.find('.');
    if (point == std::string::npos) {
        return 0;
    }
    auto end = step.find_last_not_of('0');
    return end == point ? 0 : static_cast<int>(end - point);
}

std::string fixed(double value, int decimals) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    return std::string(buf, r.ptr);
}

namespace {

std::string num(double value) {
    std::ostringstream out;
    out.precision(12);
    out << value;
    return out.str();
}

bool is_open(const OrderInfo& o) {
    return o.status == "NEW" || o.status == "PARTIALLY_FILLED";
}

std::string order_line(const OrderInfo& o) {
    std::string line =
        "#" + o.order_id + " " + o.side + " " + o.quantity + "@" + o.price + " " + o.status;
    if (decimal(o.executed_quantity) > 0.0) {
        line += " filled " + o.executed_quantity;
    }
    return line;
}

std::string one_line(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    // The booking line ends in a rule of 156 dashes that says nothing here.
    const auto rule = text.find("-----");
    if (rule != std::string::npos) {
        text.erase(rule);
    }
    return text;
}

}  // namespace

// --- bots on the simulator ---------------------------------------------------------------

std::string BotPlan::exchange_id() const {
    return exchange_sim::exchange_name(exchange);
}

std::string BotPlan::symbol() const {
    return exchange == SimExchange::kOkx ? base + "-" + quote : base + quote;
}

std::string BotPlan::label() const {
    // The account by the twelve digits that set its keys apart (see account_for); a bot on a
    // shared one by its prefix too.
    std::string key = account.api_key.substr(0, 12);
    for (std::size_t at = account.api_key.size(); at >= 12; --at) {
        const auto run = account.api_key.substr(at - 12, 12);
        if (run.find_first_not_of("0123456789") == std::string::npos) {
            key = run.substr(
                run.find_first_not_of('0') == std::string::npos ? 11 : run.find_first_not_of('0'));
            break;
        }
    }
    return exchange_id() + " " + base + "/" + quote + (is_long ? " long" : " short") +
           " (account " + key + (prefix.empty() ? "" : ", " + prefix) + ")";
}

bool BotPlan::owns(const OrderInfo& order) const {
    return order.api_key == account.api_key && order.symbol == symbol() &&
           (prefix.empty() || order.client_order_id.rfind(prefix, 0) == 0);
}

namespace {

exchange_sim::Account account_for(SimExchange exchange, int number) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%012d", number);
    exchange_sim::Account account;
    account.exchange = exchange;
    if (exchange == SimExchange::kOkx) {
        account.api_key = std::string("5f0c9a1e-0b1d-4c2e-8f3a-") + digits;
        account.secret = std::string("SOAKOKXSECRET0000000") + digits;
        account.passphrase = std::string("Soak-Pass-") + std::to_string(number);
    } else {
        account.api_key = std::string("soakBinanceKey") + digits + std::string(38, 'k');
        account.secret = std::string("soakBinanceSecret") + digits + std::string(35, 's');
    }
    account.balances = roomy_balances();
    return account;
}

}  // namespace

BotPlan plan_bot(int index) {
    BotPlan plan;
    plan.exchange = index % 2 == 0 ? SimExchange::kBinance : SimExchange::kOkx;
    plan.base = (index / 2) % 2 == 0 ? "BTC" : "ETH";
    plan.is_long = (index / 4) % 2 == 0;
    plan.account = account_for(plan.exchange, index);
    return plan;
}

BotPlan plan_shared_bot(int index) {
    const int group = index / 2;
    BotPlan plan;
    // Binance BTC long and short, OKX ETH two longs, OKX BTC long and short, Binance ETH two
    // longs, then again.
    plan.exchange = (group + group / 2) % 2 == 0 ? SimExchange::kBinance : SimExchange::kOkx;
    plan.base = group % 2 == 0 ? "BTC" : "ETH";
    // Two longs alike lay their ladders on the same prices and amounts.
    plan.is_long = group % 2 == 1 || index % 2 == 0;
    // A numbering of its own, apart from plan_bot's accounts.
    plan.account = account_for(plan.exchange, 1000 + group);
    return plan;
}

std::vector<OrderInfo> bot_orders(const exchange_sim::Simulator& sim, const BotPlan& plan,
                                  bool open_only) {
    auto list = sim.orders(plan.account.api_key, plan.symbol(), open_only);
    if (!plan.prefix.empty()) {
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [&](const OrderInfo& o) { return !plan.owns(o); }),
                   list.end());
    }
    return list;
}

std::map<std::string, std::string> roomy_balances() {
    return {{"USDT", "10000000"}, {"BTC", "1000"}, {"ETH", "10000"}, {"BNB", "100000"}};
}

exchange_sim::Config soak_config(bool fees, const std::string& fee_asset) {
    auto config = exchange_sim::default_config();
    config.fees.maker = fees ? "0.001" : "0";
    config.fees.taker = fees ? "0.001" : "0";
    config.fees.asset = fee_asset;
    return config;
}

std::shared_ptr<BotSettingsModel> soak_settings(const BotPlan& plan, std::int64_t bot_id,
                                                double interval) {
    auto s = std::make_shared<BotSettingsModel>();
    s->bot_id = bot_id;
    s->first_step = 1;
    s->order_step = 1;
    s->step_plus = 0.5;
    s->martingale = 50;
    s->order_size = 10;
    s->profit = 1;
    s->reload = 1;
    s->open_orders = 2;
    s->interval = interval;
    s->limit_in_percent = 0;
    // About 1000 USDT for every bot: a short bot's limit is in its base currency.
    s->balance_limit_n = plan.is_long ? 1000.0 : (plan.base == "BTC" ? 0.025 : 0.5);
    return s;
}

const exchange_sim::Market& market_of(const exchange_sim::Config& config, const BotPlan& plan) {
    const auto& markets =
        plan.exchange == SimExchange::kOkx ? config.okx_markets : config.binance_markets;
    for (const auto& m : markets) {
        if (m.symbol == plan.symbol()) {
            return m;
        }
    }
    throw std::invalid_argument("no market " + plan.symbol());
}

// --- what the simulator's fills say --------------------------------------------------------

std::string FillSums::text() const {
    return std::to_string(orders) + " orders, " + std::to_string(fills) + " with fills (" +
           std::to_string(exit_fills) + " on the exit side), fees in the profit currency " +
           num(fees) + ", " + std::to_string(cut_short) + " cancelled after partial fills (" +
           num(cut_short_base) + " base filled), " + std::to_string(open) + " open" +
           (third_fees > 0.0 ? ", fees in a third coin " + num(third_fees) + " worth " +
                                   num(third_low) + " to " + num(third_high)
                             : std::string());
}

void CoinPrices::record(const std::string& coin, std::int64_t at_ms, double price) {
    auto& steps = steps_[coin];
    if (!steps.empty() && steps.back().first == at_ms) {
        steps.back().second = price;
    } else {
        steps.emplace_back(at_ms, price);
    }
}

std::optional<std::pair<double, double>> CoinPrices::band(const std::string& coin,
                                                          std::int64_t from_ms,
                                                          std::int64_t to_ms) const {
    const auto it = steps_.find(coin);
    if (it == steps_.end() || it->second.empty()) {
        return std::nullopt;
    }
    const auto& steps = it->second;
    // The price in force at from_ms is the last one set at or before it.
    auto first = std::upper_bound(steps.begin(), steps.end(), from_ms,
                                  [](std::int64_t t, const auto& step) { return t < step.first; });
    if (first != steps.begin()) {
        --first;
    }
    double low = first->second;
    double high = first->second;
    for (auto step = first; step != steps.end() && step->first <= to_ms; ++step) {
        low = std::min(low, step->second);
        high = std::max(high, step->second);
    }
    return std::make_pair(low, high);
}

FillSums sum_fills(const exchange_sim::Simulator& sim, const BotPlan& plan,
                   const CoinPrices* prices) {
    FillSums sums;
    const auto orders = bot_orders(sim, plan);
    for (const auto& o : orders) {
        ++sums.orders;
        if (is_open(o)) {
            ++sums.open;
        }
        const double executed = decimal(o.executed_quantity);
        if (executed <= 0.0) {
            continue;
        }
        ++sums.fills;
        const bool exit = o.side == plan.exit_side();
        if (exit) {
            ++sums.exit_fills;
        }
        if (o.status == "CANCELED" && executed < decimal(o.quantity)) {
            ++sums.cut_short;
            sums.cut_short_base += executed;
        }
        const double fee = o.fee_asset == plan.profit_asset() ? decimal(o.fee) : 0.0;
        sums.fees += fee;
        const double gained = plan.is_long ? decimal(o.quote_quantity) : executed;
        sums.expected += (exit ? gained : -gained) - fee;
        const double third =
            o.fee_asset != plan.base && o.fee_asset != plan.quote && !o.fee_asset.empty()
                ? decimal(o.fee)
                : 0.0;
        if (third <= 0.0) {
            continue;
        }
        sums.third_fees += third;
        const std::string coin = o.fee_asset + "/" + plan.quote;
        // The soak's adapters run no refresher: their prices are as fresh as the bot's last ask,
        // which may come a while before the order was placed, as well as after it filled.
        auto band = prices
                        ? prices->band(coin, o.time_ms - kSeenWithinMs, o.update_ms + kSeenWithinMs)
                        : std::nullopt;
        if (!band) {
            const auto& markets = plan.exchange == SimExchange::kOkx ? sim.config().okx_markets
                                                                     : sim.config().binance_markets;
            for (const auto& m : markets) {
                if (m.base == o.fee_asset && m.quote == plan.quote) {
                    const double now = decimal(sim.price(plan.exchange, m.symbol));
                    band = std::make_pair(now, now);
                }
            }
        }
        if (!band) {
            continue;
        }
        double low = third * band->first;
        double high = third * band->second;
        if (!plan.is_long) {
            // In base, at the price its own order filled at.
            const double price = decimal(o.quote_quantity) / executed;
            low /= price;
            high /= price;
        }
        sums.third_low += low;
        sums.third_high += high;
    }
    return sums;
}

std::string fills_figure(const FillSums& sums) {
    if (sums.third_fees <= 0.0) {
        return num(sums.expected);
    }
    return num(sums.expected_low()) + " to " + num(sums.expected_high()) + " (" +
           num(sums.expected) + " less the fees in a third coin)";
}

std::string profit_check(double booked, const FillSums& sums) {
    if (booked >= sums.expected_low() - kProfitTolerance &&
        booked <= sums.expected_high() + kProfitTolerance) {
        return "";
    }
    if (sums.third_fees > 0.0 && std::fabs(booked - sums.expected) <= kProfitTolerance) {
        return "b-third-fee";
    }
    return "b";
}

double held_since(const exchange_sim::Simulator& sim, const BotPlan& plan, std::int64_t since_ms) {
    double held = 0.0;
    for (const auto& o : bot_orders(sim, plan)) {
        if (o.time_ms < since_ms) {
            continue;
        }
        const double executed = decimal(o.executed_quantity);
        held += o.side == plan.entry_side() ? executed : -executed;
    }
    return held;
}

void write_orders(const exchange_sim::Simulator& sim, const BotPlan& plan,
                  const std::filesystem::path& file) {
    std::FILE* out = std::fopen(file.string().c_str(), "w");
    if (!out) {
        return;
    }
    for (const auto& o : bot_orders(sim, plan)) {
        std::fprintf(out, "%s %s %s %s %s@%s %s executed %s quote %s fee %s %s time %lld %lld\n",
                     o.order_id.c_str(), o.client_order_id.c_str(), o.side.c_str(), o.type.c_str(),
                     o.quantity.c_str(), o.price.c_str(), o.status.c_str(),
                     o.executed_quantity.c_str(), o.quote_quantity.c_str(), o.fee.c_str(),
                     o.fee_asset.c_str(), static_cast<long long>(o.time_ms),
                     static_cast<long long>(o.update_ms));
    }
    std::fclose(out);
}

std::string orders_text(const exchange_sim::Simulator& sim, const BotPlan& plan, bool open_only,
                        std::size_t last) {
    const auto list = bot_orders(sim, plan, open_only);
    std::string out;
    const std::size_t from = list.size() > last ? list.size() - last : 0;
    for (std::size_t i = from; i < list.size(); ++i) {
        out += (out.empty() ? "" : ", ") + order_line(list[i]);
    }
    return out.empty() ? "none" : out;
}

std::string own_funds_problem(const exchange_sim::Simulator& sim, const BotPlan& plan) {
    // Long: base bought, net of base fees, against base sold and offered. Short: quote brought,
    // net of quote fees, against quote spent and offered.
    double got = 0.0;
    double staked = 0.0;
    double offered = 0.0;
    std::string biggest;
    for (const auto& o : bot_orders(sim, plan)) {
        const double executed = decimal(o.executed_quantity);
        const double quote = decimal(o.quote_quantity);
        const double fee = decimal(o.fee);
        if (o.side == plan.entry_side()) {
            got += plan.is_long ? executed - (o.fee_asset == plan.base ? fee : 0.0)
                                : quote - (o.fee_asset == plan.quote ? fee : 0.0);
            continue;
        }
        staked += plan.is_long ? executed : quote;
        if (is_open(o)) {
            const double left = decimal(o.quantity) - executed;
            const double more = plan.is_long ? left : left * decimal(o.price);
            offered += more;
            biggest = order_line(o);
        }
    }
    // Amounts are cut to the market's step and quote to 8 places: anything beyond a few units
    // of the 8th place is more than the orders gave.
    const double slack = 1e-7;
    if (staked + offered <= got + slack) {
        return "";
    }
    const std::string coin = plan.is_long ? plan.base : plan.quote;
    // The first round, by the rounds its client order ids name, whose exits went beyond what its
    // entries and the rounds before it left.
    std::map<std::int64_t, std::pair<double, double>> rounds;  // got, staked (with offered)
    std::map<std::int64_t, std::string> listed;
    for (const auto& o : bot_orders(sim, plan)) {
        const auto name = Ledger::parse(o.client_order_id);
        const std::int64_t round = name ? name->round : 0;
        const double executed = decimal(o.executed_quantity);
        const double quote = decimal(o.quote_quantity);
        const double fee = decimal(o.fee);
        auto& figures = rounds[round];
        if (o.side == plan.entry_side()) {
            figures.first += plan.is_long ? executed - (o.fee_asset == plan.base ? fee : 0.0)
                                          : quote - (o.fee_asset == plan.quote ? fee : 0.0);
        } else {
            const double left = is_open(o) ? decimal(o.quantity) - executed : 0.0;
            figures.second += plan.is_long ? executed + left : quote + left * decimal(o.price);
        }
        listed[round] +=
            (listed[round].empty() ? "" : ", ") + order_line(o) + " " + o.client_order_id;
    }
    std::string first;
    double carried = 0.0;
    for (const auto& [round, figures] : rounds) {
        if (figures.second > carried + figures.first + slack) {
            first = "; first beyond in round " + std::to_string(round) + ": its entries " +
                    num(figures.first) + ", its exits " + num(figures.second) +
                    ", carried in from earlier rounds " + num(carried) + " " + coin + " (" +
                    listed[round] + ")";
            break;
        }
        carried += figures.first - figures.second;
    }
    return std::string(plan.is_long ? "sold " : "spent ") + num(staked) + " " + coin +
           (offered > 0.0 ? " and offers " + num(offered) + " more (" + biggest + ")" : "") +
           " against " + num(got) + " " + coin + " its entries " +
           (plan.is_long ? "bought" : "brought") + ", net of fees: " + num(staked + offered - got) +
           " " + coin + " beyond" + first;
}

// --- findings ------------------------------------------------------------------------------

void Findings::add(const std::string& check, const std::string& key, const std::string& text) {
    const std::string full_key = check + "|" + key;
    const auto it = index_.find(full_key);
    if (it != index_.end()) {
        ++items_[it->second].times;
        return;
    }
    index_[full_key] = items_.size();
    items_.push_back({check, text, 1});
}

int Findings::count(const std::string& check) const {
    return static_cast<int>(std::count_if(items_.begin(), items_.end(),
                                          [&](const Item& i) { return i.check == check; }));
}

int Findings::total() const {
    return static_cast<int>(items_.size());
}

std::set<std::string> Findings::checks() const {
    std::set<std::string> out;
    for (const auto& i : items_) {
        out.insert(i.check);
    }
    return out;
}

std::string Findings::report() const {
    std::string out;
    for (const auto& i : items_) {
        out += "  [" + i.check + "] " + i.text;
        if (i.times > 1) {
            out += " (seen " + std::to_string(i.times) + " times)";
        }
        out += "\n";
    }
    return out;
}

void judge(const Findings& findings, const std::map<std::string, std::string>& known_failing) {
    const bool strict = env_flag("TARVEL_SOAK_STRICT");
    std::string failing;
    std::string known;
    for (const auto& check : findings.checks()) {
        const auto it = known_failing.find(check);
        if (!strict && it != known_failing.end()) {
            known += "\n  [" + check + "] " + it->second;
        } else {
            failing += " " + check;
        }
    }
    for (const auto& [check, reason] : known_failing) {
        if (findings.count(check) == 0) {
            std::printf("[soak] check %s, marked as known to fail (%s), found nothing this run\n",
                        check.c_str(), reason.c_str());
        }
    }
    if (!failing.empty()) {
        ADD_FAILURE() << "soak findings in checks" << failing << ":\n" << findings.report();
        return;
    }
    if (!known.empty()) {
        GTEST_SKIP() << "only checks known to fail today found something:" << known;
    }
}

// --- a shared account ----------------------------------------------------------------------

HandTrader::HandTrader(exchange_sim::Account account, exchange_sim::Market market)
    : account_(std::move(account)), market_(std::move(market)) {}

void HandTrader::act(exchange_sim::Simulator& sim, std::mt19937_64& rng,
                     const std::vector<OrderInfo>& bots_open) {
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    const auto& key = account_.api_key;
    std::vector<OrderInfo> mine;
    for (const auto& o : sim.orders(key, market_.symbol, true)) {
        if (o.placed_outside) {
            mine.push_back(o);
        }
    }
    const double step = decimal(market_.step_size);
    const int step_places = decimals_of(market_.step_size);
    const double what = chance(rng);
    try {
        if (!mine.empty() && (what < 0.25 || mine.size() > 6)) {
            // A cancel of one of the user's own open orders, the oldest when too many stand.
            const auto& o =
                mine.size() > 6
                    ? mine.front()
                    : mine[std::uniform_int_distribution<std::size_t>(0, mine.size() - 1)(rng)];
            sim.cancel_order(key, o.order_id);
            cancelled_.insert(o.order_id);
            return;
        }
        if (!mine.empty() && what < 0.45) {
            // A fill of one of them, whole or in part, as another trader takes it.
            const auto& o =
                mine[std::uniform_int_distribution<std::size_t>(0, mine.size() - 1)(rng)];
            const double left = decimal(o.quantity) - decimal(o.executed_quantity);
            double part = std::floor(left * chance(rng) / step + 1e-9) * step;
            if (chance(rng) < 0.5 || part < decimal(market_.min_qty) || part >= left - step / 2) {
                sim.fill_order(key, o.order_id);
            } else {
                sim.fill_order(key, o.order_id, fixed(part, step_places));
            }
            ++fills_;
            return;
        }
        exchange_sim::OrderRequest request;
        if (!bots_open.empty() && what < 0.65) {
            // Exactly alike an open order of a bot: the same side, price and amount.
            const auto& o =
                bots_open[std::uniform_int_distribution<std::size_t>(0, bots_open.size() - 1)(rng)];
            request.side = o.side;
            request.price = o.price;
            request.quantity = o.quantity;
            sim.place_order(key, market_.symbol, request);
            ++placed_;
            ++copies_;
            return;
        }
        const double price = decimal(sim.price(account_.exchange, market_.symbol));
        const double tick = decimal(market_.tick_size);
        // About 20 to 200 USDT: as large as a bot's orders, and above both exchanges' minimums.
        const double amount =
            std::ceil(std::uniform_real_distribution<double>(20.0, 200.0)(rng) / price / step) *
            step;
        request.side = chance(rng) < 0.5 ? "BUY" : "SELL";
        request.quantity = fixed(amount, step_places);
        if (what < 0.75) {
            request.type = "MARKET";
        } else {
            // Within 2 % of the price: most rest, some cross it and fill at once.
            const double at =
                price * (1.0 + std::uniform_real_distribution<double>(-0.02, 0.02)(rng));
            request.price =
                fixed(std::max(tick, std::round(at / tick) * tick), decimals_of(market_.tick_size));
        }
        sim.place_order(key, market_.symbol, request);
        ++placed_;
    } catch (const exchange_sim::SimError&) {
        // Refused as an exchange would refuse it (a filter, or an order gone meanwhile).
    }
}

void CancelWitness::read_lines(const std::string& prefix, const std::vector<std::string>& lines) {
    static const std::string kTry = "Try cancel ";
    static const std::string kHash = " order #";
    for (const auto& line : lines) {
        const auto at = line.find(kTry);
        if (at == std::string::npos) {
            continue;
        }
        const auto hash = line.find(kHash, at);
        if (hash == std::string::npos) {
            continue;
        }
        const auto from = hash + kHash.size();
        const auto end = line.find(' ', from);
        tries_[prefix].emplace(line.substr(from, end == std::string::npos ? end : end - from),
                               one_line(line));
    }
}

void CancelWitness::by_hand(const std::string& api_key, const std::string& order_id) {
    by_hand_.insert(api_key + "|" + order_id);
}

bool CancelWitness::tried(const std::string& prefix, const std::string& order_id) const {
    const auto it = tries_.find(prefix);
    return it != tries_.end() && it->second.count(order_id) > 0;
}

bool CancelWitness::cancelled_by_hand(const std::string& api_key,
                                      const std::string& order_id) const {
    return by_hand_.count(api_key + "|" + order_id) > 0;
}

const std::map<std::string, std::string>& CancelWitness::tries(const std::string& prefix) const {
    static const std::map<std::string, std::string> kNone;
    const auto it = tries_.find(prefix);
    return it != tries_.end() ? it->second : kNone;
}

std::string owner_of(const OrderInfo& order, const std::vector<BotPlan>& plans) {
    for (const auto& plan : plans) {
        if (!plan.prefix.empty() && plan.owns(order)) {
            return plan.prefix;
        }
    }
    return order.placed_outside ? "user" : "";
}

void check_cancels(const exchange_sim::Simulator& sim, const std::vector<BotPlan>& plans,
                   const CancelWitness& witness, Findings& findings,
                   const std::function<std::string(const OrderInfo&)>& excused) {
    std::map<std::string, std::vector<const BotPlan*>> accounts;
    for (const auto& plan : plans) {
        if (!plan.prefix.empty()) {
            accounts[plan.account.api_key].push_back(&plan);
        }
    }
    auto label_of = [&](const std::string& owner) {
        if (owner == "user") {
            return std::string("the user");
        }
        for (const auto& plan : plans) {
            if (plan.prefix == owner) {
                return plan.label() + " [" + owner + "]";
            }
        }
        return std::string("nobody the soak knows");
    };
    for (const auto& [key, on_account] : accounts) {
        std::map<std::string, OrderInfo> by_id;
        for (const auto& o : sim.orders(key)) {
            by_id[o.order_id] = o;
        }
        // Every cancel a bot tried was of its own order.
        for (const auto* plan : on_account) {
            for (const auto& [id, line] : witness.tries(plan->prefix)) {
                const auto it = by_id.find(id);
                const std::string owner = it != by_id.end() ? owner_of(it->second, plans) : "";
                if (owner == plan->prefix) {
                    continue;
                }
                findings.add("cancel-other", plan->prefix + " " + id,
                             plan->label() + " [" + plan->prefix + "] tried to cancel order #" +
                                 id + " of " + label_of(owner) + ": " +
                                 (it != by_id.end() ? order_line(it->second) + " client id '" +
                                                          it->second.client_order_id + "'"
                                                    : std::string("not on the account")) +
                                 "; its line: " + line);
            }
        }
        // Every order that ended cancelled was cancelled by its owner, or by hand.
        for (const auto& [id, o] : by_id) {
            if (o.status != "CANCELED" || witness.cancelled_by_hand(key, id)) {
                continue;
            }
            const std::string owner = owner_of(o, plans);
            if (owner != "user" && !owner.empty() && witness.tried(owner, id)) {
                continue;
            }
            if (excused) {
                if (const auto why = excused(o); !why.empty()) {
                    continue;
                }
            }
            std::string tried_by;
            for (const auto* plan : on_account) {
                if (witness.tried(plan->prefix, id)) {
                    tried_by +=
                        (tried_by.empty() ? "" : ", ") + plan->label() + " [" + plan->prefix + "]";
                }
            }
            findings.add("cancel-unowned", key + " " + id,
                         "order " + order_line(o) + " client id '" + o.client_order_id + "' of " +
                             label_of(owner) + " ended cancelled, and its owner did not cancel " +
                             "it; cancels tried by: " + (tried_by.empty() ? "no bot" : tried_by));
        }
    }
}

// --- figures -------------------------------------------------------------------------------

std::string Figures::text() const {
    int fault_total = 0;
    std::string kinds;
    for (const auto& [kind, n] : faults) {
        fault_total += n;
        kinds += (kinds.empty() ? "" : ", ") + kind + " " + std::to_string(n);
    }
    std::string out = "[soak] " + soak + " seed " + std::to_string(seed) + ": " +
                      std::to_string(bots) + " bots, ";
    out += rounds_target > 0 ? std::to_string(bookings) + "/" + std::to_string(rounds_target) +
                                   " take-profits booked in " + std::to_string(rounds) + " rounds"
                             : std::to_string(bookings) + " take-profits filled";
    out += ", " + std::to_string(fills) + " orders with fills, " + std::to_string(partial_fills) +
           " partial fills, " + std::to_string(outside_cancels) + " outside cancels, " +
           std::to_string(kills) + " kills\n[soak]   ";
    if (hand_orders + hand_fills + hand_cancels > 0) {
        out += "the user: " + std::to_string(hand_orders) + " orders by hand (" +
               std::to_string(hand_copies) + " alike a bot's), " + std::to_string(hand_fills) +
               " fills, " + std::to_string(hand_cancels) + " cancels\n[soak]   ";
    }
    out += std::to_string(requests) + " requests, " + std::to_string(fault_total) +
           " faults queued (" + (kinds.empty() ? "none" : kinds) + ")\n[soak]   ";
    char times[96];
    if (fake_seconds > 0.0) {
        std::snprintf(times, sizeof times, "fake time %.0f s, wall time %.1f s", fake_seconds,
                      wall_seconds);
    } else {
        std::snprintf(times, sizeof times, "wall time %.1f s", wall_seconds);
    }
    return out + times + ", " + std::to_string(mismatches) + " profit mismatches, " +
           std::to_string(audits) + " audits\n";
}

// --- the market ----------------------------------------------------------------------------

void PriceWalk::add(const exchange_sim::Config& config, SimExchange exchange,
                    const std::string& symbol, double scale) {
    for (const auto& w : walks_) {
        if (w.exchange == exchange && w.symbol == symbol) {
            return;
        }
    }
    const auto& markets =
        exchange == SimExchange::kOkx ? config.okx_markets : config.binance_markets;
    for (const auto& m : markets) {
        if (m.symbol == symbol) {
            walks_.push_back({exchange, symbol, m.base, m.quote, scale, decimal(m.tick_size),
                              decimals_of(m.tick_size), decimal(m.price), decimal(m.price)});
        }
    }
}

void PriceWalk::step(exchange_sim::Simulator& sim, std::mt19937_64& rng, double fraction,
                     CoinPrices* coins) {
    std::uniform_real_distribution<double> move(-fraction, fraction);
    for (auto& w : walks_) {
        double p = w.price * (1.0 + w.scale * move(rng));
        const double low = w.start * 0.85;
        const double high = w.start * 1.15;
        if (p < low) {
            p = 2 * low - p;
        }
        if (p > high) {
            p = 2 * high - p;
        }
        w.price = std::round(p / w.tick) * w.tick;
        sim.set_price(w.exchange, w.symbol, fixed(w.price, w.decimals));
        if (coins) {
            coins->record(w.base + "/" + w.quote, clock::utc_ms(), w.price);
        }
    }
}

// Longer than an order read's five tries take under 429s: 18 s of back-off and a Retry-After
// of up to 5 s waited out before each try.
constexpr std::int64_t kRateLimitQuietMs = 40'000;

FaultFeed::FaultFeed(double rate, bool storm, bool placement_lost, int client_timeout_ms)
    : rate_(rate),
      storm_(storm),
      placement_lost_(placement_lost),
      client_timeout_ms_(client_timeout_ms) {}

void FaultFeed::feed(exchange_sim::Simulator& sim, std::mt19937_64& rng) {
    const auto log = sim.request_log();
    for (const auto& [endpoint, count] : log.counts) {
        const int fresh = count - seen_[endpoint];
        seen_[endpoint] = count;
        if (fresh <= 0) {
            continue;
        }
        requests_ += fresh;
        Queued& q = queued_[endpoint];
        q.pending = std::max(0, q.pending - fresh);
        if (q.pending == 0 && q.limited) {
            q.limited = false;
            q.quiet_until_ms = clock::utc_ms() + kRateLimitQuietMs;
        }
        if (rate_ <= 0.0) {
            continue;
        }
        std::binomial_distribution<int> faults(fresh, rate_);
        for (int n = faults(rng); n > 0; --n) {
            // A run of 429s is queued alone and only after a quiet spell since the last one
            // was used up, so that it is at most one burst long: an order read that is refused
            // on all of its five tries stops the bot by design, and a soak that strings bursts
            // together would test that instead of the round.
            const bool rate_limit =
                q.pending == 0 && !q.limited && clock::utc_ms() >= q.quiet_until_ms;
            std::string label;
            const auto fault = pick(endpoint, rate_limit, rng, &label);
            sim.inject_fault(fault);
            q.pending += fault.count;
            if (fault.kind == FaultKind::kRateLimited) {
                q.limited = true;
            }
            ++injected_[label];
        }
    }
}

exchange_sim::Fault FaultFeed::pick(const std::string& endpoint, bool rate_limit,
                                    std::mt19937_64& rng, std::string* label) const {
    const bool okx = endpoint.find("/api/v5/") != std::string::npos;
    const bool cancel =
        endpoint == "DELETE /api/v3/order" || endpoint == "POST /api/v5/trade/cancel-order";
    const bool read = endpoint.rfind("GET ", 0) == 0;
    const bool placement = !read && !cancel;
    // Past the client's own limit, so that the client gives up before the answer comes.
    const int too_late_ms = client_timeout_ms_ + 150;

    struct Choice {
        const char* label;
        double weight;
        exchange_sim::Fault fault;
    };
    std::vector<Choice> choices;
    auto add = [&](const char* name, double weight, FaultKind kind, int delay_ms = 0,
                   bool execute = false) {
        exchange_sim::Fault f;
        f.kind = kind;
        f.endpoint = endpoint;
        f.count = 1;
        f.retry_after_s = 1;
        f.delay_ms = delay_ms;
        f.execute = execute;
        choices.push_back({name, weight, f});
    };
    if (rate_limit) {
        add("429 rate limited", 1, FaultKind::kRateLimited);
        // A burst: the next few requests of the endpoint are all refused, each with a
        // Retry-After that the client must wait out (the simulator bans whoever does not).
        add("429 burst", 0.5, FaultKind::kRateLimited);
        choices.back().fault.count = std::uniform_int_distribution<int>(2, 4)(rng);
        choices.back().fault.retry_after_s = std::uniform_int_distribution<int>(1, 5)(rng);
    }
    add("5xx", 1, FaultKind::kServerError);
    if (read) {
        add("read answered slowly, then dropped", 1, FaultKind::kTimeout, 30);
        add("read dropped", 1, FaultKind::kDropped, 0,
            std::uniform_int_distribution<int>(0, 1)(rng));
        add("read timed out at the client", 0.01, FaultKind::kTimeout, too_late_ms, true);
    }
    if (cancel) {
        add("cancel done, answer dropped", 1, FaultKind::kDropped, 0, true);
        add("cancel done, answer too late", 0.05, FaultKind::kTimeout, too_late_ms, true);
    }
    if (placement && placement_lost_) {
        add("placement done, answer dropped", 1, FaultKind::kDropped, 0, true);
    }
    if (storm_) {
        add("418 banned", 1, FaultKind::kBanned);
        add("credentials rejected", 1, FaultKind::kAuthError);
        add("clock skew", 1, FaultKind::kClockSkew);
        add("unknown exchange error", 1, FaultKind::kCustom);
        choices.back().fault.code = okx ? "50001" : "-1000";
        choices.back().fault.message =
            okx ? "Service temporarily unavailable. Please try again later."
                : "An unknown error occurred while processing the request.";
        if (!read) {
            add("answered slowly, then dropped", 1, FaultKind::kTimeout, 30);
            add("dropped before it was carried out", 1, FaultKind::kDropped);
        }
    }
    std::vector<double> weights;
    for (const auto& c : choices) {
        weights.push_back(c.weight);
    }
    auto chosen =
        choices[std::discrete_distribution<std::size_t>(weights.begin(), weights.end())(rng)];
    if (chosen.fault.kind == FaultKind::kServerError) {
        static constexpr int kStatuses[] = {500, 502, 503};
        chosen.fault.status = kStatuses[std::uniform_int_distribution<int>(0, 2)(rng)];
    }
    *label = chosen.label;
    return chosen.fault;
}

QuietStdout::QuietStdout() {
#ifndef _WIN32
    if (env_flag("TARVEL_SOAK_VERBOSE")) {
        return;
    }
    std::fflush(stdout);
    saved_ = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
#endif
}

QuietStdout::~QuietStdout() {
#ifndef _WIN32
    if (saved_ < 0) {
        return;
    }
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
#endif
}

std::string log_tail(const Bot& bot, std::size_t lines) {
    const std::size_t count = bot.logs_count();
    std::string out;
    for (const auto& line : bot.logs_from(count > lines ? count - lines : 0)) {
        out += (out.empty() ? "" : " | ") + one_line(line);
    }
    return out;
}

// --- the in-process soak -------------------------------------------------------------------

SoakOptions SoakOptions::with_env() const {
    SoakOptions o = *this;
    o.seed = static_cast<std::uint64_t>(env_long("TARVEL_SOAK_SEED", static_cast<long>(seed)));
    o.rounds = static_cast<int>(env_long("TARVEL_SOAK_ROUNDS", rounds));
    o.bots = static_cast<int>(env_long("TARVEL_SOAK_BOTS", bots));
    o.fault_rate = env_double("TARVEL_SOAK_FAULT_RATE", fault_rate);
    o.partial_fills = env_double("TARVEL_SOAK_PARTIAL_FILLS", partial_fills);
    o.outside_cancels = env_double("TARVEL_SOAK_OUTSIDE_CANCELS", outside_cancels);
    o.placement_lost = placement_lost || env_flag("TARVEL_SOAK_PLACEMENT_LOST");
    o.user_rate = env_double("TARVEL_SOAK_USER_RATE", user_rate);
    if (const char* asset = std::getenv("TARVEL_SOAK_FEE_ASSET"); asset && *asset) {
        o.fee_asset = asset;
    }
    o.wall_limit_s = env_double("TARVEL_SOAK_WALL_LIMIT", wall_limit_s);
    o.streams = streams || env_flag("TARVEL_SOAK_STREAMS");
    return o;
}

InProcessSoak::InProcessSoak(SoakOptions options)
    : options_(std::move(options)),
      rng_(options_.seed),
      faults_(options_.fault_rate, options_.storm, options_.placement_lost, kClientTimeoutMs) {
    if (options_.streams) {
        // A lost push is made good by the next reconcile, up to kReconcileSeconds later (steps
        // of about a second here): until then a bot may not know of a fill.
        options_.wedge_steps += static_cast<int>(Bot::kReconcileSeconds);
    }
    // TARVEL_SOAK_LOG_DIR keeps every bot's full log (one file per bot) in that directory.
    const char* log_dir = std::getenv("TARVEL_SOAK_LOG_DIR");
    const bool full_log = log_dir && *log_dir;
    if (full_log) {
        std::filesystem::create_directories(log_dir);
    }
    cwd_ = std::make_unique<testing::ScopedCwd>(full_log ? std::filesystem::path(log_dir)
                                                         : dir_.path());
    clock_ = std::make_shared<FakeClock>(1'750'000'000'000, FakeClock::Mode::kManual);
    scoped_clock_ = std::make_unique<ScopedClock>(clock_);
    // A file, which the audit at the end reads on a connection of its own, as the screens do.
    db_path_ = (dir_.path() / "trade.db").string();
    db::init_db("sqlite:///" + db_path_);
    Settings::reset_shared_state();
    Exchange::reset_shared_state();
    Exchanges::reset_shared_state();
    settings_ = std::make_unique<Settings>();
    settings_->set("full_log", full_log ? "True" : "False");
    settings_->set("send_profit", "False");
    config_ = soak_config(options_.fees, options_.fee_asset);
    sim_ = std::make_unique<exchange_sim::Simulator>(config_);
    sim_->start();
    Record connection{{"base_url", sim_->url()},
                      {"request_timeout_ms", kClientTimeoutMs},
                      {"connect_timeout_ms", kClientTimeoutMs}};
    if (options_.streams) {
        sim_->start_streams();
        connection["streams"] = true;
        connection["stream_url"] = sim_->streams_url();
        connection["stream_timing"] = {{"probe_after_ms", 500},
                                       {"dead_after_ms", 500},
                                       {"backoff_min_ms", 20},
                                       {"backoff_max_ms", 200}};
    }
    Exchanges::set_connection(connection);
    auto uow = db::UnitOfWork::current();
    // On a shared account the bots share one adapter, as the program's registry gives every bot
    // of an exchange the same one.
    std::map<std::string, std::shared_ptr<Exchange>> adapters;
    for (int i = 0; i < options_.bots; ++i) {
        auto lot = std::make_unique<Lot>();
        lot->plan = options_.shared ? plan_shared_bot(i) : plan_bot(i);
        const auto& account = lot->plan.account;
        auto& adapter = adapters[account.api_key];
        if (!adapter) {
            sim_->create_account(account);
            adapter = Exchanges::exchange_init(lot->plan.exchange_id(), account.api_key,
                                               account.secret, account.passphrase);
            if (options_.shared) {
                traders_.push_back(
                    std::make_unique<HandTrader>(account, market_of(config_, lot->plan)));
            }
        }
        lot->adapter = adapter;
        auto bot = std::make_shared<Bot>();
        bot->exchange_name = lot->plan.exchange_id();
        bot->base_currency = lot->plan.base;
        bot->stake_currency = lot->plan.quote;
        bot->strategy = lot->plan.is_long ? Strategies::LONG : Strategies::SHORT;
        bot->last_activity = 1;
        uow->add(bot);
        uow->commit();
        // Pauses of slightly different lengths keep the bots' deadlines apart, so that the clock
        // wakes one bot at a time.
        auto s = soak_settings(lot->plan, bot->id, 1.0 + 0.01 * i);
        uow->add(s);
        uow->commit();
        bot->set_settings(s);
        if (options_.shared) {
            lot->plan.prefix = Ledger::prefix(bot->id);
        }
        bot->set(nullptr, settings_.get());
        bot->attach_exchange(lot->adapter);
        lot->bot = bot;
        walk_.add(config_, lot->plan.exchange, lot->plan.symbol());
        lots_.push_back(std::move(lot));
    }
    // A fee coin's price drifts too, more slowly: a fee paid in it is worth what the coin costs
    // when the bot sees the fill.
    if (!options_.fee_asset.empty()) {
        for (const auto& m : config_.binance_markets) {
            if (m.base == options_.fee_asset) {
                walk_.add(config_, SimExchange::kBinance, m.symbol, 0.2);
            }
        }
    }
    figures_.soak = options_.name;
    figures_.seed = options_.seed;
    figures_.bots = options_.bots;
    figures_.rounds_target = options_.rounds;
}

InProcessSoak::~InProcessSoak() {
    stop_workers();
    // The bots hold their adapters, and this thread's unit of work holds the bots: a fresh
    // database drops them, which closes the clients' connections so that the server stops at once.
    lots_.clear();
    db::init_db("sqlite://");
    db::UnitOfWork::current();
    sim_->stop();
}

int InProcessSoak::live() const {
    return static_cast<int>(std::count_if(lots_.begin(), lots_.end(),
                                          [](const auto& lot) { return !lot->done.load(); }));
}

double InProcessSoak::fake_seconds() const {
    return static_cast<double>(clock_->now_ms() - start_ms_) / 1000.0;
}

bool InProcessSoak::all_asleep() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        const int n = live();
        if (n == 0 || clock_->wait_for_sleepers(n, std::chrono::milliseconds(20))) {
            return true;
        }
        if (std::chrono::steady_clock::now() > until) {
            std::string busy;
            for (const auto& lot : lots_) {
                if (!lot->done) {
                    busy += "\n    " + lot->plan.label() + ": " + log_tail(*lot->bot, 4);
                }
            }
            findings_.add("hang", "hang",
                          "a worker neither slept nor ended for 60 s of real time" + busy);
            hung_ = true;
            return false;
        }
    }
}

bool InProcessSoak::tick() {
    if (hung_ || !all_asleep()) {
        return false;
    }
    observe();
    if (market_on_) {
        move_market();
    }
    if (faults_on_) {
        faults_.feed(*sim_, rng_);
        if (options_.streams) {
            // The stream's own faults: a push lost now and then, and the user streams cut every
            // few simulated minutes (each cut a gap the bots reconcile through REST).
            if (std::uniform_real_distribution<double>(0.0, 1.0)(rng_) < options_.push_loss) {
                sim_->lose_stream_pushes(1);
            }
            if (fake_seconds() >= next_stream_cut_s_) {
                sim_->drop_streams("/ws-api");
                sim_->drop_streams("/ws/v5/private");
                next_stream_cut_s_ = fake_seconds() + 300.0;
            }
        }
    }
    return live() > 0 && clock_->advance_to_next_deadline();
}

void InProcessSoak::observe() {
    for (std::size_t i = 0; i < lots_.size(); ++i) {
        auto& lot = *lots_[i];
        const int round = lot.bot->round;
        const int step = lot.bot->round_step;
        lot.steps += round != lot.last_round ? step : std::max(0, step - lot.last_step);
        lot.last_round = round;
        lot.last_step = step;
        // Goes on from where the kept lines say, so that a reader left behind by the log's bound
        // never counts a booking twice.
        const auto read = lot.bot->log_lines_from(lot.logs_seen);
        for (const auto& line : read.lines) {
            if (line.rfind("Profit round ", 0) == 0) {
                ++lot.booked;
                ++figures_.bookings;
            }
        }
        if (options_.shared) {
            witness_.read_lines(lot.plan.prefix, read.lines);
        }
        lot.logs_seen = read.next();
        if (lot.done && !lot.ended_seen && !draining_) {
            lot.ended_seen = true;
            findings_.add("ended", "ended " + std::to_string(i),
                          lot.plan.label() + ": the worker ended by itself in state " +
                              std::string(to_name(lot.bot->state.load())) + ", error '" +
                              lot.bot->error() + "'; log: " + log_tail(*lot.bot, 8));
        }
        // A bot's orders change only while it runs, and it never runs long without a new step
        // or a log line: the others need no look.
        const std::size_t logs = lot.bot->logs_count();
        if (!lot.done && (lot.steps != lot.looked_steps || logs != lot.looked_logs)) {
            lot.looked_steps = lot.steps;
            lot.looked_logs = logs;
            check_open_orders_now(i);
        }
    }
}

// While a bot works: two exit orders, or two alike entry orders, never stand at once (either
// means an order was placed twice); a position never stays without its take-profit, nor a flat
// round without any order, for more than a bound of steps.
void InProcessSoak::check_open_orders_now(std::size_t index) {
    auto& lot = *lots_[index];
    const auto open = bot_orders(*sim_, lot.plan, true);
    int exits = 0;
    std::set<std::pair<std::string, std::string>> entries;
    bool twice = false;
    for (const auto& o : open) {
        if (o.side == lot.plan.exit_side()) {
            ++exits;
        } else {
            twice = twice || !entries.insert({o.price, o.quantity}).second;
        }
    }
    const std::string id = std::to_string(index);
    const std::string at = " at " + fixed(fake_seconds(), 0) + " s: ";
    if (exits > 1) {
        findings_.add("c", "two exits " + id,
                      lot.plan.label() + ": " + std::to_string(exits) +
                          " exit orders open at once" + at + orders_text(*sim_, lot.plan, true) +
                          "; log: " + log_tail(*lot.bot, 8));
    }
    if (twice) {
        findings_.add("c", "entry twice " + id,
                      lot.plan.label() + ": two open entry orders alike" + at +
                          orders_text(*sim_, lot.plan, true) + "; log: " + log_tail(*lot.bot, 8));
    }
    // What a bot has sold or spent only grows, and an oversized exit stays open a while: a look
    // at every tenth step finds it, without reading the account's whole history at every one.
    if (++lot.looks % 10 == 1) {
        check_own_funds(index, at);
    }
    const auto g = lot.bot->grid_snapshot();
    if (!g) {
        lot.bare_since = lot.bare_part_since = lot.idle_since = -1;
        return;
    }
    const auto h = holding(lot, *g, open, 0.0);
    auto streak = [&](long& since, bool on) { since = on ? (since < 0 ? lot.steps : since) : -1; };
    streak(lot.bare_since, h.rows && !h.dust && exits == 0);
    streak(lot.bare_part_since, !h.rows && h.partial && !h.dust && exits == 0);
    streak(lot.idle_since, !h.rows && !h.partial && open.empty());
    const std::string round = " " + std::to_string(lot.last_round);
    auto over = [&](long since) { return since >= 0 && lot.steps - since > options_.wedge_steps; };
    for (const bool rows : {true, false}) {
        if (over(rows ? lot.bare_since : lot.bare_part_since)) {
            findings_.add(rows ? "a" : "a-partial", "bare " + id + round,
                          lot.plan.label() + ": round" + round + " has held a position (" +
                              (rows ? "filled rows" : "only partly filled entry orders") +
                              ") without a take-profit on the exchange for " +
                              std::to_string(options_.wedge_steps) + " steps" + at +
                              orders_text(*sim_, lot.plan, false) +
                              "; log: " + log_tail(*lot.bot, 10));
        }
    }
    if (over(lot.idle_since)) {
        findings_.add("stuck", "idle " + id + round,
                      lot.plan.label() + ": round" + round +
                          " has been flat with no order open for " +
                          std::to_string(options_.wedge_steps) + " steps" + at +
                          "log: " + log_tail(*lot.bot, 10));
    }
}

InProcessSoak::Holding InProcessSoak::holding(const Lot& lot, const GridModel& g,
                                              const std::vector<OrderInfo>& open,
                                              double held) const {
    Holding h;
    double base = 0.0;
    for (const auto& row : g.rows) {
        if (order_fields::status(row->order) == "closed") {
            h.rows = true;
            const double filled = order_fields::number(row->order, "filled");
            base += filled > 0.0 ? filled : order_fields::number(row->order, "amount");
        }
    }
    for (const auto& o : open) {
        const double executed = decimal(o.executed_quantity);
        if (o.side == lot.plan.entry_side() && executed > 0.0) {
            h.partial = true;
            base += executed;
        }
    }
    base = std::max(base, held);
    const auto& m = market_of(config_, lot.plan);
    const double price = decimal(sim_->price(lot.plan.exchange, lot.plan.symbol()));
    h.dust = base < decimal(m.min_qty) || base * price < decimal(m.min_notional);
    return h;
}

void InProcessSoak::move_market() {
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    std::uniform_int_distribution<std::size_t> any_lot(0, lots_.size() - 1);
    const auto now = clock_->now_ms();
    while (now >= next_move_ms_) {
        next_move_ms_ += 1000;
        walk_.step(*sim_, rng_, 0.003, &coins_);
        for (auto& trader : traders_) {
            if (chance(rng_) >= options_.user_rate) {
                continue;
            }
            std::vector<OrderInfo> bots_open;
            for (const auto& o : sim_->orders(trader->account().api_key, trader->symbol(), true)) {
                if (!o.placed_outside) {
                    bots_open.push_back(o);
                }
            }
            trader->act(*sim_, rng_, bots_open);
            for (const auto& id : trader->cancelled()) {
                witness_.by_hand(trader->account().api_key, id);
            }
        }
        if (chance(rng_) < options_.partial_fills) {
            auto& lot = *lots_[any_lot(rng_)];
            const auto& key = lot.plan.account.api_key;
            const auto open = bot_orders(*sim_, lot.plan, true);
            if (!open.empty()) {
                const auto& o =
                    open[std::uniform_int_distribution<std::size_t>(0, open.size() - 1)(rng_)];
                const auto& m = market_of(config_, lot.plan);
                const double step = decimal(m.step_size);
                const double left = decimal(o.quantity) - decimal(o.executed_quantity);
                const double part =
                    std::floor(left * std::uniform_real_distribution<double>(0.2, 0.7)(rng_) /
                                   step +
                               1e-9) *
                    step;
                if (part >= decimal(m.min_qty) && part < left - step / 2) {
                    try {
                        sim_->fill_order(key, o.order_id, fixed(part, decimals_of(m.step_size)));
                        ++figures_.partial_fills;
                        if (o.side == lot.plan.entry_side()) {
                            ++lot.partial_entry_fills;
                        }
                    } catch (const exchange_sim::SimError&) {
                    }
                }
            }
        }
        if (chance(rng_) < options_.outside_cancels) {
            const auto& lot = *lots_[any_lot(rng_)];
            const auto g = lot.bot->grid_snapshot();
            if (g && !g->take_profit_order_id.empty()) {
                const auto& key = lot.plan.account.api_key;
                try {
                    if (is_open(sim_->order(key, g->take_profit_order_id))) {
                        witness_.by_hand(key, g->take_profit_order_id);
                        sim_->cancel_order(key, g->take_profit_order_id);
                        ++figures_.outside_cancels;
                    }
                } catch (const exchange_sim::SimError&) {
                }
            }
        }
    }
}

// Runs until every bot still working has made `steps` more round steps; false when the bound of
// fake time passes first or the workers stop sleeping.
bool InProcessSoak::settle(int steps) {
    std::vector<long> from;
    for (const auto& lot : lots_) {
        from.push_back(lot->steps);
    }
    const auto until = clock_->now_ms() + 600'000L * steps;
    for (;;) {
        bool all = true;
        for (std::size_t i = 0; i < lots_.size(); ++i) {
            if (!lots_[i]->done && lots_[i]->steps < from[i] + steps) {
                all = false;
            }
        }
        if (all) {
            return true;
        }
        if (clock_->now_ms() > until || !tick()) {
            return false;
        }
    }
}

// (a): a round that holds a filled position, by the engine's rows or by the simulator's fills
// since the round began, has exactly one open exit order, the grid's take-profit, for the grid's
// amount at the grid's price; a round that holds nothing has no exit order open.
bool InProcessSoak::check_take_profits(bool report) {
    bool fine = true;
    for (std::size_t i = 0; i < lots_.size(); ++i) {
        const auto& lot = *lots_[i];
        const auto g = lot.bot->grid_snapshot();
        if (lot.done || !g) {
            continue;
        }
        const double held = held_since(*sim_, lot.plan, g->start_at);
        const auto open = bot_orders(*sim_, lot.plan, true);
        const auto h = holding(lot, *g, open, held);
        const bool rows_hold = h.rows;
        const auto& m = market_of(config_, lot.plan);
        std::vector<OrderInfo> exits;
        for (const auto& o : open) {
            if (o.side == lot.plan.exit_side()) {
                exits.push_back(o);
            }
        }
        std::string problem;
        if ((h.rows || h.partial || held > 0.0) && !h.dust) {
            if (exits.size() != 1) {
                problem = std::to_string(exits.size()) + " exit orders are open";
            } else if (exits[0].order_id != g->take_profit_order_id) {
                problem = "the open exit order is not the grid's take-profit";
            } else if (std::fabs(decimal(exits[0].quantity) - g->take_profit_amount) >
                       decimal(m.step_size) / 2) {
                problem = "the take-profit is for " + exits[0].quantity +
                          ", the grid's amount is " + num(g->take_profit_amount);
            } else if (std::fabs(decimal(exits[0].price) - g->take_profit_price) >
                       decimal(m.tick_size) / 2) {
                problem = "the take-profit is at " + exits[0].price + ", the grid's price is " +
                          num(g->take_profit_price);
            }
            if (!problem.empty()) {
                problem = "holds a position (" +
                          std::string(rows_hold ? "filled rows" : "no filled row") + ", " +
                          num(held) + " " + lot.plan.base + " filled since the round began) but " +
                          problem;
            }
        } else if (!h.rows && !h.partial && held <= 0.0 && !exits.empty()) {
            problem = "holds nothing but " + std::to_string(exits.size()) + " exit orders are open";
        }
        if (problem.empty()) {
            continue;
        }
        fine = false;
        if (report) {
            findings_.add(rows_hold ? "a" : "a-partial", "tp " + std::to_string(i),
                          lot.plan.label() + ": " + problem + "; grid take-profit '" +
                              g->take_profit_order_id + "' " + num(g->take_profit_amount) + "@" +
                              num(g->take_profit_price) +
                              "; orders: " + orders_text(*sim_, lot.plan, false) +
                              "; log: " + log_tail(*lot.bot, 10));
        }
    }
    return fine;
}

// (c) while the bots work: every open order on a bot's account is one of its rows' orders or
// its take-profit. A bot asleep inside a placement (the pause that follows it, or its read-back
// waiting on the request budget or a retry) has the order open before its row or grid takes it:
// an order is unknown only while it stays so over the following steps.
bool InProcessSoak::check_known_orders(bool report) {
    bool fine = true;
    for (const auto& lot : lots_) {
        const auto g = lot->bot->grid_snapshot();
        std::set<std::string> known;
        if (g) {
            known.insert(g->take_profit_order_id);
            for (const auto& row : g->rows) {
                if (row->order.is_object()) {
                    known.insert(order_fields::id(row->order));
                }
            }
        }
        const auto open = lot->plan.prefix.empty()
                              ? sim_->orders(lot->plan.account.api_key, "", true)
                              : bot_orders(*sim_, lot->plan, true);
        for (const auto& o : open) {
            if (!known.count(o.order_id)) {
                fine = false;
                if (!report) {
                    continue;
                }
                findings_.add(
                    "c", "unknown " + o.order_id,
                    lot->plan.label() + ": open order " + order_line(o) +
                        " is in no row and is not the take-profit; log: " + log_tail(*lot->bot, 8));
            }
        }
    }
    // On a shared account every open order is a bot's or the user's.
    const auto all = plans();
    for (const auto& trader : traders_) {
        for (const auto& o : sim_->orders(trader->account().api_key, "", true)) {
            if (owner_of(o, all).empty()) {
                fine = false;
                if (report) {
                    findings_.add("c", "stranger " + o.order_id,
                                  "open order " + order_line(o) + " client id '" +
                                      o.client_order_id + "' on a shared account is no bot's " +
                                      "and not the user's");
                }
            }
        }
    }
    return fine;
}

// Stop after the round for every bot, and fill each standing take-profit, until all have
// stopped; the market stands still meanwhile.
void InProcessSoak::drain() {
    draining_ = true;
    for (auto& lot : lots_) {
        if (!lot->done) {
            lot->bot->run_stop_bot();
        }
    }
    const auto until = clock_->now_ms() + 30 * 60'000L;
    while (live() > 0 && clock_->now_ms() < until && all_asleep()) {
        for (auto& lot : lots_) {
            const auto g = lot->bot->grid_snapshot();
            if (lot->done || !g || g->take_profit_order_id.empty()) {
                continue;
            }
            try {
                const auto& key = lot->plan.account.api_key;
                if (is_open(sim_->order(key, g->take_profit_order_id))) {
                    sim_->fill_order(key, g->take_profit_order_id);
                }
            } catch (const exchange_sim::SimError&) {
            }
        }
        if (!tick()) {
            break;
        }
    }
    for (std::size_t i = 0; i < lots_.size(); ++i) {
        auto& lot = *lots_[i];
        lot.finished = lot.done && !lot.ended_seen;
        if (!lot.done) {
            const auto g = lot.bot->grid_snapshot();
            findings_.add(
                "stuck", "no stop " + std::to_string(i),
                lot.plan.label() + ": still " + std::string(to_name(lot.bot->state.load())) +
                    " 30 minutes after Stop with every take-profit filled; grid "
                    "take-profit '" +
                    (g ? g->take_profit_order_id : std::string("-")) + "'; orders: " +
                    orders_text(*sim_, lot.plan, false) + "; log: " + log_tail(*lot.bot, 10));
        }
    }
}

void InProcessSoak::check_own_funds(std::size_t index, const std::string& at) {
    const auto& lot = *lots_[index];
    if (const auto beyond = own_funds_problem(*sim_, lot.plan); !beyond.empty()) {
        findings_.add("own-funds", "funds " + std::to_string(index),
                      lot.plan.label() + ": " + beyond + at + orders_text(*sim_, lot.plan, false) +
                          "; log: " + log_tail(*lot.bot, 10));
    }
}

// (b): once a bot has stopped after its last round, its booked profit is what its fills made.
void InProcessSoak::check_profits() {
    for (std::size_t i = 0; i < lots_.size(); ++i) {
        check_own_funds(i, " at the end: ");
    }
    for (const auto& lot : lots_) {
        const auto sums = sum_fills(*sim_, lot->plan, &coins_);
        figures_.fills += sums.fills;
        figures_.rounds += lot->bot->round;
        if (!lot->finished) {
            continue;
        }
        const double booked = lot->bot->profit;
        auto check = profit_check(booked, sums);
        if (!check.empty()) {
            ++figures_.mismatches;
            if (check == "b" && lot->partial_entry_fills > 0) {
                check = "b-partial";
            }
            findings_.add(
                check, "profit " + lot->plan.account.api_key + lot->plan.prefix,
                lot->plan.label() + ": booked " + num(booked) + " " + lot->plan.profit_asset() +
                    " in " + std::to_string(lot->booked) + " bookings, the fills make " +
                    fills_figure(sums) + " (booked minus fills " + num(booked - sums.expected) +
                    "); " + sums.text() + "; orders: " + orders_text(*sim_, lot->plan, false, 16));
        }
    }
}

void InProcessSoak::check_audit() {
    for (const auto& lot : lots_) {
        if (!lot->finished) {
            continue;
        }
        // On a thread of its own, since the clock moves only when the driver moves it: a pause
        // the exchange asks for (a rate limit's) passes while the driver waits here.
        history::AuditResult result;
        std::string failure;
        std::string rounds_off;
        std::atomic<bool> done{false};
        std::thread auditor([&] {
            try {
                history::History h(db_path_);
                result = history::audit(h, *lot->adapter, lot->bot->id, 0, 0);
                // The rounds' profits add up to the bot's total.
                const auto totals = h.rounds(lot->bot->id).totals;
                const auto coin = totals.profit.find(lot->plan.profit_asset());
                const double rows = coin == totals.profit.end() ? 0.0 : coin->second;
                if (std::fabs(rows - lot->bot->profit.load()) > kProfitTolerance) {
                    rounds_off = lot->plan.label() + ": the rounds' profits add up to " +
                                 num(rows) + ", the bot's total is " + num(lot->bot->profit);
                }
            } catch (const std::exception& e) {
                failure = e.what();
            }
            done = true;
        });
        while (!done) {
            if (clock_->wait_for_sleepers(1, std::chrono::milliseconds(20)) && !done) {
                clock_->advance_to_next_deadline();
            }
        }
        auditor.join();
        ++figures_.audits;
        if (!failure.empty()) {
            findings_.add("audit", "audit " + lot->plan.account.api_key + lot->plan.prefix,
                          lot->plan.label() + ": the audit could not run: " + failure);
        } else if (!result.matches()) {
            findings_.add("audit", "audit " + lot->plan.account.api_key + lot->plan.prefix,
                          lot->plan.label() + ": " + result.summary());
        }
        if (!rounds_off.empty()) {
            findings_.add("rounds", "rounds " + lot->plan.account.api_key + lot->plan.prefix,
                          rounds_off);
        }
    }
}

// (c) at the end: a bot that has stopped after its round leaves nothing open.
void InProcessSoak::check_nothing_left_open() {
    for (const auto& lot : lots_) {
        if (!lot->finished) {
            continue;
        }
        const auto open = lot->plan.prefix.empty()
                              ? sim_->orders(lot->plan.account.api_key, "", true)
                              : bot_orders(*sim_, lot->plan, true);
        for (const auto& o : open) {
            findings_.add(
                "c", "left " + o.order_id,
                lot->plan.label() + ": order " + order_line(o) +
                    " is still open after the bot stopped; log: " + log_tail(*lot->bot, 8));
        }
    }
}

void InProcessSoak::stop_workers() {
    for (auto& lot : lots_) {
        if (!lot->done) {
            lot->bot->state = State::FORCED_STOP;
        }
    }
    // Every pause ends at once from here on; a worker inside a request finishes it first.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (live() > 0 && std::chrono::steady_clock::now() < until) {
        clock_->advance(3600);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (auto& lot : lots_) {
        if (lot->worker.joinable()) {
            lot->worker.join();
        }
    }
}

// The request budget keeps every client inside the exchanges' limits and waits out every
// Retry-After: the simulator never had to refuse a request or ban the IP on its own account.
void InProcessSoak::check_limits() {
    const auto log = sim_->request_log();
    if (log.binance_rate_limited + log.binance_bans + log.okx_rate_limited > 0) {
        findings_.add("limits", "limits",
                      "the simulator's own limits answered " +
                          std::to_string(log.binance_rate_limited) + " Binance 429, " +
                          std::to_string(log.binance_bans) + " Binance 418 (bans) and " +
                          std::to_string(log.okx_rate_limited) + " OKX 429");
    }
}

std::vector<BotPlan> InProcessSoak::plans() const {
    std::vector<BotPlan> out;
    for (const auto& lot : lots_) {
        out.push_back(lot->plan);
    }
    return out;
}

// On the shared accounts, once every worker has ended: the cancels tried and the orders
// cancelled, against their owners.
void InProcessSoak::check_cancel_witness() {
    if (!options_.shared) {
        return;
    }
    for (auto& lot : lots_) {
        const auto read = lot->bot->log_lines_from(lot->logs_seen);
        witness_.read_lines(lot->plan.prefix, read.lines);
        lot->logs_seen = read.next();
    }
    check_cancels(*sim_, plans(), witness_, findings_);
    // Two bots of one pair, exchange and direction write one full-log file: with
    // TARVEL_SOAK_LOG_DIR each bot's own lines go beside it too.
    const char* log_dir = std::getenv("TARVEL_SOAK_LOG_DIR");
    if (log_dir && *log_dir) {
        for (const auto& lot : lots_) {
            std::FILE* out = std::fopen(
                (std::filesystem::path(log_dir) / ("bot" + std::to_string(lot->bot->id) + ".lines"))
                    .string()
                    .c_str(),
                "w");
            if (!out) {
                continue;
            }
            for (const auto& line : lot->bot->logs_from(0)) {
                std::fprintf(out, "%s\n", line.c_str());
            }
            std::fclose(out);
            write_orders(*sim_, lot->plan,
                         std::filesystem::path(log_dir) /
                             ("bot" + std::to_string(lot->bot->id) + ".orders"));
        }
    }
}

void InProcessSoak::run() {
    began_ = std::chrono::steady_clock::now();
    start_ms_ = clock_->now_ms();
    next_move_ms_ = start_ms_ + 1000;
    for (const auto& m : config_.binance_markets) {
        if (!options_.fee_asset.empty() && m.base == options_.fee_asset) {
            coins_.record(m.base + "/" + m.quote, start_ms_,
                          decimal(sim_->price(SimExchange::kBinance, m.symbol)));
        }
    }
    {
        QuietStdout quiet;
        sim_->clear_request_log();
        for (auto& lot : lots_) {
            Lot* l = lot.get();
            l->worker = std::thread([l] {
                l->bot->work();
                l->done = true;
            });
        }
        const auto wall_limit =
            began_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(options_.wall_limit_s));
        // The market's own bound is in fake time: ten minutes for every booking asked for, where
        // one takes well under a minute. The real-time bound only keeps a broken run from going on.
        const auto fake_limit_ms = start_ms_ + 600'000L * options_.rounds;
        while (figures_.bookings < options_.rounds && live() > 0 &&
               clock_->now_ms() < fake_limit_ms) {
            if (std::chrono::steady_clock::now() > wall_limit || !tick()) {
                break;
            }
        }
        if (figures_.bookings < options_.rounds) {
            findings_.add(
                "target", "target",
                std::to_string(figures_.bookings) + " of " + std::to_string(options_.rounds) +
                    " take-profits booked in " + fixed(fake_seconds(), 0) + " s of fake time and " +
                    fixed(std::chrono::duration<double>(std::chrono::steady_clock::now() - began_)
                              .count(),
                          0) +
                    " s of real time");
        }
        market_on_ = false;
        faults_on_ = false;
        sim_->clear_faults();
        if (!hung_) {
            // On the streams a bot learns of a fill whose push was lost at its next reconcile.
            settle(options_.streams ? 4 + static_cast<int>(Bot::kReconcileSeconds) : 4);
            for (int attempt = 0; attempt < 8 && !check_take_profits(false); ++attempt) {
                settle(1);
            }
            check_take_profits(true);
            for (int attempt = 0; attempt < 8 && !check_known_orders(false); ++attempt) {
                settle(1);
            }
            check_known_orders(true);
            drain();
        }
        stop_workers();
        check_profits();
        check_audit();
        check_nothing_left_open();
        check_limits();
        check_cancel_witness();
    }
    for (const auto& trader : traders_) {
        figures_.hand_orders += trader->placed();
        figures_.hand_copies += trader->copies();
        figures_.hand_fills += trader->fills();
        figures_.hand_cancels += trader->cancels();
    }
    figures_.faults = faults_.injected();
    figures_.requests = sim_->request_log().total;
    figures_.fake_seconds = fake_seconds();
    figures_.wall_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began_).count();
    std::printf("%s", figures_.text().c_str());
    if (findings_.total() > 0) {
        std::printf("[soak] findings:\n%s", findings_.report().c_str());
    }
    std::fflush(stdout);
}

}  // namespace tarvel::soak
