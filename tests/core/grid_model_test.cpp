// The grid calculation against a model of its arithmetic written here from the rules of the
// ladder alone: every row of the preview grid must match the model exactly, over markets of
// different precisions and limits, long and short. A second table holds markets on which no grid
// can be laid and checks that the first-row size search gives up after a bounded number of tries.
#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/grid_math.h"
#include "engine_fixture.h"

namespace tarvel {
namespace {

// --- decimal rounding, as the exchange sees numbers -------------------------------------------

// The shortest fixed-point text that reads back as the same double.
std::string fixed_text(double v) {
    char buf[512];
    const auto out = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, out.ptr);
}

double read_text(const std::string& text) {
    double v = 0.0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    return v;
}

// A value as a whole count of 10^-places, plus whether anything nonzero lies below that scale.
struct Scaled {
    bool negative = false;
    std::uint64_t units = 0;
    bool rest = false;
};

Scaled scale(double v, int places) {
    const std::string text = fixed_text(v);
    Scaled s;
    std::size_t i = 0;
    if (text[i] == '-') {
        s.negative = true;
        ++i;
    }
    const auto point = text.find('.');
    const std::string whole =
        text.substr(i, point == std::string::npos ? std::string::npos : point - i);
    const std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
    std::string digits = whole;
    for (int d = 0; d < places; ++d) {
        digits += d < static_cast<int>(fraction.size()) ? fraction[d] : '0';
    }
    EXPECT_LE(digits.size(), 18u) << "model scale overflow for " << text;
    for (char c : digits) {
        s.units = s.units * 10 + static_cast<std::uint64_t>(c - '0');
    }
    for (std::size_t d = static_cast<std::size_t>(places); d < fraction.size(); ++d) {
        s.rest = s.rest || fraction[d] != '0';
    }
    return s;
}

double unscale(bool negative, std::uint64_t units, int places) {
    std::string digits = std::to_string(units);
    if (static_cast<int>(digits.size()) <= places) {
        digits.insert(0, static_cast<std::size_t>(places) + 1 - digits.size(), '0');
    }
    std::string text = digits.substr(0, digits.size() - static_cast<std::size_t>(places));
    if (places > 0) {
        text += "." + digits.substr(digits.size() - static_cast<std::size_t>(places));
    }
    return read_text((negative ? "-" : "") + text);
}

// A market's tick or amount step as a whole count of 10^-places ("0.25": 25 of 10^-2).
struct Step {
    std::uint64_t units = 1;
    int places = 0;
};

Step step_of(double v) {
    const std::string text = fixed_text(v);
    const auto point = text.find('.');
    Step s;
    s.places = point == std::string::npos ? 0 : static_cast<int>(text.size() - point - 1);
    s.units = scale(v, s.places).units;
    return s;
}

// Amounts are cut toward zero to a whole number of steps.
double cut_amount(double v, Step step) {
    const Scaled s = scale(v, step.places);
    return unscale(s.negative, s.units / step.units * step.units, step.places);
}

// Prices go up to the next whole number of ticks, unless they lie on one already.
double price_up(double v, Step tick) {
    const Scaled s = scale(v, tick.places);
    std::uint64_t units = s.units / tick.units * tick.units;
    const bool on_tick = units == s.units && !s.rest;
    if (!s.negative && !on_tick) {
        units += tick.units;
    }
    return unscale(s.negative, units, tick.places);
}

// --- the ladder ----------------------------------------------------------------------------------

struct ModelMarket {
    Step tick, step;
    std::optional<double> min_price, max_price, min_amount, max_amount, min_cost, max_cost;
};

std::optional<double> limit_of(const nlohmann::ordered_json& market, const char* kind,
                               const char* bound) {
    const auto& limits = market.at("limits");
    if (!limits.contains(kind) || !limits.at(kind).contains(bound)) {
        return std::nullopt;
    }
    const auto& v = limits.at(kind).at(bound);
    return v.is_number() ? std::optional<double>(v.get<double>()) : std::nullopt;
}

ModelMarket model_market(const nlohmann::ordered_json& market) {
    ModelMarket m;
    m.tick = step_of(market.at("precision").at("price").get<double>());
    m.step = step_of(market.at("precision").at("amount").get<double>());
    m.min_price = limit_of(market, "price", "min");
    m.max_price = limit_of(market, "price", "max");
    m.min_amount = limit_of(market, "amount", "min");
    m.max_amount = limit_of(market, "amount", "max");
    m.min_cost = limit_of(market, "cost", "min");
    m.max_cost = limit_of(market, "cost", "max");
    return m;
}

struct Ladder {
    bool is_long = true;
    double start_price = 0, limit = 0;
    double first_step = 0, order_step = 0, step_plus = 0, martingale = 0, order_size = 0,
           profit = 0;
};

struct ModelRow {
    std::int64_t step = 0;
    double price = 0, amount = 0, cost = 0, sum_cost = 0, profit = 0, profit_price = 0;
};

struct ModelGrid {
    std::vector<ModelRow> rows;
    std::string error;
    int raises = 0;  // tenths of a point added to the first row's size
    bool gave_up = false;
};

std::string limit_text(double v) {
    std::string text = fixed_text(v);
    return text.find('.') == std::string::npos ? text + ".0" : text;
}

ModelGrid model_grid(const ModelMarket& mk, const Ladder& g, const std::string& base,
                     const std::string& stake) {
    ModelGrid out;
    const double min_cost = mk.min_cost.value_or(0.0);
    const double max_cost = mk.max_cost.value_or(0.0);
    if (g.is_long && mk.min_cost && g.limit < *mk.min_cost) {
        out.error = stake + " limit < " + limit_text(*mk.min_cost);
        return out;
    }
    if (!g.is_long && mk.min_amount && g.limit < *mk.min_amount) {
        out.error = base + " limit < " + limit_text(*mk.min_amount);
        return out;
    }
    auto target = [&](double size, double price) {
        return g.is_long ? g.limit * size / 100 : g.limit * size / 100 * price;
    };
    double total_cost = 0, total_amount = 0;
    ModelRow prev;
    prev.price = g.start_price;
    for (;;) {
        ModelRow row;
        row.step = prev.step + 1;
        const double p = prev.price;
        double moved = 0;
        if (row.step == 1) {
            const double d = p * g.first_step / 100;
            moved = g.is_long ? p - d : p + d;
        } else {
            const double d =
                p * (g.order_step + g.step_plus * static_cast<double>(row.step - 1)) / 100;
            moved = g.is_long ? p - d : p + d;
        }
        double price = price_up(moved, mk.tick);
        if (price == 0.0) {
            break;
        }
        if (mk.min_price && price < *mk.min_price) {
            if (prev.price == *mk.min_price) {
                break;
            }
            price = *mk.min_price;
        }
        if (mk.max_price && *mk.max_price > 0 && price > *mk.max_price) {
            if (prev.price == *mk.max_price) {
                break;
            }
            price = *mk.max_price;
        }
        double amount = 0;
        if (row.step == 1) {
            double c = target(g.order_size, price);
            if (max_cost == 0.0 || max_cost > c) {
                while (c < min_cost) {
                    if (++out.raises > 30000) {
                        out.gave_up = true;
                        return out;
                    }
                    const double size = g.order_size + out.raises / 10.0;
                    c = price * cut_amount(target(size, price) / price, mk.step);
                }
            } else {
                c = max_cost;
            }
            amount = cut_amount(c / price, mk.step);
        } else {
            amount = cut_amount(prev.amount + prev.amount * g.martingale / 100, mk.step);
        }
        if (amount == 0.0) {
            break;
        }
        if (mk.min_amount && amount < *mk.min_amount) {
            amount = *mk.min_amount;
        }
        if (mk.max_amount && *mk.max_amount > 0 && amount > *mk.max_amount) {
            amount = *mk.max_amount;
        }
        row.price = price;
        row.amount = amount;
        row.cost = price * amount;
        row.sum_cost = prev.sum_cost + row.cost;
        if (row.cost < min_cost || (max_cost > 0.0 && row.cost > max_cost)) {
            break;
        }
        const bool fits = g.is_long ? g.limit - (total_cost + row.cost) > 0
                                    : g.limit - (total_amount + row.amount) > 0;
        if (!fits) {
            break;
        }
        total_cost += row.cost;
        total_amount += row.amount;
        out.rows.push_back(row);
        prev = row;
    }
    if (out.rows.size() < 2) {
        out.rows.clear();
        out.error = "Calculated rows < 2";
        return out;
    }
    double sum_cost = 0, sum_amount = 0;
    for (auto& row : out.rows) {
        sum_cost += row.cost;
        sum_amount += row.amount;
        if (g.is_long) {
            row.profit = sum_cost * g.profit / 100;
            row.profit_price = price_up((sum_cost + row.profit) / sum_amount, mk.tick);
        } else {
            row.profit = sum_amount * g.profit / 100;
            row.profit_price = price_up(sum_cost / (sum_amount + row.profit), mk.tick);
        }
    }
    return out;
}

// --- markets on the simulator ----------------------------------------------------------------

exchange_sim::Market market(const char* base, const char* tick, const char* step,
                            const char* min_qty, const char* max_qty, const char* min_notional) {
    exchange_sim::Market m;
    m.symbol = std::string(base) + "USDT";
    m.base = base;
    m.quote = "USDT";
    m.tick_size = tick;
    m.step_size = step;
    m.min_qty = min_qty;
    m.max_qty = max_qty;
    m.min_notional = min_notional;
    m.price = "1000";
    return m;
}

struct GridCase {
    const char* what;
    const char* base;
    Ladder ladder;
    // What the model gives, so that no case passes on two empty grids: the number of rows and
    // the tenths added to the first row's size.
    std::size_t rows;
    int raises;
    // Percent mode: the limit is this share of the balance given to the preview.
    double limit_percent = 0;
    double balance = 0;
};

Ladder long_ladder(double start_price, double limit, double fs, double os, double sp, double m,
                   double z, double pf) {
    return Ladder{true, start_price, limit, fs, os, sp, m, z, pf};
}
Ladder short_ladder(double start_price, double limit, double fs, double os, double sp, double m,
                    double z, double pf) {
    return Ladder{false, start_price, limit, fs, os, sp, m, z, pf};
}

void expect_same_grid(const ModelGrid& model, const GridModel& grid, const std::string& what) {
    ASSERT_FALSE(model.gave_up) << what;
    EXPECT_EQ(grid.error, model.error) << what;
    ASSERT_EQ(grid.rows.size(), model.rows.size()) << what << ": " << grid.error;
    for (std::size_t i = 0; i < model.rows.size(); ++i) {
        const auto& r = *grid.rows[i];
        const auto& e = model.rows[i];
        const std::string at = what + ", row " + std::to_string(i + 1);
        EXPECT_EQ(r.step, e.step) << at;
        EXPECT_EQ(r.price, e.price) << at;
        EXPECT_EQ(r.amount, e.amount) << at;
        EXPECT_EQ(r.cost, e.cost) << at;
        EXPECT_EQ(r.sum_cost, e.sum_cost) << at;
        EXPECT_EQ(r.profit, e.profit) << at;
        EXPECT_EQ(r.profit_price, e.profit_price) << at;
    }
}

// Besides their own limits the simulator gives every market a minimum price of one tick, a
// maximum price of 1000000 and a maximum cost of 9000000.
class GridModelTest : public testing::EngineTest {
  protected:
    exchange_sim::Config make_config() override {
        auto config = testing::worked_example_config();
        config.binance_markets = {
            // The worked example's market: whole prices, amounts on 0.001, minimum cost 10.
            market("BTC", "1", "0.001", "0.001", "9000", "10"),
            // Satoshi amounts; a minimum cost that a raise of 90 tenths just reaches.
            market("SAT", "1", "0.00000001", "0.00000001", "9000", "9.99"),
            // Cent prices.
            market("ETH", "0.01", "0.0001", "0.001", "9000", "5"),
            // Whole amounts of at least one, half-unit prices.
            market("LOT", "0.5", "1", "1", "9000", "10"),
            // Quarter prices, amounts on 0.1, no minimum amount and no minimum cost.
            market("QTR", "0.25", "0.1", "0", "9000", "0"),
            // Prices on tens, a minimum amount far above one step, a maximum amount.
            market("BIG", "10", "0.01", "0.5", "1000", "100"),
            // Whole prices and amounts, no minimum cost: a long ladder can reach one tick.
            market("LOW", "1", "1", "1", "9000000", "0"),
            // Prices on hundreds: a short ladder reaches the maximum price.
            market("HI", "100", "0.0001", "0.0001", "9000", "10"),
            // A minimum cost but no minimum amount.
            market("NOA", "1", "0.001", "0", "9000", "10"),
        };
        return config;
    }

    std::shared_ptr<Bot> make_pair_bot(const std::string& base, Strategies strategy,
                                       const Ladder& g) {
        auto bot = std::make_shared<Bot>();
        bot->exchange_name = "binance";
        bot->base_currency = base;
        bot->stake_currency = "USDT";
        bot->strategy = strategy;
        bot->last_activity = 1;
        auto uow = db::UnitOfWork::current();
        uow->add(bot);
        uow->commit();
        auto s = testing::worked_example_settings(bot->id, g.limit, 2);
        s->first_step = g.first_step;
        s->order_step = g.order_step;
        s->step_plus = g.step_plus;
        s->martingale = g.martingale;
        s->order_size = g.order_size;
        s->profit = g.profit;
        uow->add(s);
        uow->commit();
        bot->set_settings(s);
        bot->set(nullptr, settings_store.get());
        bot->attach_exchange(adapter);
        return bot;
    }

    // Each case's preview grid against the model, row by row.
    void expect_cases_match(const std::vector<GridCase>& cases) {
        for (const auto& c : cases) {
            const Strategies strategy = c.ladder.is_long ? Strategies::LONG : Strategies::SHORT;
            auto bot = make_pair_bot(c.base, strategy, c.ladder);
            auto settings = bot->settings();
            Ladder ladder = c.ladder;
            if (c.limit_percent > 0) {
                settings->limit_in_percent = 1;
                settings->balance_limit_p = c.limit_percent;
                ladder.limit = c.balance * c.limit_percent / 100;
            }
            const auto model = model_grid(model_market(bot->market()), ladder, c.base, "USDT");
            EXPECT_EQ(model.rows.size(), c.rows) << c.what << ": " << model.error;
            EXPECT_EQ(model.raises, c.raises) << c.what;
            auto grid = bot->get_playground_grid(*settings, c.balance, c.ladder.start_price);
            ASSERT_TRUE(grid) << c.what;
            expect_same_grid(model, *grid, c.what);
        }
    }
};

TEST_F(GridModelTest, PreviewGridsMatchTheModelRowByRow) {
    expect_cases_match({
        {"worked example, long", "BTC", long_ladder(1000, 1000, 1, 2, 1, 50, 10, 1), 4, 0},
        {"worked example, short", "BTC", short_ladder(1000, 1, 1, 2, 1, 50, 10, 1), 4, 0},
        {"first row raised to the minimum cost", "BTC", long_ladder(1000, 100, 1, 2, 1, 50, 5, 1),
         4, 59},
        {"long, flat amounts, down to the minimum cost", "BTC",
         long_ladder(61234, 5000, 0.5, 0.7, 0.3, 0, 2, 0.8), 32, 0},
        {"first row at the maximum cost", "BTC", long_ladder(2000, 5e7, 1, 2, 1, 0, 20, 1), 6, 0},
        {"satoshi amounts, ninety raises", "SAT", long_ladder(1010, 100, 1, 2, 1, 50, 1, 1), 4, 90},
        {"satoshi amounts, short, raised", "SAT", short_ladder(30000, 0.002, 1, 1.5, 0.5, 20, 3, 1),
         4, 135},
        {"cent prices, the bot page's step settings", "ETH",
         long_ladder(2213.37, 1000, 0.1, 0.2, 0.4, 18, 3.4, 0.5), 11, 0},
        {"cent prices, short, raised to the minimum cost", "ETH",
         short_ladder(2000, 0.01, 1, 2, 1, 50, 10, 1), 2, 150},
        {"cent prices, percent limit", "ETH", long_ladder(1873.37, 0, 0.3, 1, 0.5, 25, 4, 0.7), 9,
         0, 40, 3000},
        {"whole amounts, long", "LOT", long_ladder(99, 2000, 1, 3, 1, 60, 5, 1), 18, 0},
        {"whole amounts, short, raised", "LOT", short_ladder(20, 30, 2, 2, 2, 30, 1, 2), 29, 24},
        {"quarter prices, no minimum cost, doubling", "QTR",
         long_ladder(37.3, 500, 1, 2, 1, 100, 2, 1.5), 6, 0},
        {"quarter prices, short", "QTR", short_ladder(37.3, 40, 1, 2, 1, 40, 5, 1), 6, 0},
        {"minimum amount above the target", "BIG", long_ladder(1000, 10000, 1, 2, 1, 50, 1.5, 1), 6,
         0},
        {"maximum amount from the second row on", "BIG",
         long_ladder(1000, 5e6, 1, 2, 1, 100, 10, 1), 6, 0},
        {"minimum amount, short", "BIG", short_ladder(1000, 20, 1, 2, 1, 50, 1, 1), 7, 0},
        {"long ladder down to one tick", "LOW", long_ladder(10, 100, 10, 70, 70, 50, 10, 1), 2, 0},
        {"short ladder up to the maximum price", "HI", short_ladder(900000, 1, 5, 5, 1, 50, 10, 1),
         2, 0},
        {"no minimum amount, long, raised", "NOA", long_ladder(500, 120, 1, 2, 1, 50, 2, 1), 5, 67},
        {"limit below the minimum cost", "BTC", long_ladder(1000, 9.99, 1, 2, 1, 50, 10, 1), 0, 0},
        {"limit below the minimum amount", "BIG", short_ladder(1000, 0.4, 1, 2, 1, 50, 10, 1), 0,
         0},
        // The row that finally reaches the minimum cost, 0.011 at 990, no longer fits below 10.
        {"limit of exactly the minimum cost", "BTC", long_ladder(1000, 10, 1, 2, 1, 50, 10, 1), 0,
         989},
    });
}

// The bot page's step settings on a cent market from 2200: the first row is priced 2197.8, which
// lies on a cent already. The adapter's price rounding takes the remainder of the double's binary
// value by the binary 0.01, finds a sliver above zero and lifts the price a whole tick to 2197.81
// (0.07 likewise becomes 0.08); every later row follows. Enable once price rounding works on the
// decimal value, as amount rounding does.
TEST_F(GridModelTest, DISABLED_PricesThatLieOnACentTickStayThere) {
    expect_cases_match({
        {"cent prices from 2200", "ETH", long_ladder(2200, 1000, 0.1, 0.2, 0.4, 18, 3.4, 0.5), 11,
         0},
    });
}

// Ninety raises of a tenth must lift a size of 1 % to exactly 10 %: 100 x 10 / 100 at 1000 is an
// amount of 0.01. Tenths summed one by one give 9.99999999999998 % and a first row of
// 0.00999999, which still passes the minimum cost of 9.99 and shifts every later row with it.
TEST_F(GridModelTest, NinetyRaisesGiveAnExactTenth) {
    const Ladder ladder = long_ladder(1010, 100, 1, 2, 1, 50, 1, 1);
    auto bot = make_pair_bot("SAT", Strategies::LONG, ladder);
    const auto model = model_grid(model_market(bot->market()), ladder, "SAT", "USDT");
    ASSERT_EQ(model.raises, 90);
    grid_math::detail::reset_first_row_raise_tries();
    auto grid = bot->get_playground_grid(*bot->settings(), 0, ladder.start_price);
    ASSERT_TRUE(grid);
    ASSERT_GE(grid->rows.size(), 2u) << grid->error;
    EXPECT_EQ(grid->rows[0]->price, 1000);
    EXPECT_EQ(grid->rows[0]->amount, 0.01);
    EXPECT_EQ(grid->rows[1]->amount, 0.015);
    expect_same_grid(model, *grid, "ninety raises");
    // The fewest raises are searched for, not walked to one by one.
    EXPECT_LE(grid_math::detail::first_row_raise_tries(), 12u);
}

// Markets on which the first row can never both reach the minimum cost and stay below the limit.
// Raising a tenth at a time until the minimum cost is reached would take from thousands of tries
// (a short limit of 0.001 BTC needs a size of 1000 %) to about a billion (a limit of one satoshi
// against a minimum cost of 9.99 needs 100000000 %); the answer must come after a handful.
TEST_F(GridModelTest, NoGridIsFoundOutAfterAFewTries) {
    struct Case {
        const char* what;
        const char* base;
        Ladder ladder;
    };
    const Case cases[] = {
        {"short limit of exactly the minimum amount", "BTC",
         short_ladder(1000, 0.001, 1, 2, 1, 50, 10, 1)},
        {"short limit of one and a half minimum amounts", "BTC",
         short_ladder(1000, 0.0015, 1, 2, 1, 50, 10, 1)},
        {"short limit of one satoshi", "SAT", short_ladder(1000, 0.00000001, 1, 2, 1, 50, 10, 1)},
        {"short limit of one satoshi, smallest size", "SAT",
         short_ladder(1000, 0.00000001, 1, 2, 1, 50, 0.01, 1)},
        {"short limit of nothing, no minimum amount", "NOA",
         short_ladder(1000, 0, 1, 2, 1, 50, 10, 1)},
        {"short limit of a thousandth of a step, no minimum amount", "NOA",
         short_ladder(1000, 0.000001, 1, 2, 1, 50, 10, 1)},
        {"long limit of the minimum cost, whole amounts dearer than it", "LOT",
         long_ladder(100, 10, 1, 2, 1, 50, 10, 1)},
        {"long limit of five minimum costs, whole amounts dearer than it", "LOT",
         long_ladder(1000, 50, 1, 2, 1, 50, 10, 1)},
        {"long, minimum amount dearer than the limit", "BIG",
         long_ladder(1000, 400, 1, 2, 1, 50, 1, 1)},
        {"long, smallest size, minimum amount dearer than the limit", "BIG",
         long_ladder(1000, 400, 1, 2, 1, 50, 0.01, 1)},
    };
    for (const auto& c : cases) {
        const Strategies strategy = c.ladder.is_long ? Strategies::LONG : Strategies::SHORT;
        auto bot = make_pair_bot(c.base, strategy, c.ladder);
        grid_math::detail::reset_first_row_raise_tries();
        auto grid = bot->get_playground_grid(*bot->settings(), 0, c.ladder.start_price);
        ASSERT_TRUE(grid) << c.what;
        EXPECT_TRUE(grid->rows.empty()) << c.what;
        EXPECT_EQ(grid->error, "Calculated rows < 2") << c.what;
        EXPECT_LE(grid_math::detail::first_row_raise_tries(), 12u) << c.what;
        // Where stepping a tenth at a time ends within the model's patience, it ends the same.
        const auto model = model_grid(model_market(bot->market()), c.ladder, c.base, "USDT");
        if (!model.gave_up) {
            EXPECT_TRUE(model.rows.empty()) << c.what;
            EXPECT_EQ(model.error, grid->error) << c.what;
        }
    }
}

}  // namespace
}  // namespace tarvel
