// Grid calculation of the live bot: the ladder of entry rows, their take-profit figures, the
// round's start values, the preview grid and the rows that follow a changed limit or balance.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

#include "base/clock.h"
#include "base/number_format.h"
#include "core/bot.h"
#include "core/grid_math.h"
#include "core/order_fields.h"
#include "exchange/exchange.h"
#include "repository/grid_model.h"

namespace tarvel {

namespace of = order_fields;

namespace {
std::string num(double v) {
    return python_repr(v);
}

thread_local std::uint64_t raise_tries = 0;

// The first row's size raised by k tenths of a percentage point. The tenths are counted, not
// summed: 0.1 added ninety times is 8.99999999999998, and the amount truncated from that lies a
// whole amount step below the one that 9 gives.
double raised_size(double size, std::int64_t k) {
    return size + static_cast<double>(k) / 10.0;
}

// The highest raise worth pricing: one past the first raise that lifts the size to 100 %. There
// the target is worth more than the whole limit, so its truncated amount is at least the largest
// amount that fits below the limit. When even that size falls short of the minimum cost, a larger
// size that reaches it has a larger amount still, and its row fails the balance test: no size past
// this one gives a row. Going one raise past 100 % keeps that clear of the rounding of
// limit x size / 100 right at the limit.
std::int64_t last_raise(double size) {
    // Stored sizes come from a field of 0.01 to 99.99; the bound only keeps a corrupt record
    // from overflowing the count.
    constexpr std::int64_t kMost = std::int64_t{1} << 50;
    const double estimate = std::ceil((100.0 - size) * 10.0);
    std::int64_t k =
        estimate < 1.0 ? 1
                       : static_cast<std::int64_t>(std::min(estimate, static_cast<double>(kMost)));
    while (k > 1 && raised_size(size, k - 1) >= 100.0) {
        --k;
    }
    while (k < kMost && raised_size(size, k) < 100.0) {
        ++k;
    }
    return k + 1;
}

// The first row's cost after the fewest raises that bring it to the minimum cost, or none when no
// raise up to `last_raise` does. `cost_at` prices a size: the target for it truncated to an
// amount, times the price. With a positive limit and price that cost never falls as the size
// grows, since every operation in it is monotonic, so halving the range finds the same raise that
// stepping a tenth at a time would stop at, in a dozen tries instead of up to a thousand.
template <typename CostAt>
std::optional<double> raised_first_cost(double size, double min_cost, const CostAt& cost_at) {
    auto priced = [&](std::int64_t k) {
        ++raise_tries;
        return cost_at(raised_size(size, k));
    };
    std::int64_t high = last_raise(size);
    double high_cost = priced(high);
    if (high_cost < min_cost) {
        return std::nullopt;
    }
    std::int64_t low = 0;  // the unraised size, known to fall short
    while (high - low > 1) {
        const std::int64_t mid = low + (high - low) / 2;
        const double c = priced(mid);
        if (c < min_cost) {
            low = mid;
        } else {
            high = mid;
            high_cost = c;
        }
    }
    return high_cost;
}
}  // namespace

namespace grid_math::detail {
std::uint64_t first_row_raise_tries() {
    return raise_tries;
}
void reset_first_row_raise_tries() {
    raise_tries = 0;
}
}  // namespace grid_math::detail

double Bot::price_round(double price) {
    return exchange()->price_to_precision(pair, price);
}

double Bot::amount_round(double amount) {
    return exchange()->amount_to_precision(pair, amount);
}

namespace {

// What one computation of rows reads of the market and the adapter, taken once for all its rows:
// the limits of the bot's market record and the precision of the pair in the adapter's markets,
// both as numbers, so that a row reads neither a record nor a map.
struct GridMarket {
    std::shared_ptr<Exchange> adapter;
    const std::string& pair;
    bool is_long = true;
    // The limits: the bot's market record's (all unset while it has none).
    std::shared_ptr<const MarketRules> limits;
    // The rounding: the pair's in the adapter's markets, or none to ask the adapter each time
    // (which fails for a pair it does not list, as rounding always did).
    std::shared_ptr<const MarketRules> rounding;

    double price_round(double price) const {
        return rounding ? rounding->round_price_up(price)
                        : adapter->price_to_precision(pair, price);
    }
    double amount_round(double amount) const {
        return rounding ? rounding->truncate_amount(amount)
                        : adapter->amount_to_precision(pair, amount);
    }
};

const MarketRules& no_limits() {
    static const MarketRules* none = new MarketRules();
    return *none;
}

// A row's figures while the ladder is computed; rows are made once it is known.
struct RowFigures {
    std::int64_t step = 0;
    double price = 0.0;
    double amount = 0.0;
    double cost = 0.0;
    double sum_cost = 0.0;
};

RowFigures figures_of(const RowModel& row) {
    return {row.step, row.price, row.amount, row.cost, row.sum_cost};
}

void fill(RowModel& row, const RowFigures& f, std::int64_t bot_id) {
    row.bot_id = bot_id;
    row.step = f.step;
    row.price = f.price;
    row.amount = f.amount;
    row.cost = f.cost;
    row.sum_cost = f.sum_cost;
}

std::shared_ptr<RowModel> row_of(const RowFigures& f, std::int64_t bot_id) {
    auto row = std::make_shared<RowModel>();
    fill(*row, f, bot_id);
    return row;
}

// The rows of a whole ladder in one allocation: each row's handle shares the block, which goes
// with the last of them. A ladder of a thousand rows costs one allocation instead of a thousand.
std::vector<std::shared_ptr<RowModel>> rows_of(const std::vector<RowFigures>& ladder,
                                               std::int64_t bot_id) {
    std::vector<std::shared_ptr<RowModel>> rows;
    if (ladder.empty()) {
        return rows;
    }
    // Default-initialised: every field of a row has its initial value in the class.
    const auto block = std::make_shared_for_overwrite<RowModel[]>(ladder.size());
    rows.reserve(ladder.size());
    for (std::size_t i = 0; i < ladder.size(); ++i) {
        fill(block[i], ladder[i], bot_id);
        rows.emplace_back(block, &block[i]);
    }
    return rows;
}

double next_price(const GridMarket& market, const GridModel& grid, double price,
                  std::int64_t step) {
    double p = price;
    if (p == 0.0) {
        p = market.adapter->get_price(market.pair);
    }
    double p1 = 0.0;
    if (step == 1) {
        const double d = p * grid.first_step / 100;
        p1 = market.is_long ? p - d : p + d;
    } else {
        const double d =
            p * (grid.order_step + grid.step_plus * static_cast<double>(step - 1)) / 100;
        p1 = market.is_long ? p - d : p + d;
    }
    return market.price_round(p1);
}

double next_amount(const GridMarket& market, const GridModel& grid, double amount,
                   std::int64_t step) {
    if (step == 1) {
        return amount;
    }
    return market.amount_round(amount + amount * grid.martingale / 100);
}

// The row after `previous`, or none where the ladder ends; a row taken adds to the grid's sums.
std::optional<RowFigures> next_row(const GridMarket& market, GridModel& grid,
                                   const RowFigures& previous) {
    const MarketRules& m = market.limits ? *market.limits : no_limits();
    RowFigures row;
    row.step = previous.step + 1;
    double price = next_price(market, grid, previous.price, row.step);
    if (price == 0.0) {
        return std::nullopt;
    }
    if (m.price.min.set) {
        const double min_price = m.price.min.value;
        if (price < min_price) {
            if (previous.price == min_price) {
                return std::nullopt;
            }
            price = min_price;
        }
    }
    const double max_price = m.price.max.value;
    if (max_price > 0 && price > max_price) {
        if (previous.price == max_price) {
            return std::nullopt;
        }
        price = max_price;
    }
    row.price = price;

    const double min_cost = m.cost.min.value;
    const double max_cost = m.cost.max.value;
    const double limit = grid.balance_limit;
    double amount = 0.0;
    if (row.step == 1) {
        auto target = [&](double size) {
            return market.is_long ? limit * size / 100 : limit * size / 100 * price;
        };
        double c = target(grid.order_size);
        if (max_cost == 0.0 || max_cost > c) {
            if (c < min_cost) {
                // Raise the size a tenth of a point at a time until the first row reaches the
                // minimum cost. A row must stay strictly below the limit, so a limit or price of
                // nothing or less leaves no size that gives one.
                if (!(limit > 0.0) || !(price > 0.0) || !std::isfinite(grid.order_size)) {
                    return std::nullopt;
                }
                const auto raised = raised_first_cost(grid.order_size, min_cost, [&](double size) {
                    return price * market.amount_round(target(size) / price);
                });
                if (!raised) {
                    return std::nullopt;
                }
                c = *raised;
            }
        } else {
            c = max_cost;
        }
        amount = market.amount_round(c / price);
    } else {
        amount = next_amount(market, grid, previous.amount, row.step);
    }
    if (amount == 0.0) {
        return std::nullopt;
    }
    if (m.amount.min.set) {
        const double min_amount = m.amount.min.value;
        if (amount < min_amount) {
            amount = min_amount;
        }
    }
    const double max_amount = m.amount.max.value;
    if (max_amount > 0 && amount > max_amount) {
        amount = max_amount;
    }
    row.amount = amount;
    row.cost = price * amount;
    row.sum_cost = previous.sum_cost + row.cost;
    if (row.cost < min_cost || (max_cost > 0.0 && row.cost > max_cost)) {
        return std::nullopt;
    }
    const bool fits = market.is_long ? limit - (grid.total_cost + row.cost) > 0
                                     : limit - (grid.total_amount + row.amount) > 0;
    if (!fits) {
        return std::nullopt;
    }
    grid.total_cost += row.cost;
    grid.total_amount += row.amount;
    return row;
}

// The market a computation of rows reads. The precision is looked up once here, and only when
// the bot has a market record: that record came from the adapter's markets, so they are loaded,
// and a bot without one rounds through the adapter as it always did.
GridMarket grid_market_of(const Bot& bot) {
    GridMarket market{bot.exchange(), bot.pair, bot.is_long(), bot.market_rules(), nullptr};
    if (market.limits && market.adapter) {
        market.rounding = market.adapter->market_rules(bot.pair);
    }
    return market;
}

// The profit figures of every row, from the first: see Bot::_recalculate_profit.
void recalculate_profit(const GridMarket& market, GridModel& grid, const std::string& base,
                        const std::string& stake) {
    std::lock_guard lock(grid.mutex);
    grid.total_cost = 0.0;
    grid.total_amount = 0.0;
    grid.current_total_cost = 0.0;
    grid.current_total_amount = 0.0;
    for (auto& row : grid.rows) {
        // A row whose order has filled in part (still open, or cancelled since) holds what that
        // part bought.
        const bool partial = of::has_fill(row->order) && of::status(row->order) != "closed";
        grid.total_cost += partial ? of::number(row->order, "cost") : row->cost;
        grid.total_amount += partial ? of::filled(row->order) : row->amount;
        double fee = 0.0;
        if (market.is_long) {
            if (of::has_fee(row->order) && of::fee_currency(row->order) == base) {
                fee = of::fee_cost(row->order);
            }
            grid.total_amount -= fee;
            row->profit = grid.total_cost * grid.profit / 100;
            row->profit_price =
                market.price_round((grid.total_cost + row->profit) / grid.total_amount);
        } else {
            if (of::has_fee(row->order) && of::fee_currency(row->order) == stake) {
                fee = of::fee_cost(row->order);
            }
            grid.total_cost -= fee;
            row->profit = grid.total_amount * grid.profit / 100;
            row->profit_price =
                market.price_round(grid.total_cost / (grid.total_amount + row->profit));
        }
        if (of::has_fill(row->order)) {
            grid.current_total_cost += of::number(row->order, "cost");
            // What the round bought, row by row: a row above it that bought nothing (refused
            // for balance on a shared account, cancelled outside) adds nothing, so that no
            // remainder is ever carried of coins the round never held.
            grid.current_total_amount +=
                of::filled(row->order) -
                (market.is_long && of::has_fee(row->order) && of::fee_currency(row->order) == base
                     ? of::fee_cost(row->order)
                     : 0.0);
            if (!market.is_long && fee > 0.0) {
                grid.current_total_cost -= fee;
            }
        }
    }
}

}  // namespace

double Bot::_next_price(GridModel& grid, double price, std::int64_t step) {
    return next_price(grid_market_of(*this), grid, price, step);
}

double Bot::_next_amount(GridModel& grid, double amount, std::int64_t step) {
    return next_amount(grid_market_of(*this), grid, amount, step);
}

std::shared_ptr<RowModel> Bot::_next_row(GridModel& grid, const RowModel& previous) {
    const auto row = next_row(grid_market_of(*this), grid, figures_of(previous));
    return row ? row_of(*row, id) : nullptr;
}

void Bot::_recalculate_profit(GridModel& grid) {
    recalculate_profit(grid_market_of(*this), grid, base_currency, stake_currency);
}

std::shared_ptr<GridModel> Bot::_reset_rows(const std::shared_ptr<GridModel>& grid, bool live) {
    if (live) {
        log_info("Reset grid rows");
    }
    const GridMarket market = grid_market_of(*this);
    if (!market.limits) {
        return nullptr;
    }
    const MarketRules& m = *market.limits;
    std::vector<std::shared_ptr<RowModel>> rows;
    {
        std::lock_guard lock(grid->mutex);
        grid->total_amount = 0.0;
        grid->total_cost = 0.0;
        grid->in_orders = 0.0;
    }
    const double limit = grid->balance_limit;
    std::string failure;
    if (is_long() && m.cost.min.set && limit < m.cost.min.value) {
        failure = stake_currency + " limit < " + num(m.cost.min.value);
    } else if (!is_long() && m.amount.min.set && limit < m.amount.min.value) {
        failure = base_currency + " limit < " + num(m.amount.min.value);
    }
    if (!failure.empty()) {
        std::lock_guard lock(grid->mutex);
        grid->rows.clear();
        grid->error = failure;
        if (live) {
            log_info(failure);
            // The worker stops on it (or waits, saying so instead): the screens show why.
            set_error(failure);
        }
        return nullptr;
    }
    {
        // The sums grow row by row; the readers see the finished list only.
        std::lock_guard lock(grid->mutex);
        std::vector<RowFigures> ladder;
        ladder.reserve(64);  // most ladders fit without growing
        RowFigures previous;
        previous.price = grid->start_price;
        while (const auto next = next_row(market, *grid, previous)) {
            ladder.push_back(*next);
            previous = *next;
        }
        rows = rows_of(ladder, id);
    }
    for (const auto& row : rows) {
        if (live) {
            log_info("Row[step:" + std::to_string(row->step) + " amount:" + num(row->amount) +
                         " price:" + num(row->price) + " cost:" + num(row->cost) + "]",
                     false);
        }
    }
    if (rows.size() < 2) {
        std::lock_guard lock(grid->mutex);
        grid->error = "Calculated rows < 2";
        grid->rows.clear();
        if (live) {
            log_info("Calculated rows < 2");
            set_error("Calculated rows < 2");
        }
        return nullptr;
    }
    log_info("End rows\n", false);
    {
        std::lock_guard lock(grid->mutex);
        grid->rows = std::move(rows);
    }
    recalculate_profit(market, *grid, base_currency, stake_currency);
    return grid;
}

double Bot::_primary_balance() {
    return exchange()->get_balance(grid_currency());
}

bool Bot::_reset_grid() {
    log_info("Calculate grid orders");
    auto grid_record = grid();
    auto s = settings();
    grid_record->copy_settings(*s);
    auto adapter = exchange();
    adapter->tickers_refresh();
    adapter->balance_refresh();
    const double r = s->reload;
    const double start_balance = _primary_balance();
    const double start_price = adapter->get_price(pair);
    const double reload_price = price_round(is_long() ? start_price + start_price / 100 * r
                                                      : start_price - start_price / 100 * r);
    const double limit = s->limit_in_percent == 1 ? start_balance * s->balance_limit_p / 100
                                                  : s->balance_limit_n.load();
    {
        std::lock_guard lock(grid_record->mutex);
        grid_record->reload = r;
        grid_record->start_balance = start_balance;
        grid_record->start_price = start_price;
        grid_record->reload_price = reload_price;
        grid_record->balance_limit = limit;
    }
    log_info("Set balance limit: " + num(limit) + " " + grid_currency());
    if (!_reset_rows(grid_record, true)) {
        set_grid(nullptr);
        return false;
    }
    {
        std::lock_guard lock(grid_record->mutex);
        grid_record->updated = true;
        grid_record->start_at = static_cast<std::int64_t>(clock::utc_time() * 1000);
    }
    GridModel::commit();
    log_info("Time start: " + std::to_string(grid_record->start_at));
    return true;
}

std::shared_ptr<GridModel> Bot::get_playground_grid(const BotSettingsModel& settings_record,
                                                    double balance, double price) {
    auto adapter = exchange();
    if (adapter && !adapter->good()) {
        set_error("Exchange API not working");
        return nullptr;
    }
    auto preview = std::make_shared<GridModel>();
    preview->start_balance = balance;
    preview->start_price = price;
    preview->copy_settings(settings_record);
    preview->balance_limit = settings_record.limit_in_percent == 1
                                 ? balance * settings_record.balance_limit_p / 100
                                 : settings_record.balance_limit_n.load();
    if (adapter) {
        _reset_rows(preview, false);
    }
    return preview;
}

void Bot::_check_balances_and_limits() {
    auto g = grid();
    auto s = settings();
    if (s->limit_in_percent == 0 && g->balance_limit != s->balance_limit_n) {
        const double old_limit = g->balance_limit;
        {
            std::lock_guard lock(g->mutex);
            g->balance_limit = s->balance_limit_n;
        }
        if (old_limit > g->balance_limit) {
            _del_grid_rows();
        } else {
            _add_grid_rows();
        }
    }
    const double b = exchange()->get_balance(grid_currency());
    if (b == _last_balance) {
        return;
    }
    log_info("Check balances and limits. balance: " + num(b) + "  last: " + num(_last_balance));
    double in_orders = 0.0;
    {
        std::lock_guard lock(g->mutex);
        for (const auto& row : g->rows) {
            if (of::present(row->order)) {
                in_orders += is_long() ? row->cost : row->amount;
            }
        }
        g->in_orders = in_orders;
    }
    log_info("used: " + num(in_orders) + " balance_limit: " + num(g->balance_limit));
    if (b > _last_balance) {
        if (_last_balance < g->balance_limit - in_orders) {
            _add_grid_rows();
        }
    } else if (g->balance_limit - in_orders > b) {
        _del_grid_rows();
    }
    _last_balance = b;
}

void Bot::_add_grid_rows() {
    auto g = grid();
    std::shared_ptr<RowModel> last;
    {
        std::lock_guard lock(g->mutex);
        if (g->rows.empty()) {
            return;
        }
        for (auto it = g->rows.rbegin(); it != g->rows.rend(); ++it) {
            if ((*it)->step > 0) {
                last = *it;
                break;
            }
        }
    }
    log_info("Balance or limit updated");
    if (!last) {
        return;
    }
    int added = 0;
    const GridMarket market = grid_market_of(*this);
    {
        std::lock_guard lock(g->mutex);
        RowFigures previous = figures_of(*last);
        while (const auto next = next_row(market, *g, previous)) {
            g->rows.push_back(row_of(*next, id));
            previous = *next;
            ++added;
        }
    }
    if (added > 0) {
        log_info("Added new row/rows");
        g->updated = true;
        recalculate_profit(market, *g, base_currency, stake_currency);
    }
}

void Bot::_del_grid_rows() {
    auto g = grid();
    {
        std::lock_guard lock(g->mutex);
        if (g->rows.empty()) {
            return;
        }
    }
    log_info("Balance or limit updated. Checking and removing extra rows");
    exchange()->balance_refresh();
    const double real_limit = g->in_orders + _primary_balance();
    std::lock_guard lock(g->mutex);
    double sum = 0.0;
    bool cutting = false;
    bool removed = false;
    std::vector<std::shared_ptr<RowModel>> kept;
    for (const auto& row : g->rows) {
        const bool has_order = of::present(row->order);
        if (cutting) {
            if (has_order) {
                kept.push_back(row);
            } else {
                removed = true;
            }
            continue;
        }
        sum += is_long() ? row->cost : row->amount;
        kept.push_back(row);
        if (!has_order && (sum > g->balance_limit || sum > real_limit)) {
            cutting = true;
        }
    }
    if (removed) {
        g->rows = std::move(kept);
        log_info("Extra rows deleted");
        g->updated = true;
    }
}

}  // namespace tarvel
