// Preview grids over a table of markets and settings, held against figures recorded from the
// plain implementation (decimal texts for every rounding, the market record read per row), so
// that a faster calculation gives the same grids to the last bit. Every double is written as its
// shortest round-trip text, which reads back as exactly that double.
//
// TARVEL_PRINT_PREVIEW_TABLE=1 prints the table as the code computes it now, in the form of
// kExpected below.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <exchange_sim/simulator.h>

#include "base/clock.h"
#include "base/number_format.h"
#include "core/bot.h"
#include "core/order_fields.h"
#include "exchange/client/decimal.h"
#include "exchange/exchange.h"
#include "exchange/exchanges.h"
#include "repository/bot_settings_model.h"
#include "repository/db.h"
#include "repository/grid_model.h"
#include "settings/settings.h"
#include "support/temp_dir.h"

namespace tarvel {
namespace {

namespace sim = exchange_sim;

struct MarketCase {
    sim::Exchange venue;
    sim::Market market;
    double long_limit;   // stake currency
    double short_limit;  // base currency
};

sim::Market market(const std::string& symbol, const std::string& base, const std::string& quote,
                   const std::string& tick, const std::string& step, const std::string& min_qty,
                   const std::string& max_qty, const std::string& min_notional,
                   const std::string& price) {
    sim::Market m;
    m.symbol = symbol;
    m.base = base;
    m.quote = quote;
    m.tick_size = tick;
    m.step_size = step;
    m.min_qty = min_qty;
    m.max_qty = max_qty;
    m.min_notional = min_notional;
    m.price = price;
    return m;
}

// Binance sends a minimum price of one tick, a maximum price of 1000000 and a maximum cost of
// 9000000; OKX no price limits, no minimum cost, a maximum cost only for dollar quotes, and no
// minimum amount where its minimum size is 0.
const std::vector<MarketCase>& markets() {
    static const std::vector<MarketCase> cases = {
        {sim::Exchange::kBinance,
         market("BTCUSDT", "BTC", "USDT", "0.01", "0.00001", "0.00001", "9000", "5", "65432.1"),
         1000, 0.05},
        {sim::Exchange::kBinance,
         market("SATUSDT", "SAT", "USDT", "0.00000001", "1", "1", "90000000", "1", "0.00001234"),
         300, 20000000},
        {sim::Exchange::kBinance,
         market("ETHBTC", "ETH", "BTC", "0.000001", "0.0001", "0.0001", "100000", "0.0001",
                "0.05123"),
         0.5, 10},
        // A tick that is not a power of ten and a maximum amount that binds.
        {sim::Exchange::kBinance,
         market("XRPUSDT", "XRP", "USDT", "0.0025", "0.1", "0.1", "50", "10", "0.6173"), 400, 700},
        // A minimum cost of 0: a number, unlike a missing one.
        {sim::Exchange::kBinance,
         market("DOGEUSDT", "DOGE", "USDT", "0.00001", "1", "1", "9000000", "0", "0.12345"), 50,
         900},
        // The worked example's market.
        {sim::Exchange::kBinance,
         market("WRKUSDT", "WRK", "USDT", "1", "0.001", "0.001", "9000", "10", "1000"), 1000, 1},
        // Close under the maximum price of 1000000, with a tick of a half.
        {sim::Exchange::kBinance,
         market("BIGUSDT", "BIG", "USDT", "0.5", "0.0001", "0.0001", "100", "10", "900000"), 50000,
         0.2},
        // Close over the minimum price of one tick.
        {sim::Exchange::kBinance,
         market("LOWUSDT", "LOW", "USDT", "0.01", "0.1", "0.1", "100000", "1", "0.05"), 100, 3000},
        {sim::Exchange::kOkx,
         market("BTC-USDT", "BTC", "USDT", "0.1", "0.00000001", "0", "10000", "0", "65432.1"), 1000,
         0.05},
        {sim::Exchange::kOkx,
         market("ETH-BTC", "ETH", "BTC", "0.00001", "0.000001", "0.0001", "1000", "0", "0.05123"),
         0.5, 10},
        {sim::Exchange::kOkx,
         market("SAT-USDT", "SAT", "USDT", "0.00000001", "1", "1", "90000000", "0", "0.00001234"),
         300, 20000000},
    };
    return cases;
}

struct SettingsCase {
    const char* name;
    double first_step, order_step, step_plus, martingale, order_size, profit;
    // Number mode with the market's limit times `limit_factor`; percent mode (limit_p > 0) of a
    // balance of the market's limit.
    double limit_factor;
    double limit_p;
};

const std::vector<SettingsCase>& settings_cases() {
    static const std::vector<SettingsCase> cases = {
        // The settings record's own defaults: percent mode, 100 % of the balance.
        {"defaults", 0.1, 0.2, 0.4, 18.0, 3.4, 0.5, 1, 100},
        {"worked", 1, 2, 1, 50, 10, 1, 1, 0},
        {"martingale", 0.5, 1, 0, 400, 1, 2, 1, 0},
        // A first order far below the minimum cost: its size is raised.
        {"tiny", 0.2, 0.5, 0.1, 30, 0.01, 0.5, 1, 0},
        // Steps of 30 % and more: long ladders reach the minimum price, short ones the maximum.
        {"wide", 30, 40, 20, 0, 20, 3, 1, 0},
    };
    return cases;
}

// Equal rows on small steps: a long ladder.
const SettingsCase kManyRows = {"many_rows", 0.01, 0.01, 0, 0, 100.0 / 40.5, 1, 1, 0};
// A first order at or above the maximum cost (9000000 on Binance, 20000000 on OKX), on limits
// of their own.
const SettingsCase kMaxCost = {"max_cost", 0.1, 0.2, 0.1, 0, 60, 0.5, 1, 0};
struct LimitCase {
    std::size_t market;
    Strategies strategy;
    double limit;
};
const LimitCase kMaxCostCases[] = {
    {0, Strategies::LONG, 2e7},
    {0, Strategies::LONG, 1.5e7},  // the target is exactly the maximum cost
    {0, Strategies::SHORT, 300},
    {8, Strategies::LONG, 5e7},
};

std::string text(double v) {
    return shortest_double(v);
}

std::string strategy_text(Strategies s) {
    return s == Strategies::LONG ? "long" : "short";
}

struct Expected {
    const char* name;
    std::vector<const char*> lines;  // the grid's line, then one per row
};

extern const std::vector<Expected> kExpected;

class PreviewTableTest : public ::testing::Test {
  protected:
    void SetUp() override {
        cwd = std::make_unique<testing::ScopedCwd>(dir.path());
        clock = std::make_shared<FakeClock>(1'750'000'000'000);
        scoped_clock = std::make_unique<ScopedClock>(clock);
        db::init_db("sqlite://");
        Settings::reset_shared_state();
        Exchange::reset_shared_state();
        Exchanges::reset_shared_state();
        store = std::make_unique<Settings>();
        store->set("full_log", "False");
        auto config = sim::default_config();
        config.binance_markets.clear();
        config.okx_markets.clear();
        for (const auto& c : markets()) {
            (c.venue == sim::Exchange::kOkx ? config.okx_markets : config.binance_markets)
                .push_back(c.market);
        }
        simulator = std::make_unique<sim::Simulator>(config);
        simulator->start();
        Exchanges::set_connection({{"base_url", simulator->url()}});
        const auto b = simulator->binance_account();
        const auto o = simulator->okx_account();
        binance = Exchanges::exchange_init("binance", b.api_key, b.secret, b.passphrase);
        okx = Exchanges::exchange_init("okx", o.api_key, o.secret, o.passphrase);
    }

    void TearDown() override {
        binance.reset();
        okx.reset();
        db::init_db("sqlite://");
        simulator->stop();
    }

    std::shared_ptr<Bot> bot_for(const MarketCase& m, Strategies strategy) {
        auto bot = std::make_shared<Bot>();
        bot->exchange_name = sim::exchange_name(m.venue);
        bot->base_currency = m.market.base;
        bot->stake_currency = m.market.quote;
        bot->strategy = strategy;
        bot->set(nullptr, store.get());
        bot->attach_exchange(m.venue == sim::Exchange::kOkx ? okx : binance);
        return bot;
    }

    // The grid's line and its rows' lines.
    std::vector<std::string> preview(const MarketCase& m, Strategies strategy,
                                     const SettingsCase& c, double own_limit = 0) {
        auto bot = bot_for(m, strategy);
        BotSettingsModel s;
        s.first_step = c.first_step;
        s.order_step = c.order_step;
        s.step_plus = c.step_plus;
        s.martingale = c.martingale;
        s.order_size = c.order_size;
        s.profit = c.profit;
        const double limit = own_limit > 0                  ? own_limit
                             : strategy == Strategies::LONG ? m.long_limit
                                                            : m.short_limit;
        double balance = limit;
        if (c.limit_p > 0) {
            s.limit_in_percent = 1;
            s.balance_limit_p = c.limit_p;
        } else {
            s.limit_in_percent = 0;
            s.balance_limit_n = limit * c.limit_factor;
            balance = 0;
        }
        const double price = *read_double(m.market.price);
        auto grid = bot->get_playground_grid(s, balance, price);
        std::vector<std::string> lines;
        if (!grid) {
            lines.push_back("none: " + bot->error());
            return lines;
        }
        lines.push_back("start " + text(grid->start_price) + " limit " + text(grid->balance_limit) +
                        " cost " + text(grid->total_cost) + " amount " + text(grid->total_amount) +
                        " error '" + grid->error + "'");
        for (const auto& r : grid->rows) {
            lines.push_back(std::to_string(r->step) + " " + text(r->price) + " " + text(r->amount) +
                            " " + text(r->cost) + " " + text(r->sum_cost) + " " + text(r->profit) +
                            " " + text(r->profit_price));
        }
        return lines;
    }

    struct Computed {
        std::string name;
        std::vector<std::string> lines;
    };

    std::vector<Computed> compute_all() {
        std::vector<Computed> out;
        for (const auto& m : markets()) {
            const std::string market_name =
                sim::exchange_name(m.venue) + " " + m.market.base + "/" + m.market.quote;
            for (const auto strategy : {Strategies::LONG, Strategies::SHORT}) {
                for (const auto& c : settings_cases()) {
                    out.push_back({market_name + " " + strategy_text(strategy) + " " + c.name,
                                   preview(m, strategy, c)});
                }
            }
        }
        const auto name_of = [](const MarketCase& m, Strategies strategy, const char* settings) {
            return sim::exchange_name(m.venue) + " " + m.market.base + "/" + m.market.quote + " " +
                   strategy_text(strategy) + " " + settings;
        };
        // Ladders of equal rows at two scales of price.
        out.push_back({name_of(markets()[0], Strategies::LONG, kManyRows.name),
                       preview(markets()[0], Strategies::LONG, kManyRows)});
        out.push_back({name_of(markets()[10], Strategies::SHORT, kManyRows.name),
                       preview(markets()[10], Strategies::SHORT, kManyRows)});
        for (const auto& c : kMaxCostCases) {
            const auto& m = markets()[c.market];
            out.push_back({name_of(m, c.strategy, kMaxCost.name) + " " + text(c.limit),
                           preview(m, c.strategy, kMaxCost, c.limit)});
        }
        return out;
    }

    testing::TempDir dir;
    std::unique_ptr<testing::ScopedCwd> cwd;
    std::shared_ptr<FakeClock> clock;
    std::unique_ptr<ScopedClock> scoped_clock;
    std::unique_ptr<Settings> store;
    std::unique_ptr<sim::Simulator> simulator;
    std::shared_ptr<Exchange> binance;
    std::shared_ptr<Exchange> okx;
};

void print_table(const std::vector<std::pair<std::string, std::vector<std::string>>>& table) {
    std::cout << "const std::vector<Expected> kExpected = {\n";
    for (const auto& [name, lines] : table) {
        std::cout << "    {\"" << name << "\",\n     {\n";
        for (const auto& line : lines) {
            std::cout << "         \"" << line << "\",\n";
        }
        std::cout << "     }},\n";
    }
    std::cout << "};\n";
}

TEST_F(PreviewTableTest, GridsMatchTheRecordedFiguresToTheLastBit) {
    const auto computed = compute_all();
    if (std::getenv("TARVEL_PRINT_PREVIEW_TABLE") != nullptr) {
        std::vector<std::pair<std::string, std::vector<std::string>>> table;
        for (const auto& c : computed) {
            table.emplace_back(c.name, c.lines);
        }
        print_table(table);
    }
    ASSERT_EQ(computed.size(), kExpected.size());
    for (std::size_t i = 0; i < computed.size(); ++i) {
        const auto& got = computed[i];
        const auto& want = kExpected[i];
        SCOPED_TRACE(got.name);
        ASSERT_EQ(got.name, want.name);
        ASSERT_EQ(got.lines.size(), want.lines.size());
        for (std::size_t j = 0; j < got.lines.size(); ++j) {
            EXPECT_EQ(got.lines[j], want.lines[j]) << "line " << j;
        }
    }
}

TEST_F(PreviewTableTest, RulesHoldEachMarketsLimitsAndPrecision) {
    namespace of = order_fields;
    for (const auto& m : markets()) {
        const auto& adapter = m.venue == sim::Exchange::kOkx ? okx : binance;
        const std::string pair = m.market.base + "/" + m.market.quote;
        SCOPED_TRACE(sim::exchange_name(m.venue) + " " + pair);
        const auto rules = adapter->market_rules(pair);
        ASSERT_TRUE(rules);
        ASSERT_TRUE(rules->record);
        EXPECT_EQ(*rules->record, adapter->markets()->at(pair));
        const auto& record = *rules->record;
        const std::pair<const char*, const MarketRules::Bounds*> kinds[] = {
            {"amount", &rules->amount}, {"price", &rules->price}, {"cost", &rules->cost}};
        for (const auto& [kind, bounds] : kinds) {
            EXPECT_EQ(bounds->min.set, of::has_limit(record, kind, "min")) << kind;
            EXPECT_EQ(bounds->max.set, of::has_limit(record, kind, "max")) << kind;
            EXPECT_EQ(bounds->min.value, of::limit(record, kind, "min")) << kind;
            EXPECT_EQ(bounds->max.value, of::limit(record, kind, "max")) << kind;
        }
        EXPECT_EQ(rules->round_price_up(0.123456789),
                  adapter->price_to_precision(pair, 0.123456789));
        EXPECT_EQ(rules->truncate_amount(12.3456789),
                  adapter->amount_to_precision(pair, 12.3456789));
    }
    EXPECT_FALSE(binance->market_rules("NOPE/USDT"));
    EXPECT_THROW(binance->amount_to_precision("NOPE/USDT", 1.0), std::exception);
}

// The rounding as it is specified, by decimal texts: the amount's shortest text cut to whole
// steps, and the raised price written with ten places and read back.
double text_truncate(double amount, double precision, client::PrecisionMode mode) {
    return *read_double(client::decimal_to_precision(amount, precision, mode));
}

double text_round_up(double price, double precision, client::PrecisionMode mode) {
    if (precision == 0.0) {
        return price;
    }
    if (mode == client::PrecisionMode::kTickSize) {
        double m = std::fmod(price, precision);
        if (m != 0.0 && ((m < 0.0) != (precision < 0.0))) {
            m += precision;
        }
        if (m == 0.0) {
            return price;
        }
        std::array<char, 400> buf{};
        const auto out = std::to_chars(buf.data(), buf.data() + buf.size(), price - m + precision,
                                       std::chars_format::fixed, 10);
        return *read_double(std::string(buf.data(), out.ptr));
    }
    double scale = 1.0;
    for (int i = 0; i < static_cast<int>(precision); ++i) {
        scale *= 10.0;
    }
    return std::ceil(price * scale) / scale;
}

bool same_double(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b) ||
           (std::isnan(a) && std::isnan(b));
}

// Values around whole multiples of the step (a few ulps either way, where the cut turns), the
// multiples themselves, halves of ten-place units (ties of the price's rounding) and values
// spread over many scales, negative ones and the odd ones among them.
std::vector<double> values_near(double step, std::mt19937_64& random) {
    std::vector<double> out = {0.0,
                               -0.0,
                               std::numeric_limits<double>::denorm_min(),
                               1e-300,
                               1e300,
                               std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::quiet_NaN(),
                               0.1 + 0.2,
                               1.1,
                               0.07,
                               399999.99999,
                               400000.00001,
                               123456789.123};
    std::uniform_int_distribution<std::int64_t> count(0, 2'000'000);
    std::uniform_real_distribution<double> exponent(-9.0, 9.0);
    for (int i = 0; i < 12; ++i) {
        const double k = static_cast<double>(count(random) >> (i % 20));
        double v = k * step;
        for (int j = 0; j < 3; ++j) {
            v = std::nextafter(v, 0.0);
        }
        for (int j = 0; j < 7; ++j) {
            out.push_back(v);
            out.push_back(-v);
            v = std::nextafter(v, std::numeric_limits<double>::infinity());
        }
        out.push_back(std::pow(10.0, exponent(random)));
        // Ten-place ties: odd multiples of 2^-11.
        out.push_back(static_cast<double>(2 * (count(random) >> (i % 16)) + 1) / 2048.0);
    }
    // Amounts as a ladder makes them: grown by a martingale from a cut amount.
    double a = step * 17;
    for (int i = 0; i < 25; ++i) {
        a = text_truncate(a + a * 7.5 / 100, step, client::PrecisionMode::kTickSize);
        out.push_back(a);
        out.push_back(a + a * 0.1 / 100);
    }
    return out;
}

TEST(MarketRulesTest, RoundingGivesWhatTheDecimalTextsGive) {
    using client::PrecisionMode;
    std::mt19937_64 random(20240611);
    const double ticks[] = {1,      0.1,  0.01,       0.001,      1e-5,    1e-8,      0.5,   0.25,
                            0.0025, 5,    10,         1200,       0.3,     0.1 + 0.2, 1e-12, 1e-20,
                            7e-9,   0.05, 1.0 / 2048, 1.0 / 4096, 123.456, 1e14,      -0.01, 0.0};
    const double places[] = {0, 1, 2, 3, 5, 8, 10, 15, 16, 22, 23, -1, -2, 2.4, 2.6};
    std::size_t checked = 0;
    const auto check = [&](double precision, PrecisionMode mode) {
        const MarketRules rules{Record(precision), Record(precision), mode};
        for (const double v :
             values_near(mode == PrecisionMode::kTickSize ? std::fabs(precision) : 0.001, random)) {
            const double amount = rules.truncate_amount(v);
            const double expected_amount = text_truncate(v, precision, mode);
            ASSERT_TRUE(same_double(amount, expected_amount))
                << "amount " << shortest_double(v) << " precision " << shortest_double(precision)
                << ": " << shortest_double(amount) << " instead of "
                << shortest_double(expected_amount);
            const double price = rules.round_price_up(v);
            const double expected_price = text_round_up(v, precision, mode);
            ASSERT_TRUE(same_double(price, expected_price))
                << "price " << shortest_double(v) << " precision " << shortest_double(precision)
                << ": " << shortest_double(price) << " instead of "
                << shortest_double(expected_price);
            checked += 2;
        }
    };
    for (const double tick : ticks) {
        check(tick, PrecisionMode::kTickSize);
    }
    for (const double count : places) {
        check(count, PrecisionMode::kDecimalPlaces);
    }
    EXPECT_GT(checked, 10'000u);
    // No precision: both leave the value as it is.
    const MarketRules none{Record(), Record(), PrecisionMode::kTickSize};
    EXPECT_EQ(none.truncate_amount(1.23456), 1.23456);
    EXPECT_EQ(none.round_price_up(1.23456), 1.23456);
}

// clang-format off
const std::vector<Expected> kExpected = {
    {"binance BTC/USDT long defaults",
     {
         "start 65432.1 limit 1000 cost 973.5088056 amount 0.01737 error ''",
         "1 65366.67 0.00052 33.9906684 33.9906684 0.16995334199999998 65693.51",
         "2 64974.47 0.00061 39.6344267 73.6250951 0.36812547549999997 65480.73",
         "3 64324.73 0.00071 45.6705583 119.29565339999999 0.596478267 65158.77",
         "4 63424.19 0.00083 52.6420777 171.9377311 0.8596886555000001 64718.14",
         "5 62282.56 0.00097 60.4140832 232.3518143 1.1617590715 64152.09",
         "6 60912.35 0.00114 69.440079 301.79189329999997 1.5089594665 63452.07",
         "7 59328.63 0.00134 79.50036419999999 381.29225749999995 1.9064612874999998 62614.17",
         "8 57548.78 0.00158 90.9270724 472.21932989999993 2.3610966495 61633.83",
         "9 55592.13 0.00186 103.4013618 575.6206917 2.8781034584999996 60512.43",
         "10 53479.63 0.00219 117.1203897 692.7410814 3.463705407 59251.48",
         "11 51233.49 0.00258 132.18240419999998 824.9234855999999 4.124617428 57854.02",
         "12 48876.75 0.00304 148.58532 973.5088056 4.867544028 56325.64",
     }},
    {"binance BTC/USDT long worked",
     {
         "start 65432.1 limit 1000 cost 751.0294032 amount 0.0125 error ''",
         "1 64777.78 0.00154 99.7577812 99.7577812 0.997577812 65425.56",
         "2 62834.45 0.00231 145.1475795 244.90536070000002 2.449053607 64247.9",
         "3 60321.08 0.00346 208.7109368 453.61629750000003 4.536162975 62674.76",
         "4 57305.03 0.00519 297.4131057 751.0294032 7.510294032000001 60683.18",
     }},
    {"binance BTC/USDT long martingale",
     {
         "start 65432.1 limit 1000 cost 293.55629600000003 amount 0.00459 error ''",
         "1 65104.94 0.00015 9.765741 9.765741 0.19531482 66407.04",
         "2 64453.9 0.00074 47.695886 57.461627 1.14923254 65854.9",
         "3 63809.37 0.0037 236.094669 293.55629600000003 5.871125920000001 65234.74",
     }},
    {"binance BTC/USDT long tiny",
     {
         "start 65432.1 limit 1000 cost 936.2522931999999 amount 0.0165 error ''",
         "1 65301.24 9e-05 5.8771116 5.8771116 0.029385558 65627.75",
         "2 64909.44 0.00011 7.140038400000001 13.01715 0.06508575 65411.18",
         "3 64455.08 0.00014 9.0237112 22.040861200000002 0.11020430600000002 65150.2",
         "4 63939.44 0.00018 11.509099200000001 33.5499604 0.167749802 64841.76",
         "5 63363.99 0.00023 14.5737177 48.12367810000001 0.24061839050000003 64485.73",
         "6 62730.36 0.00029 18.1918044 66.3154825 0.3315774125 64083.72",
         "7 62040.33 0.00037 22.9549221 89.2704046 0.44635202300000004 63628.91",
         "8 61295.85 0.00048 29.422008 118.69241260000001 0.593462063 63114.22",
         "9 60499.01 0.00062 37.5093862 156.2017988 0.781008994 62542.96",
         "10 59652.03 8e-04 47.721624 203.9234228 1.0196171139999999 61916.33",
         "11 58757.25 0.00104 61.10753999999999 265.0309628 1.325154814 61231.3",
         "12 57817.14 0.00135 78.053139 343.0841018 1.7154205089999999 60491.15",
         "13 56834.25 0.00175 99.4599375 442.5440393 2.2127201965 59698.9",
         "14 55811.24 0.00227 126.6915148 569.2355541 2.8461777704999998 58856.15",
         "15 54750.83 0.00295 161.5149485 730.7505025999999 3.6537525129999993 57964.03",
         "16 53655.82 0.00383 205.5017906 936.2522931999999 4.681261466 57026.28",
     }},
    {"binance BTC/USDT long wide",
     {
         "start 65432.1 limit 1000 cost 295.55432840000003 amount 0.013080000000000001 error ''",
         "1 45802.48 0.00436 199.6988128 199.6988128 5.990964384 47176.56",
         "2 18321 0.00436 79.87956 279.5783728 8.387351184 33023.6",
         "3 3664.21 0.00436 15.9759556 295.55432840000003 8.866629852 23273.78",
     }},
    {"binance BTC/USDT short defaults",
     {
         "start 65432.1 limit 0.05 cost 3626.3027358 amount 0.04857 error ''",
         "1 65497.54 0.0017 111.345818 111.345818 8.5e-06 65171.69",
         "2 65890.53 0.002 131.78106 243.12687799999998 1.8500000000000002e-05 65383.06",
         "3 66549.44 0.00236 157.0566784 400.1835564 3.03e-05 65708.35",
         "4 67481.14 0.00278 187.59756919999998 587.7811256 4.4200000000000004e-05 66160.28",
         "5 68695.81 0.00328 225.3222568 813.1033824 6.06e-05 66753.97",
         "6 70207.12 0.00387 271.7015544 1084.8049368 7.995e-05 67505.19",
         "7 72032.51 0.00456 328.4682456 1413.2731824 0.00010274999999999999 68430.27",
         "8 74193.49 0.00538 399.16097620000005 1812.4341586 0.00012964999999999998 69549.45",
         "9 76716.07 0.00634 486.3798838000001 2298.8140424000003 0.00016135 70882.47",
         "10 79631.29 0.00748 595.6420492 2894.4560916 0.00019875 72454.24",
         "11 82975.81 0.00882 731.8466441999999 3626.3027358 0.00024285000000000002 74289.93",
     }},
    {"binance BTC/USDT short worked",
     {
         "start 65432.1 limit 0.05 cost 2891.3281743 amount 0.04062 error ''",
         "1 66086.43 0.005 330.43215 330.43215 5e-05 65432.11",
         "2 68069.03 0.0075 510.517725 840.949875 0.000125 66609.9",
         "3 70791.8 0.01125 796.40775 1637.357625 0.0002375 68258.79",
         "4 74331.39 0.01687 1253.9705493 2891.3281743 0.0004062 70475.17",
     }},
    {"binance BTC/USDT short martingale",
     {
         "start 65432.1 limit 0.05 cost 1037.43481 amount 0.0155 error ''",
         "1 65759.27 5e-04 32.879635 32.879635 1e-05 64469.88",
         "2 66416.87 0.0025 166.042175 198.92181 6e-05 65007.13",
         "3 67081.04 0.0125 838.5129999999999 1037.43481 0.00031 65618.91",
     }},
    {"binance BTC/USDT short tiny",
     {
         "start 65432.1 limit 0.05 cost 3286.539533 amount 0.041179999999999994 error ''",
         "1 65562.97 1e-04 6.556297000000001 6.556297000000001 5e-07 65236.79",
         "2 65956.35 0.00013 8.5743255 15.130622500000001 1.15e-06 65458.03",
         "3 66418.05 0.00016 10.626888000000001 25.757510500000002 1.9500000000000004e-06 65716.32",
         "4 66949.4 2e-04 13.38988 39.1473905 2.95e-06 66021.41",
         "5 67551.95 0.00026 17.563506999999998 56.7108975 4.25e-06 66386.77",
         "6 68227.47 0.00033 22.5150651 79.2259626 5.9e-06 66806.62",
         "7 68977.98 0.00042 28.9707516 108.1967142 8e-06 67286.52",
         "8 69805.72 0.00054 37.6950888 145.891803 1.07e-05 67834.57",
         "9 70713.2 7e-04 49.49924 195.39104300000002 1.42e-05 68457.38",
         "10 71703.19 0.00091 65.24990290000001 260.6409459 1.875e-05 69158.46",
         "11 72778.74 0.00118 85.87891320000001 346.5198591 2.4650000000000003e-05 69938.32",
         "12 73943.2 0.00153 113.13309599999998 459.6529551 3.23e-05 70799.71",
         "13 75200.24 0.00198 148.8964752 608.5494303 4.2199999999999996e-05 71744.3",
         "14 76553.85 0.00257 196.7433945 805.2928248000001 5.5049999999999996e-05 72778.06",
         "15 78008.38 0.00334 260.5479892 1065.8408140000001 7.175e-05 73905.1",
         "16 79568.55 0.00434 345.327507 1411.168321 9.345e-05 75128.29",
         "17 81239.49 0.00564 458.1907236 1869.3590446 0.00012164999999999999 76451.25",
         "18 83026.76 0.00733 608.5861507999999 2477.9451954 0.00015829999999999997 77877.99",
         "19 84936.38 0.00952 808.5943376000001 3286.539533 0.00020589999999999996 79412.06",
     }},
    {"binance BTC/USDT short wide",
     {
         "start 65432.1 limit 0.05 cost 9560.9388 amount 0.04 error ''",
         "1 85061.73 0.01 850.6173 850.6173 3e-04 82584.21",
         "2 136098.77 0.01 1360.9877 2211.605 6e-04 107359.47",
         "3 244977.79 0.01 2449.7779 4661.3829000000005 9e-04 150853.82",
         "4 489955.59 0.01 4899.5559 9560.9388 0.0012 232061.63",
     }},
    {"binance SAT/USDT long defaults",
     {
         "start 1.234e-05 limit 300 cost 258.86978697 amount 23787657 error ''",
         "1 1.233e-05 827250 10.1999925 10.1999925 0.0509999625 1.24e-05",
         "2 1.226e-05 976155 11.9676603 22.1676528 0.11083826399999999 1.236e-05",
         "3 1.214e-05 1151862 13.983604680000001 36.15125748 0.1807562874 1.23e-05",
         "4 1.198e-05 1359197 16.28318006 52.43443754 0.2621721877 1.222e-05",
         "5 1.177e-05 1603852 18.87733804 71.31177558 0.3565588779 1.211e-05",
         "6 1.152e-05 1892545 21.8021184 93.11389398 0.4655694699 1.199e-05",
         "7 1.123e-05 2233203 25.078869689999998 118.19276367 0.59096381835 1.183e-05",
         "8 1.09e-05 2635179 28.723451100000002 146.91621477 0.73458107385 1.165e-05",
         "9 1.053e-05 3109511 32.743150830000005 179.6593656 0.898296828 1.144e-05",
         "10 1.013e-05 3669222 37.16921886 216.82858446 1.0841429223 1.12e-05",
         "11 9.71e-06 4329681 42.04120251 258.86978697 1.2943489348500001 1.094e-05",
     }},
    {"binance SAT/USDT long worked",
     {
         "start 1.234e-05 limit 300 cost 226.32251947999998 amount 19946799 error ''",
         "1 1.222e-05 2454991 29.99999002 29.99999002 0.2999999002 1.235e-05",
         "2 1.186e-05 3682486 43.67428396 73.67427398 0.7367427397999999 1.213e-05",
         "3 1.139e-05 5523729 62.915273309999996 136.58954728999998 1.3658954729 1.184e-05",
         "4 1.083e-05 8285593 89.73297219 226.32251947999998 2.2632251948 1.146e-05",
     }},
    {"binance SAT/USDT long martingale",
     {
         "start 1.234e-05 limit 300 cost 91.38736992 amount 7573269 error ''",
         "1 1.228e-05 244299 2.9999917199999997 2.9999917199999997 0.05999983439999999 1.253e-05",
         "2 1.216e-05 1221495 14.853379200000001 17.85337092 0.3570674184 1.243e-05",
         "3 1.204e-05 6107475 73.533999 91.38736992 1.8277473984 1.231e-05",
     }},
    {"binance SAT/USDT long tiny",
     {
         "start 1.234e-05 limit 300 cost 234.48042771 amount 21811403 error ''",
         "1 1.232e-05 99837 1.22999184 1.22999184 0.0061499592 1.239e-05",
         "2 1.225e-05 129788 1.5899029999999998 2.81989484 0.0140994742 1.235e-05",
         "3 1.217e-05 168724 2.0533710800000002 4.87326592 0.0243663296 1.23e-05",
         "4 1.208e-05 219341 2.6496392799999997 7.522905199999999 0.037614525999999995 1.224e-05",
         "5 1.198e-05 285143 3.41601314 10.938918339999999 0.054694591699999996 1.218e-05",
         "6 1.187e-05 370685 4.40003095 15.338949289999999 0.07669474644999999 1.211e-05",
         "7 1.174e-05 481890 5.6573886 20.99633789 0.10498168945 1.203e-05",
         "8 1.16e-05 626457 7.2669012 28.26323909 0.14131619545 1.193e-05",
         "9 1.145e-05 814394 9.3248113 37.58805039 0.18794025195 1.182e-05",
         "10 1.129e-05 1058712 11.95285848 49.540908869999996 0.24770454434999997 1.171e-05",
         "11 1.113e-05 1376325 15.31849725 64.85940611999999 0.3242970305999999 1.158e-05",
         "12 1.096e-05 1789222 19.60987312 84.46927923999999 0.4223463962 1.145e-05",
         "13 1.078e-05 2325988 25.07415064 109.54342987999999 0.5477171493999999 1.13e-05",
         "14 1.059e-05 3023784 32.02187256 141.56530243999998 0.7078265121999999 1.115e-05",
         "15 1.039e-05 3930919 40.84224841 182.40755084999998 0.9120377542499999 1.098e-05",
         "16 1.019e-05 5110194 52.07287686 234.48042771 1.1724021385499999 1.081e-05",
     }},
    {"binance SAT/USDT long wide",
     {
         "start 1.234e-05 limit 300 cost 88.88888320000001 amount 20833332 error ''",
         "1 8.64e-06 6944444 59.99999616 59.99999616 1.7999998848 8.9e-06",
         "2 3.46e-06 6944444 24.027776239999998 84.0277724 2.520833172 6.24e-06",
         "3 7e-07 6944444 4.8611108 88.88888320000001 2.6666664960000004 4.4e-06",
     }},
    {"binance SAT/USDT short defaults",
     {
         "start 1.234e-05 limit 2e+07 cost 276.13476701 amount 19553466 error ''",
         "1 1.236e-05 680000 8.4048 8.4048 3400 1.23e-05",
         "2 1.244e-05 802400 9.981855999999999 18.386656 7412 1.235e-05",
         "3 1.257e-05 946832 11.90167824 30.288334239999998 12146.16 1.241e-05",
         "4 1.275e-05 1117261 14.24507775 44.53341199 17732.465 1.25e-05",
         "5 1.298e-05 1318367 17.11240366 61.645815649999996 24324.3 1.261e-05",
         "6 1.327e-05 1555673 20.64378071 82.28959635999999 32102.665 1.276e-05",
         "7 1.362e-05 1835694 25.00215228 107.29174864 41281.135 1.294e-05",
         "8 1.403e-05 2166118 30.390635539999998 137.68238417999999 52111.725 1.315e-05",
         "9 1.451e-05 2556019 37.08783569 174.77021986999998 64891.82 1.34e-05",
         "10 1.507e-05 3016102 45.45265714 220.22287701 79972.33 1.371e-05",
         "11 1.571e-05 3559000 55.91189 276.13476701 97767.33 1.406e-05",
     }},
    {"binance SAT/USDT short worked",
     {
         "start 1.234e-05 limit 2e+07 cost 218.425 amount 16250000 error ''",
         "1 1.247e-05 2e+06 24.939999999999998 24.939999999999998 20000 1.235e-05",
         "2 1.285e-05 3e+06 38.550000000000004 63.49 50000 1.258e-05",
         "3 1.337e-05 4500000 60.165000000000006 123.655 95000 1.289e-05",
         "4 1.404e-05 6750000 94.77 218.425 162500 1.331e-05",
     }},
    {"binance SAT/USDT short martingale",
     {
         "start 1.234e-05 limit 2e+07 cost 78.37160814 amount 6199969 error ''",
         "1 1.241e-05 199999 2.48198759 2.48198759 3999.98 1.217e-05",
         "2 1.254e-05 999995 12.5399373 15.021924890000001 23999.88 1.228e-05",
         "3 1.267e-05 4999975 63.349683250000005 78.37160814 123999.38 1.24e-05",
     }},
    {"binance SAT/USDT short tiny",
     {
         "start 1.234e-05 limit 2e+07 cost 256.6623486 amount 17914675 error ''",
         "1 1.237e-05 82000 1.01434 1.01434 410 1.231e-05",
         "2 1.245e-05 106600 1.32717 2.34151 943 1.236e-05",
         "3 1.254e-05 138580 1.7377932 4.0793032 1635.9 1.241e-05",
         "4 1.265e-05 180154 2.2789481 6.3582513 2536.67 1.248e-05",
         "5 1.277e-05 234200 2.990734 9.348985299999999 3707.67 1.255e-05",
         "6 1.29e-05 304460 3.927534 13.276519299999999 5229.97 1.263e-05",
         "7 1.305e-05 395798 5.1651639000000005 18.4416832 7208.96 1.273e-05",
         "8 1.321e-05 514537 6.7970337700000005 25.23871697 9781.645 1.284e-05",
         "9 1.339e-05 668898 8.95654422 34.19526119 13126.135 1.297e-05",
         "10 1.358e-05 869567 11.80871986 46.00398104999999 17473.97 1.31e-05",
         "11 1.379e-05 1130437 15.58872623 61.59270727999999 23126.155 1.326e-05",
         "12 1.402e-05 1469568 20.60334336 82.19605064 30473.995 1.342e-05",
         "13 1.426e-05 1910438 27.24284588 109.43889652 40026.185 1.361e-05",
         "14 1.452e-05 2483569 36.06142188 145.5003184 52444.03 1.381e-05",
         "15 1.48e-05 3228639 47.7838572 193.2841756 68587.225 1.403e-05",
         "16 1.51e-05 4197230 63.378173 256.6623486 89573.375 1.426e-05",
     }},
    {"binance SAT/USDT short wide",
     {
         "start 1.234e-05 limit 2e+07 cost 721.72 amount 1.6e+07 error ''",
         "1 1.605e-05 4e+06 64.2 64.2 120000 1.559e-05",
         "2 2.568e-05 4e+06 102.72 166.92000000000002 240000 2.026e-05",
         "3 4.623e-05 4e+06 184.92000000000002 351.84000000000003 360000 2.847e-05",
         "4 9.247e-05 4e+06 369.88 721.72 480000 4.38e-05",
     }},
    {"binance ETH/BTC long defaults",
     {
         "start 0.05123 limit 0.5 cost 0.4297754443 amount 9.544 error ''",
         "1 0.051179 0.3321 0.0169965459 0.0169965459 8.49827295e-05 0.051435",
         "2 0.050872 0.3918 0.0199316496 0.0369281955 0.0001846409775 0.051268",
         "3 0.050364 0.4623 0.023283277199999997 0.06021147269999999 0.00030105736349999993 0.051014",
         "4 0.049659 0.5455 0.0270889845 0.08730045719999999 0.00043650228599999996 0.050666",
         "5 0.048766 0.6436 0.031385797599999994 0.11868625479999997 0.0005934312739999998 0.050217",
         "6 0.047694 0.7594 0.0362188236 0.15490507839999998 0.0007745253919999999 0.049664",
         "7 0.046454 0.896 0.041622784 0.19652786239999998 0.0009826393119999998 0.049002",
         "8 0.045061 1.0572 0.047638489199999995 0.24416635159999997 0.001220831758 0.04823",
         "9 0.043529 1.2474 0.0542980746 0.29846442619999997 0.0014923221309999998 0.047347",
         "10 0.041875 1.4719 0.061635812500000005 0.36010023869999996 0.0018005011934999998 0.046355",
         "11 0.040117 1.7368 0.0696752056 0.4297754443 0.0021488772214999998 0.045257",
     }},
    {"binance ETH/BTC long worked",
     {
         "start 0.05123 limit 0.5 cost 0.37678071129999996 amount 8.0095 error ''",
         "1 0.050718 0.9858 0.0499978044 0.0499978044 0.000499978044 0.051226",
         "2 0.049197 1.4787 0.07274760389999999 0.12274540829999998 0.0012274540829999999 0.050304",
         "3 0.04723 2.218 0.10475614 0.22750154829999997 0.002275015483 0.049072",
         "4 0.044869 3.327 0.149279163 0.37678071129999996 0.0037678071129999997 0.047513",
     }},
    {"binance ETH/BTC long martingale",
     {
         "start 0.05123 limit 0.5 cost 0.152127752 amount 3.0380000000000003 error ''",
         "1 0.050974 0.098 0.004995452 0.004995452 9.990904e-05 0.051994",
         "2 0.050465 0.49 0.024727850000000003 0.029723302000000004 0.00059446604 0.051561",
         "3 0.049961 2.45 0.12240445000000001 0.152127752 0.00304255504 0.051077",
     }},
    {"binance ETH/BTC long tiny",
     {
         "start 0.05123 limit 0.5 cost 0.4422031143 amount 11.221900000000002 error ''",
         "1 0.051128 0.0107 0.0005470696 0.0005470696 2.735348e-06 0.051384",
         "2 0.050822 0.0139 0.0007064258 0.0012534954 6.267477e-06 0.05121",
         "3 0.050467 0.018 0.000908406 0.0021619014 1.0809507e-05 0.051003",
         "4 0.050064 0.0233 0.0011664912 0.0033283926 1.6641963e-05 0.05076",
         "5 0.049614 0.0302 0.0014983428 0.0048267354000000005 2.4133677000000003e-05 0.050478",
         "6 0.049118 0.0392 0.0019254256 0.0067521610000000004 3.3760805000000004e-05 0.050155",
         "7 0.048578 0.0509 0.0024726202 0.0092247812 4.6123906000000004e-05 0.049791",
         "8 0.047996 0.0661 0.0031725356 0.0123973168 6.1986584e-05 0.049383",
         "9 0.047373 0.0859 0.0040693407 0.016466657500000002 8.233328750000002e-05 0.048933",
         "10 0.04671 0.1116 0.005212836 0.0216794935 0.0001083974675 0.04844",
         "11 0.04601 0.145 0.00667145 0.0283509435 0.0001417547175 0.047903",
         "12 0.045274 0.1885 0.008534149 0.0368850925 0.0001844254625 0.047325",
         "13 0.044505 0.245 0.010903725000000001 0.047788817500000004 0.00023894408750000002 0.046706",
         "14 0.043704 0.3185 0.013919724 0.061708541500000005 0.0003085427075 0.046048",
         "15 0.042874 0.414 0.017749836 0.07945837750000001 0.00039729188750000006 0.045352",
         "16 0.042017 0.5382 0.0226135494 0.10207192690000001 0.0005103596345 0.044621",
         "17 0.041135 0.6996 0.028778045999999998 0.1308499729 0.0006542498645 0.043856",
         "18 0.040231 0.9094 0.0365860714 0.1674360443 0.0008371802215000001 0.043059",
         "19 0.039306 1.1822 0.0464675532 0.2139035975 0.0010695179875 0.042233",
         "20 0.038363 1.5368 0.0589562584 0.2728598559 0.0013642992795 0.04138",
         "21 0.037404 1.9978 0.0747257112 0.3475855671 0.0017379278355 0.040503",
         "22 0.036432 2.5971 0.0946175472 0.4422031143 0.0022110155715 0.039603",
     }},
    {"binance ETH/BTC long wide",
     {
         "start 0.05123 limit 0.5 cost 0.148002426 amount 8.3655 error ''",
         "1 0.035861 2.7885 0.09999839849999999 0.09999839849999999 0.002999951955 0.036937",
         "2 0.014345 2.7885 0.0400010325 0.13999943099999998 0.004199982929999999 0.025857",
         "3 0.00287 2.7885 0.008002995 0.148002426 0.004440072779999999 0.018223",
     }},
    {"binance ETH/BTC short defaults",
     {
         "start 0.05123 limit 10 cost 0.5714728821 amount 9.773900000000001 error ''",
         "1 0.051282 0.34 0.01743588 0.01743588 0.0017000000000000001 0.051027",
         "2 0.05159 0.4012 0.020697907999999998 0.038133788 0.0037060000000000005 0.051193",
         "3 0.052106 0.4734 0.0246669804 0.0628007684 0.006073 0.051448",
         "4 0.052836 0.5586 0.0295141896 0.092314958 0.008866 0.051803",
         "5 0.053788 0.6591 0.0354516708 0.1277666288 0.0121615 0.052268",
         "6 0.054972 0.7777 0.042751724399999996 0.1705183532 0.01605 0.052857",
         "7 0.056402 0.9176 0.0517544752 0.2222728284 0.020638 0.053583",
         "8 0.058095 1.0827 0.0628994565 0.2851722849 0.026051500000000002 0.054461",
         "9 0.060071 1.2775 0.07674070250000001 0.3619129874 0.032439 0.055507",
         "10 0.062354 1.5074 0.0939924196 0.455905407 0.039976000000000005 0.056739",
         "11 0.064973 1.7787 0.1155674751 0.5714728821 0.0488695 0.058179",
     }},
    {"binance ETH/BTC short worked",
     {
         "start 0.05123 limit 10 cost 0.452825 amount 8.125 error ''",
         "1 0.051743 1 0.051743 0.051743 0.01 0.051231",
         "2 0.053296 1.5 0.079944 0.131687 0.025 0.052154",
         "3 0.055428 2.25 0.12471299999999999 0.25639999999999996 0.0475 0.053445",
         "4 0.0582 3.375 0.19642500000000002 0.452825 0.08125 0.055181",
     }},
    {"binance ETH/BTC short martingale",
     {
         "start 0.05123 limit 10 cost 0.1624572 amount 3.1 error ''",
         "1 0.051487 0.1 0.0051487 0.0051487 0.002 0.050478",
         "2 0.052002 0.5 0.026001 0.0311497 0.012 0.050899",
         "3 0.052523 2.5 0.1313075 0.1624572 0.062 0.051378",
     }},
    {"binance ETH/BTC short tiny",
     {
         "start 0.05123 limit 10 cost 0.5771663927 amount 8.8511 error ''",
         "1 0.051333 0.011 0.000564663 0.000564663 5.4999999999999995e-05 0.051078",
         "2 0.051641 0.0142 0.0007333022 0.0012979652 0.000126 0.051251",
         "3 0.052003 0.0184 0.0009568552 0.0022548204 0.00021799999999999999 0.051459",
         "4 0.05242 0.0239 0.001252838 0.0035076584 0.0003375 0.051707",
         "5 0.052892 0.031 0.0016396520000000001 0.0051473104000000006 0.0004925 0.051997",
         "6 0.053421 0.0403 0.0021528663000000003 0.007300176700000001 0.0006940000000000001 0.052334",
         "7 0.054009 0.0523 0.0028246707 0.010124847400000001 0.0009555 0.052719",
         "8 0.054658 0.0679 0.0037112781999999998 0.0138361256 0.0012950000000000001 0.053156",
         "9 0.055369 0.0882 0.0048835458 0.0187196714 0.0017360000000000001 0.053648",
         "10 0.056145 0.1146 0.006434217 0.025153888399999998 0.002309 0.054199",
         "11 0.056988 0.1489 0.0084855132 0.03363940159999999 0.0030535000000000002 0.05481",
         "12 0.0579 0.1935 0.01120365 0.044843051599999996 0.004021 0.055484",
         "13 0.058885 0.2515 0.0148095775 0.05965262909999999 0.0052785 0.056225",
         "14 0.059945 0.3269 0.019596020500000002 0.0792486496 0.006913 0.057034",
         "15 0.061084 0.4249 0.0259545916 0.10520324119999999 0.0090375 0.057915",
         "16 0.062306 0.5523 0.0344116038 0.139614845 0.011798999999999999 0.05887",
         "17 0.063615 0.7179 0.0456692085 0.1852840535 0.015388500000000001 0.059903",
         "18 0.065015 0.9332 0.060671998000000005 0.2459560515 0.020054500000000003 0.061017",
         "19 0.066511 1.2131 0.0806844941 0.3266405456 0.02612 0.062216",
         "20 0.068108 1.577 0.107406316 0.4340468616 0.034005 0.063504",
         "21 0.069811 2.0501 0.1431195311 0.5771663927 0.0442555 0.064885",
     }},
    {"binance ETH/BTC short wide",
     {
         "start 0.05123 limit 10 cost 1.49716 amount 8 error ''",
         "1 0.066599 2 0.133198 0.133198 0.06 0.06466",
         "2 0.106559 2 0.213118 0.346316 0.12 0.084058",
         "3 0.191807 2 0.383614 0.72993 0.18 0.118112",
         "4 0.383615 2 0.76723 1.49716 0.24 0.181695",
     }},
    {"binance XRP/USDT long defaults",
     {
         "start 0.6173 limit 400 cost 397.003 amount 806.5 error ''",
         "1 0.6175 22 13.585 13.585 0.067925 0.6225",
         "2 0.615 25.9 15.9285 29.5135 0.1475675 0.62",
         "3 0.61 30.5 18.605 48.1185 0.2405925 0.6175",
         "4 0.6025 35.9 21.62975 69.74825 0.34874125 0.615",
         "5 0.5925 42.3 25.06275 94.811 0.47405500000000006 0.61",
         "6 0.58 49.9 28.941999999999997 123.753 0.618765 0.6025",
         "7 0.565 50 28.249999999999996 152.003 0.7600149999999999 0.5975",
         "8 0.55 50 27.500000000000004 179.503 0.897515 0.59",
         "9 0.5325 50 26.625 206.128 1.03064 0.5825",
         "10 0.5125 50 25.624999999999996 231.753 1.1587649999999998 0.575",
         "11 0.4925 50 24.625 256.378 1.28189 0.565",
         "12 0.47 50 23.5 279.878 1.39939 0.5575",
         "13 0.4475 50 22.375 302.253 1.5112649999999999 0.5475",
         "14 0.425 50 21.25 323.503 1.617515 0.5375",
         "15 0.4025 50 20.125 343.628 1.71814 0.5275",
         "16 0.38 50 19 362.628 1.81314 0.5175",
         "17 0.355 50 17.75 380.378 1.9018899999999999 0.5075",
         "18 0.3325 50 16.625 397.003 1.985015 0.495",
     }},
    {"binance XRP/USDT long worked",
     {
         "start 0.6173 limit 400 cost 280.125 amount 650 error ''",
         "1 0.6125 50 30.625000000000004 30.625000000000004 0.30625 0.62",
         "2 0.595 50 29.75 60.375 0.60375 0.61",
         "3 0.5725 50 28.625 89 0.89 0.6",
         "4 0.545 50 27.250000000000004 116.25 1.1625 0.5875",
         "5 0.5125 50 25.624999999999996 141.875 1.41875 0.575",
         "6 0.4775 50 23.875 165.75 1.6575 0.56",
         "7 0.44 50 22 187.75 1.8775 0.5425",
         "8 0.4025 50 20.125 207.875 2.07875 0.525",
         "9 0.3625 50 18.125 226 2.26 0.5075",
         "10 0.325 50 16.25 242.25 2.4225 0.49",
         "11 0.2875 50 14.374999999999998 256.625 2.56625 0.4725",
         "12 0.2525 50 12.625 269.25 2.6925 0.455",
         "13 0.2175 50 10.875 280.125 2.80125 0.4375",
     }},
    {"binance XRP/USDT long martingale",
     {
         "start 0.6173 limit 400 cost 387.3935 amount 666.9 error ''",
         "1 0.615 16.9 10.3935 10.3935 0.20787 0.6275",
         "2 0.61 50 30.5 40.8935 0.8178700000000001 0.625",
         "3 0.605 50 30.25 71.1435 1.42287 0.6225",
         "4 0.6 50 30 101.1435 2.02287 0.62",
         "5 0.595 50 29.75 130.89350000000002 2.6178700000000004 0.6175",
         "6 0.59 50 29.5 160.39350000000002 3.20787 0.615",
         "7 0.585 50 29.25 189.64350000000002 3.79287 0.6125",
         "8 0.58 50 28.999999999999996 218.64350000000002 4.372870000000001 0.61",
         "9 0.575 50 28.749999999999996 247.39350000000002 4.94787 0.6075",
         "10 0.57 50 28.499999999999996 275.8935 5.51787 0.605",
         "11 0.565 50 28.249999999999996 304.1435 6.082870000000001 0.6025",
         "12 0.56 50 28.000000000000004 332.1435 6.64287 0.6",
         "13 0.555 50 27.750000000000004 359.8935 7.19787 0.5975",
         "14 0.55 50 27.500000000000004 387.3935 7.747870000000001 0.595",
     }},
    {"binance XRP/USDT long tiny",
     {
         "start 0.6173 limit 400 cost 374.18875 amount 645.9 error ''",
         "1 0.6175 16.2 10.0035 10.0035 0.050017500000000006 0.6225",
         "2 0.615 21 12.915 22.9185 0.11459250000000001 0.62",
         "3 0.6125 27.3 16.72125 39.63975000000001 0.19819875000000003 0.62",
         "4 0.61 35.4 21.593999999999998 61.23375 0.30616875 0.6175",
         "5 0.605 46 27.83 89.06375 0.44531875 0.615",
         "6 0.6 50 30 119.06375 0.59531875 0.6125",
         "7 0.595 50 29.75 148.81375 0.74406875 0.61",
         "8 0.59 50 29.5 178.31375 0.89156875 0.6075",
         "9 0.5825 50 29.125 207.43875 1.03719375 0.605",
         "10 0.575 50 28.749999999999996 236.18875 1.18094375 0.6",
         "11 0.5675 50 28.375 264.56375 1.3228187500000002 0.5975",
         "12 0.56 50 28.000000000000004 292.56375 1.46281875 0.595",
         "13 0.5525 50 27.625 320.18875 1.60094375 0.59",
         "14 0.545 50 27.250000000000004 347.43875 1.73719375 0.5875",
         "15 0.535 50 26.75 374.18875 1.8709437500000001 0.5825",
     }},
    {"binance XRP/USDT long wide",
     {
         "start 0.6173 limit 400 cost 21.625 amount 50 error 'Calculated rows < 2'",
     }},
    {"binance XRP/USDT short defaults",
     {
         "start 0.6173 limit 700 cost 507.31125 amount 669.6 error ''",
         "1 0.62 23.8 14.756 14.756 0.11900000000000001 0.6175",
         "2 0.625 28 17.5 32.256 0.259 0.62",
         "3 0.6325 33 20.8725 53.1285 0.424 0.625",
         "4 0.6425 38.9 24.993249999999996 78.12174999999999 0.6184999999999999 0.63",
         "5 0.655 45.9 30.0645 108.18624999999999 0.848 0.635",
         "6 0.67 50 33.5 141.68624999999997 1.0979999999999999 0.6425",
         "7 0.6875 50 34.375 176.06124999999997 1.348 0.65",
         "8 0.71 50 35.5 211.56124999999997 1.598 0.66",
         "9 0.735 50 36.75 248.31124999999997 1.848 0.67",
         "10 0.765 50 38.25 286.56125 2.0980000000000003 0.68",
         "11 0.7975 50 39.875 326.43625 2.3480000000000003 0.6925",
         "12 0.835 50 41.75 368.18625 2.5980000000000003 0.7075",
         "13 0.8775 50 43.875 412.06125 2.8480000000000003 0.72",
         "14 0.925 50 46.25 458.31125 3.0980000000000003 0.7375",
         "15 0.98 50 49 507.31125 3.3480000000000003 0.755",
     }},
    {"binance XRP/USDT short worked",
     {
         "start 0.6173 limit 700 cost 632.875 amount 650 error ''",
         "1 0.625 50 31.25 31.25 0.5 0.62",
         "2 0.645 50 32.25 63.5 1 0.63",
         "3 0.6725 50 33.625 97.125 1.5 0.6425",
         "4 0.7075 50 35.375 132.5 2 0.6575",
         "5 0.75 50 37.5 170 2.5 0.675",
         "6 0.8025 50 40.125 210.125 3 0.695",
         "7 0.8675 50 43.375 253.5 3.5 0.7175",
         "8 0.9475 50 47.375 300.875 4 0.745",
         "9 1.0425 50 52.125 353 4.5 0.7775",
         "10 1.1575 50 57.875 410.875 5 0.815",
         "11 1.2975 50 64.875 475.75 5.5 0.8575",
         "12 1.4675 50 73.375 549.125 6 0.9075",
         "13 1.675 50 83.75 632.875 6.5 0.965",
     }},
    {"binance XRP/USDT short martingale",
     {
         "start 0.6173 limit 700 cost 449.20799999999997 amount 666.8 error ''",
         "1 0.6225 16.8 10.458000000000002 10.458000000000002 0.336 0.6125",
         "2 0.63 50 31.5 41.958 1.3359999999999999 0.6175",
         "3 0.6375 50 31.874999999999996 73.833 2.336 0.62",
         "4 0.645 50 32.25 106.083 3.3360000000000003 0.625",
         "5 0.6525 50 32.625 138.708 4.336 0.6275",
         "6 0.66 50 33 171.708 5.336 0.6325",
         "7 0.6675 50 33.375 205.083 6.336 0.635",
         "8 0.675 50 33.75 238.833 7.336 0.64",
         "9 0.6825 50 34.125 272.95799999999997 8.336 0.6425",
         "10 0.69 50 34.5 307.45799999999997 9.336 0.6475",
         "11 0.6975 50 34.875 342.33299999999997 10.335999999999999 0.65",
         "12 0.705 50 35.25 377.58299999999997 11.335999999999999 0.655",
         "13 0.7125 50 35.625 413.20799999999997 12.335999999999999 0.6575",
         "14 0.72 50 36 449.20799999999997 13.335999999999999 0.6625",
     }},
    {"binance XRP/USDT short tiny",
     {
         "start 0.6173 limit 700 cost 445.90775 amount 651.3 error ''",
         "1 0.62 16.8 10.416 10.416 0.084 0.6175",
         "2 0.625 21.8 13.625 24.041 0.193 0.62",
         "3 0.63 28.3 17.829 41.870000000000005 0.3345 0.625",
         "4 0.6375 36.7 23.39625 65.26625 0.518 0.6275",
         "5 0.645 47.7 30.766500000000004 96.03275000000001 0.7565000000000001 0.6325",
         "6 0.6525 50 32.625 128.65775000000002 1.0065 0.6375",
         "7 0.66 50 33 161.65775000000002 1.2565 0.6425",
         "8 0.67 50 33.5 195.15775000000002 1.5065 0.645",
         "9 0.68 50 34 229.15775000000002 1.7565 0.65",
         "10 0.69 50 34.5 263.65775 2.0065 0.655",
         "11 0.7025 50 35.125 298.78275 2.2565 0.66",
         "12 0.715 50 35.75 334.53275 2.5065 0.665",
         "13 0.7275 50 36.375 370.90775 2.7565 0.67",
         "14 0.7425 50 37.125 408.03275 3.0065 0.6775",
         "15 0.7575 50 37.875 445.90775 3.2565 0.6825",
     }},
    {"binance XRP/USDT short wide",
     {
         "start 0.6173 limit 700 cost 5436622.25 amount 650 error ''",
         "1 0.8025 50 40.125 40.125 1.5 0.78",
         "2 1.285 50 64.25 104.375 3 1.015",
         "3 2.315 50 115.75 220.125 4.5 1.425",
         "4 4.63 50 231.5 451.625 6 2.1925",
         "5 10.1875 50 509.375 961 7.5 3.7325",
         "6 24.45 50 1222.5 2183.5 9 7.0675",
         "7 63.57 50 3178.5 5362 10.5 14.875",
         "8 177.9975 50 8899.875 14261.875 12 34.6175",
         "9 533.995 50 26699.75 40961.625 13.5 88.375",
         "10 1708.785 50 85439.25 126400.875 15 245.44",
         "11 5809.87 50 290493.5 416894.375 16.5 735.9125",
         "12 20915.5325 50 1045776.625 1462671 18 2366.7825",
         "13 79479.025 50 3973951.2499999995 5436622.25 19.5 8120.4225",
     }},
    {"binance DOGE/USDT long defaults",
     {
         "start 0.12345 limit 50 cost 49.0652 amount 476 error ''",
         "1 0.12333 13 1.6032899999999999 1.6032899999999999 0.00801645 0.12395",
         "2 0.1226 15 1.839 3.44229 0.01721145 0.12356",
         "3 0.12138 17 2.06346 5.50575 0.02752875 0.12297",
         "4 0.11969 20 2.3938 7.89955 0.03949775 0.12214",
         "5 0.11754 23 2.70342 10.60297 0.053014849999999995 0.1211",
         "6 0.11496 27 3.10392 13.70689 0.06853445 0.11979",
         "7 0.11198 31 3.47138 17.178269999999998 0.08589134999999999 0.11825",
         "8 0.10863 36 3.91068 21.088949999999997 0.10544474999999999 0.11646",
         "9 0.10494 42 4.4074800000000005 25.496429999999997 0.12748215 0.1144",
         "10 0.10096 49 4.947039999999999 30.443469999999998 0.15221735 0.11208",
         "11 0.09672 57 5.51304 35.956509999999994 0.17978254999999999 0.10951",
         "12 0.09228 67 6.18276 42.139269999999996 0.21069634999999998 0.10668",
         "13 0.08767 79 6.92593 49.0652 0.245326 0.1036",
     }},
    {"binance DOGE/USDT long worked",
     {
         "start 0.12345 limit 50 cost 36.84375 amount 325 error ''",
         "1 0.12222 40 4.8888 4.8888 0.048888 0.12345",
         "2 0.11856 60 7.1136 12.0024 0.12002399999999999 0.12123",
         "3 0.11382 90 10.2438 22.2462 0.22246200000000002 0.11826",
         "4 0.10813 135 14.59755 36.84375 0.3684375 0.1145",
     }},
    {"binance DOGE/USDT long martingale",
     {
         "start 0.12345 limit 50 cost 14.964760000000002 amount 124 error ''",
         "1 0.12284 4 0.49136 0.49136 0.009827200000000001 0.1253",
         "2 0.12162 20 2.4324000000000003 2.9237600000000006 0.05847520000000001 0.12426",
         "3 0.12041 100 12.041 14.964760000000002 0.29929520000000004 0.1231",
     }},
    {"binance DOGE/USDT long tiny",
     {
         "start 0.12345 limit 50 cost 0 amount 0 error 'Calculated rows < 2'",
     }},
    {"binance DOGE/USDT long wide",
     {
         "start 0.12345 limit 50 cost 14.7108 amount 460 error ''",
         "1 0.08642 115 9.9383 9.9383 0.298149 0.08902",
         "2 0.03457 115 3.9755499999999997 13.91385 0.41741550000000005 0.06231",
         "3 0.00692 115 0.7958 14.70965 0.44128950000000006 0.04392",
         "4 1e-05 115 0.0011500000000000002 14.7108 0.44132400000000005 0.03294",
     }},
    {"binance DOGE/USDT short defaults",
     {
         "start 0.12345 limit 900 cost 115.55789999999999 amount 821 error ''",
         "1 0.12358 30 3.7074 3.7074 0.15 0.12297",
         "2 0.12433 35 4.35155 8.05895 0.325 0.12337",
         "3 0.12558 41 5.1487799999999995 13.207729999999998 0.53 0.12399",
         "4 0.12734 48 6.11232 19.32005 0.77 0.12484",
         "5 0.12964 56 7.2598400000000005 26.57989 1.05 0.12595",
         "6 0.1325 66 8.745000000000001 35.324889999999996 1.38 0.12736",
         "7 0.13595 77 10.46815 45.79304 1.765 0.12908",
         "8 0.14003 90 12.602699999999999 58.395739999999996 2.215 0.13117",
         "9 0.1448 106 15.3488 73.74454 2.745 0.13366",
         "10 0.15031 125 18.78875 92.53329 3.37 0.13661",
         "11 0.15663 147 23.02461 115.55789999999999 4.105 0.14006",
     }},
    {"binance DOGE/USDT short worked",
     {
         "start 0.12345 limit 900 cost 98.04344 amount 730 error ''",
         "1 0.12469 90 11.2221 11.2221 0.9 0.12346",
         "2 0.12844 135 17.3394 28.561500000000002 2.25 0.12569",
         "3 0.13358 202 26.98316 55.54466000000001 4.27 0.1288",
         "4 0.14026 303 42.49878 98.04344 7.3 0.13298",
     }},
    {"binance DOGE/USDT short martingale",
     {
         "start 0.12345 limit 900 cost 35.23653 amount 279 error ''",
         "1 0.12407 9 1.11663 1.11663 0.18 0.12164",
         "2 0.12532 45 5.639399999999999 6.756029999999999 1.08 0.12266",
         "3 0.12658 225 28.4805 35.23653 5.58 0.12382",
     }},
    {"binance DOGE/USDT short tiny",
     {
         "start 0.12345 limit 900 cost 0 amount 0 error 'Calculated rows < 2'",
     }},
    {"binance DOGE/USDT short wide",
     {
         "start 0.12345 limit 900 cost 324.7146 amount 720 error ''",
         "1 0.16049 180 28.888199999999998 28.888199999999998 5.4 0.15582",
         "2 0.25679 180 46.2222 75.1104 10.8 0.20257",
         "3 0.46223 180 83.20139999999999 158.3118 16.2 0.28464",
         "4 0.92446 180 166.40279999999998 324.7146 21.6 0.43786",
     }},
    {"binance WRK/USDT long defaults",
     {
         "start 1000 limit 1000 cost 974.851 amount 1.133 error ''",
         "1 999 0.034 33.966 33.966 0.16983 1004",
         "2 994 0.04 39.76 73.726 0.36863 1002",
         "3 985 0.047 46.295 120.021 0.600105 997",
         "4 972 0.055 53.46 173.481 0.867405 991",
         "5 955 0.064 61.120000000000005 234.601 1.173005 983",
         "6 934 0.075 70.05 304.651 1.523255 972",
         "7 910 0.088 80.08 384.731 1.923655 960",
         "8 883 0.103 90.949 475.68 2.3784 945",
         "9 853 0.121 103.213 578.893 2.8944650000000003 928",
         "10 821 0.142 116.582 695.475 3.4773750000000003 909",
         "11 787 0.167 131.429 826.904 4.13452 888",
         "12 751 0.197 147.947 974.851 4.874255 865",
     }},
    {"binance WRK/USDT long worked",
     {
         "start 1000 limit 1000 cost 751.002 amount 0.817 error ''",
         "1 990 0.101 99.99000000000001 99.99000000000001 0.9999000000000001 1000",
         "2 961 0.151 145.111 245.101 2.45101 983",
         "3 923 0.226 208.598 453.699 4.53699 959",
         "4 877 0.339 297.303 751.002 7.51002 929",
     }},
    {"binance WRK/USDT long martingale",
     {
         "start 1000 limit 1000 cost 0 amount 0 error 'Calculated rows < 2'",
     }},
    {"binance WRK/USDT long tiny",
     {
         "start 1000 limit 1000 cost 879.336 amount 0.963 error ''",
         "1 998 0.011 10.978 10.978 0.05489 1003",
         "2 993 0.014 13.902000000000001 24.880000000000003 0.12440000000000001 1001",
         "3 987 0.018 17.766 42.646 0.21323 997",
         "4 980 0.023 22.54 65.186 0.32593000000000005 993",
         "5 972 0.029 28.188000000000002 93.37400000000001 0.46687000000000006 988",
         "6 963 0.037 35.631 129.005 0.645025 983",
         "7 953 0.048 45.744 174.749 0.873745 976",
         "8 942 0.062 58.403999999999996 233.153 1.165765 969",
         "9 930 0.08 74.4 307.553 1.537765 960",
         "10 917 0.104 95.368 402.921 2.014605 951",
         "11 904 0.135 122.04 524.961 2.6248050000000003 941",
         "12 890 0.175 155.75 680.711 3.403555 930",
         "13 875 0.227 198.625 879.336 4.39668 918",
     }},
    {"binance WRK/USDT long wide",
     {
         "start 1000 limit 1000 cost 295.25999999999993 amount 0.855 error ''",
         "1 700 0.285 199.49999999999997 199.49999999999997 5.9849999999999985 721",
         "2 280 0.285 79.8 279.29999999999995 8.378999999999998 505",
         "3 56 0.285 15.959999999999999 295.25999999999993 8.857799999999997 356",
     }},
    {"binance WRK/USDT short defaults",
     {
         "start 1000 limit 1 cost 1002.6840000000001 amount 0.8760000000000001 error ''",
         "1 1001 0.033 33.033 33.033 0.000165 997",
         "2 1008 0.038 38.304 71.337 0.00035500000000000006 1000",
         "3 1019 0.044 44.836 116.173 0.000575 1006",
         "4 1034 0.051 52.733999999999995 168.90699999999998 0.00083 1013",
         "5 1053 0.06 63.18 232.087 0.00113 1022",
         "6 1077 0.07 75.39 307.477 0.0014800000000000002 1034",
         "7 1106 0.082 90.69200000000001 398.169 0.0018900000000000002 1049",
         "8 1140 0.096 109.44 507.609 0.0023700000000000006 1066",
         "9 1179 0.113 133.227 640.836 0.0029350000000000005 1087",
         "10 1224 0.133 162.792 803.628 0.0036000000000000003 1111",
         "11 1276 0.156 199.056 1002.6840000000001 0.00438 1139",
     }},
    {"binance WRK/USDT short worked",
     {
         "start 1000 limit 1 cost 882.11 amount 0.81 error ''",
         "1 1010 0.1 101 101 0.001 1000",
         "2 1041 0.15 156.15 257.15 0.0025 1019",
         "3 1083 0.224 242.592 499.74199999999996 0.004739999999999999 1044",
         "4 1138 0.336 382.36800000000005 882.11 0.008100000000000001 1079",
     }},
    {"binance WRK/USDT short martingale",
     {
         "start 1000 limit 1 cost 317.6 amount 0.31 error ''",
         "1 1005 0.01 10.05 10.05 2e-04 986",
         "2 1016 0.05 50.800000000000004 60.85000000000001 0.0012000000000000001 995",
         "3 1027 0.25 256.75 317.6 0.0062 1005",
     }},
    {"binance WRK/USDT short tiny",
     {
         "start 1000 limit 1 cost 935.173 amount 0.8440000000000001 error ''",
         "1 1002 0.01 10.02 10.02 5e-05 998",
         "2 1009 0.013 13.116999999999999 23.137 0.000115 1001",
         "3 1017 0.016 16.272000000000002 39.409000000000006 0.000195 1006",
         "4 1026 0.02 20.52 59.929 0.00029499999999999996 1011",
         "5 1036 0.026 26.936 86.86500000000001 0.000425 1017",
         "6 1047 0.033 34.551 121.41600000000001 0.0005899999999999999 1024",
         "7 1059 0.042 44.478 165.894 8e-04 1032",
         "8 1072 0.054 57.888 223.782 0.00107 1041",
         "9 1086 0.07 76.02000000000001 299.802 0.0014200000000000003 1051",
         "10 1102 0.091 100.282 400.084 0.001875 1062",
         "11 1119 0.118 132.042 532.126 0.002465 1074",
         "12 1137 0.153 173.96099999999998 706.087 0.0032300000000000002 1088",
         "13 1157 0.198 229.086 935.173 0.004220000000000001 1103",
     }},
    {"binance WRK/USDT short wide",
     {
         "start 1000 limit 1 cost 2922.4000000000005 amount 0.8 error ''",
         "1 1300 0.2 260 260 0.006000000000000001 1263",
         "2 2080 0.2 416 676 0.012000000000000002 1641",
         "3 3744 0.2 748.8000000000001 1424.8000000000002 0.018000000000000002 2306",
         "4 7488 0.2 1497.6000000000001 2922.4000000000005 0.024000000000000004 3547",
     }},
    {"binance BIG/USDT long defaults",
     {
         "start 9e+05 limit 50000 cost 43669.364050000004 amount 0.0565 error ''",
         "1 899100 0.0018 1618.3799999999999 1618.3799999999999 8.091899999999999 903595.5",
         "2 893705.5 0.0021 1876.78155 3495.16155 17.475807749999998 900676.5",
         "3 884768.5 0.0024 2123.4444 5618.605949999999 28.093029749999996 896301.5",
         "4 872382 0.0028 2442.6696 8061.275549999999 40.306377749999996 890284",
         "5 856679.5 0.0033 2827.04235 10888.3179 54.4415895 882481",
         "6 837833 0.0038 3183.7653999999998 14072.0833 70.3604165 872990.5",
         "7 816049.5 0.0044 3590.6178000000004 17662.701100000002 88.3135055 861700",
         "8 791568.5 0.0051 4036.9993500000005 21699.700450000004 108.49850225000002 848568.5",
         "9 764655.5 0.006 4587.933 26287.633450000005 131.43816725000002 833409.5",
         "10 735599 0.007 5149.193 31436.826450000004 157.18413225000003 816383",
         "11 704704 0.0082 5778.572800000001 37215.39925 186.07699625 797473",
         "12 672288 0.0096 6453.9648 43669.364050000004 218.34682025 776774",
     }},
    {"binance BIG/USDT long worked",
     {
         "start 9e+05 limit 50000 cost 37600.9452 amount 0.0455 error ''",
         "1 891000 0.0056 4989.6 4989.6 49.896 899910",
         "2 864270 0.0084 7259.8679999999995 12249.468 122.49468 883712",
         "3 829699.5 0.0126 10454.2137 22703.6817 227.036817 862057.5",
         "4 788215 0.0189 14897.263500000001 37600.9452 376.009452 834658.5",
     }},
    {"binance BIG/USDT long martingale",
     {
         "start 9e+05 limit 50000 cost 13635.1125 amount 0.0155 error ''",
         "1 895500 5e-04 447.75 447.75 8.955 913410",
         "2 886545 0.0025 2216.3625 2664.1125 53.282250000000005 905798.5",
         "3 877680 0.0125 10971 13635.1125 272.70225 897278.5",
     }},
    {"binance BIG/USDT long tiny",
     {
         "start 9e+05 limit 50000 cost 3007.1857499999996 amount 0.006100000000000003 error ''",
         "1 898200 1e-04 89.82000000000001 89.82000000000001 0.44910000000000005 902691",
         "2 892811 1e-04 89.28110000000001 179.10110000000003 0.8955055000000002 899983.5",
         "3 886561.5 1e-04 88.65615000000001 267.75725000000006 1.3387862500000003 896987",
         "4 879469.5 1e-04 87.94695 355.70420000000007 1.7785210000000005 893707",
         "5 871554.5 1e-04 87.15545 442.8596500000001 2.2142982500000006 890148",
         "6 862839 1e-04 86.2839 529.1435500000001 2.6457177500000006 886315.5",
         "7 853348 1e-04 85.3348 614.4783500000001 3.0723917500000004 882215.5",
         "8 843108 1e-04 84.3108 698.7891500000001 3.4939457500000004 877854",
         "9 832148 1e-04 83.21480000000001 782.00395 3.91001975 873238",
         "10 820498 1e-04 82.0498 864.05375 4.32026875 868374.5",
         "11 808191 1e-04 80.8191 944.8728500000001 4.724364250000001 863270.5",
         "12 795260 1e-04 79.52600000000001 1024.39885 5.12199425 857934.5",
         "13 781741 1e-04 78.17410000000001 1102.57295 5.51286475 852374",
         "14 767670 1e-04 76.76700000000001 1179.33995 5.89669975 846598",
         "15 753084.5 1e-04 75.30845000000001 1254.6484 6.273242 840614.5",
         "16 738023 1e-04 73.8023 1328.4507 6.642253500000001 834433.5",
         "17 722525 1e-04 72.2525 1400.7032000000002 7.003516000000001 828063",
         "18 706629.5 1e-04 70.66295000000001 1471.36615 7.35683075 821513",
         "19 690377.5 1e-04 69.03775 1540.4039 7.7020195000000005 814793",
         "20 673808.5 1e-04 67.38085000000001 1607.78475 8.03892375 807912",
         "21 656963.5 1e-04 65.69635000000001 1673.4811 8.3674055 800880.5",
         "22 639882.5 1e-04 63.98825 1737.46935 8.68734675 793708",
         "23 622606 1e-04 62.260600000000004 1799.7299500000001 8.99864975 786404",
         "24 605173.5 1e-04 60.51735 1860.2473000000002 9.301236500000002 778979",
         "25 587623.5 1e-04 58.762350000000005 1919.0096500000002 9.595048250000001 771442",
         "26 569995 1e-04 56.999500000000005 1976.00915 9.88004575 763804",
         "27 552325.5 1e-04 55.23255 2031.2417 10.1562085 756073.5",
         "28 534651.5 1e-04 53.46515 2084.70685 10.42353425 748261",
         "29 517008.5 1e-04 51.70085 2136.4077 10.6820385 740376",
         "30 499430.5 1e-04 49.94305 2186.35075 10.93175375 732428",
         "31 481950.5 1e-04 48.19505 2234.5458 11.172728999999999 724425.5",
         "32 464600.5 1e-04 46.46005 2281.00585 11.40502925 716378.5",
         "33 447410.5 1e-04 44.74105 2325.7469 11.6287345 708296",
         "34 430409 1e-04 43.0409 2368.7878 11.843939 700186",
         "35 413623.5 1e-04 41.36235 2410.15015 12.050750749999999 692057.5",
         "36 397079 1e-04 39.7079 2449.85805 12.24929025 683919",
         "37 380799 1e-04 38.0799 2487.93795 12.43968975 675778",
         "38 364805.5 1e-04 36.48055 2524.4185 12.6220925 667642.5",
         "39 349119 1e-04 34.9119 2559.3304000000003 12.796652000000002 659520",
         "40 333758 1e-04 33.3758 2592.7062 12.963531 651417.5",
         "41 318739 1e-04 31.873900000000003 2624.5801 13.1229005 643342.5",
         "42 304077.5 1e-04 30.40775 2654.98785 13.27493925 635301",
         "43 289786 1e-04 28.9786 2683.96645 13.419832249999999 627299.5",
         "44 275876.5 1e-04 27.58765 2711.5541 13.557770499999998 619344",
         "45 262359 1e-04 26.2359 2737.79 13.68895 611440",
         "46 249241.5 1e-04 24.92415 2762.71415 13.813570749999998 603593",
         "47 236530.5 1e-04 23.65305 2786.3671999999997 13.931835999999999 595808.5",
         "48 224231 1e-04 22.4231 2808.7902999999997 14.043951499999999 588090.5",
         "49 212347 1e-04 21.2347 2830.0249999999996 14.150124999999997 580444",
         "50 200880.5 1e-04 20.088050000000003 2850.1130499999995 14.250565249999998 572873",
         "51 189832.5 1e-04 18.98325 2869.0962999999997 14.345481499999998 565381",
         "52 179202 1e-04 17.9202 2887.0164999999997 14.435082499999998 557971.5",
         "53 168987.5 1e-04 16.89875 2903.9152499999996 14.519576249999998 550648.5",
         "54 159186.5 1e-04 15.918650000000001 2919.8338999999996 14.599169499999999 543414",
         "55 149794.5 1e-04 14.97945 2934.8133499999994 14.674066749999998 536270.5",
         "56 140807 1e-04 14.0807 2948.8940499999994 14.744470249999997 529221.5",
         "57 132218 1e-04 13.2218 2962.115849999999 14.810579249999996 522268",
         "58 124020.5 1e-04 12.402050000000001 2974.5178999999994 14.872589499999997 515412.5",
         "59 116207.5 1e-04 11.620750000000001 2986.1386499999994 14.930693249999997 508656",
         "60 108770.5 1e-04 10.87705 2997.0156999999995 14.985078499999997 502000.5",
         "61 101700.5 1e-04 10.17005 3007.1857499999996 15.035928749999998 495446.5",
     }},
    {"binance BIG/USDT long wide",
     {
         "start 9e+05 limit 50000 cost 14731.920000000002 amount 0.047400000000000005 error ''",
         "1 630000 0.0158 9954.000000000002 9954.000000000002 298.62000000000006 648900.5",
         "2 252000 0.0158 3981.6000000000004 13935.600000000002 418.06800000000004 454230",
         "3 50400 0.0158 796.32 14731.920000000002 441.95760000000007 320124",
     }},
    {"binance BIG/USDT short defaults",
     {
         "start 9e+05 limit 0.2 cost 97893.61009999999 amount 0.1023 error ''",
         "1 900900 0.0068 6126.12 6126.12 3.4e-05 896418",
         "2 906305.5 0.008 7250.444 13376.564 7.400000000000001e-05 899325.5",
         "3 915369 0.0094 8604.4686 21981.0326 0.000121 903788.5",
         "4 928184.5 0.011 10210.029499999999 32191.062099999996 0.00017599999999999997 909969",
         "5 944892 0.0129 12189.1068 44380.1689 0.0002405 918074.5",
         "6 965680 0.0152 14678.336 59058.5049 0.0003165 928352",
         "7 990788 0.0179 17735.105199999998 76793.61009999999 0.00040599999999999995 941029",
         "8 1e+06 0.0211 21100 97893.61009999999 0.0005115 952166",
     }},
    {"binance BIG/USDT short worked",
     {
         "start 9e+05 limit 0.2 cost 157585.54499999998 amount 0.1625 error ''",
         "1 909000 0.02 18180 18180 2e-04 9e+05",
         "2 936270 0.03 28088.1 46268.1 5e-04 916200",
         "3 973721 0.045 43817.445 90085.545 0.00095 938880.5",
         "4 1e+06 0.0675 67500 157585.54499999998 0.0016250000000000001 960156",
     }},
    {"binance BIG/USDT short martingale",
     {
         "start 9e+05 limit 0.2 cost 57078.475000000006 amount 0.062 error ''",
         "1 904500 0.002 1809 1809 4e-05 886765",
         "2 913545 0.01 9135.45 10944.45 0.00024 894154.5",
         "3 922680.5 0.05 46134.025 57078.475000000006 0.00124 902569.5",
     }},
    {"binance BIG/USDT short tiny",
     {
         "start 9e+05 limit 0.2 cost 0 amount 0 error 'Calculated rows < 2'",
     }},
    {"binance BIG/USDT short wide",
     {
         "start 9e+05 limit 0.2 cost 40000 amount 0.04 error 'Calculated rows < 2'",
     }},
    {"binance LOW/USDT long defaults",
     {
         "start 0.05 limit 100 cost 97.52 amount 1950.4000000000003 error ''",
         "1 0.05 68 3.4000000000000004 3.4000000000000004 0.017 0.06",
         "2 0.05 80.2 4.010000000000001 7.410000000000001 0.03705000000000001 0.06",
         "3 0.05 94.6 4.7299999999999995 12.14 0.060700000000000004 0.06",
         "4 0.05 111.6 5.58 17.72 0.0886 0.06",
         "5 0.05 131.6 6.58 24.299999999999997 0.12149999999999998 0.06",
         "6 0.05 155.2 7.76 32.059999999999995 0.16029999999999997 0.06",
         "7 0.05 183.1 9.155 41.214999999999996 0.20607499999999998 0.06",
         "8 0.05 216 10.8 52.015 0.260075 0.06",
         "9 0.05 254.8 12.740000000000002 64.755 0.323775 0.06",
         "10 0.05 300.6 15.030000000000001 79.785 0.398925 0.06",
         "11 0.05 354.7 17.735 97.52 0.4876 0.06",
     }},
    {"binance LOW/USDT long worked",
     {
         "start 0.05 limit 100 cost 81.25 amount 1625 error ''",
         "1 0.05 200 10 10 0.1 0.06",
         "2 0.05 300 15 25 0.25 0.06",
         "3 0.05 450 22.5 47.5 0.475 0.06",
         "4 0.05 675 33.75 81.25 0.8125 0.06",
     }},
    {"binance LOW/USDT long martingale",
     {
         "start 0.05 limit 100 cost 31 amount 620 error ''",
         "1 0.05 20 1 1 0.02 0.06",
         "2 0.05 100 5 6 0.12 0.06",
         "3 0.05 500 25 31 0.62 0.06",
     }},
    {"binance LOW/USDT long tiny",
     {
         "start 0.05 limit 100 cost 97.89000000000001 amount 1957.8 error ''",
         "1 0.05 20.2 1.01 1.01 0.00505 0.06",
         "2 0.05 26.2 1.31 2.3200000000000003 0.011600000000000001 0.06",
         "3 0.05 34 1.7000000000000002 4.0200000000000005 0.020100000000000003 0.06",
         "4 0.05 44.2 2.2100000000000004 6.23 0.03115 0.06",
         "5 0.05 57.4 2.87 9.100000000000001 0.045500000000000006 0.06",
         "6 0.05 74.6 3.73 12.830000000000002 0.06415000000000001 0.06",
         "7 0.05 96.9 4.845000000000001 17.675000000000004 0.08837500000000002 0.06",
         "8 0.05 125.9 6.295000000000001 23.970000000000006 0.11985000000000003 0.06",
         "9 0.05 163.6 8.18 32.150000000000006 0.16075000000000003 0.06",
         "10 0.05 212.6 10.63 42.78000000000001 0.21390000000000003 0.06",
         "11 0.05 276.3 13.815000000000001 56.59500000000001 0.2829750000000001 0.06",
         "12 0.05 359.1 17.955000000000002 74.55000000000001 0.3727500000000001 0.06",
         "13 0.05 466.8 23.340000000000003 97.89000000000001 0.48945000000000005 0.06",
     }},
    {"binance LOW/USDT long wide",
     {
         "start 0.05 limit 100 cost 35 amount 1500 error ''",
         "1 0.04 500 20 20 0.6 0.05",
         "2 0.02 500 10 30 0.9 0.04",
         "3 0.01 500 5 35 1.05 0.03",
     }},
    {"binance LOW/USDT short defaults",
     {
         "start 0.05 limit 3000 cost 367.976 amount 2927.9 error ''",
         "1 0.06 102 6.12 6.12 0.51 0.06",
         "2 0.07 120.3 8.421000000000001 14.541 1.1115000000000002 0.07",
         "3 0.08 141.9 11.352 25.893 1.8210000000000002 0.08",
         "4 0.09 167.4 15.066 40.959 2.658 0.08",
         "5 0.1 197.5 19.75 60.709 3.6455 0.09",
         "6 0.11 233 25.63 86.339 4.8105 0.09",
         "7 0.12 274.9 32.988 119.327 6.185 0.1",
         "8 0.13 324.3 42.159000000000006 161.486 7.8065 0.11",
         "9 0.14 382.6 53.56400000000001 215.05 9.7195 0.12",
         "10 0.15 451.4 67.71 282.76 11.976500000000001 0.12",
         "11 0.16 532.6 85.21600000000001 367.976 14.6395 0.13",
     }},
    {"binance LOW/USDT short worked",
     {
         "start 0.05 limit 3000 cost 194.625 amount 2437.5 error ''",
         "1 0.06 300 18 18 3 0.06",
         "2 0.07 450 31.500000000000004 49.5 7.5 0.07",
         "3 0.08 675 54 103.5 14.25 0.08",
         "4 0.09 1012.5 91.125 194.625 24.375 0.08",
     }},
    {"binance LOW/USDT short martingale",
     {
         "start 0.05 limit 3000 cost 72.05900000000001 amount 926.9 error ''",
         "1 0.06 29.9 1.7939999999999998 1.7939999999999998 0.598 0.06",
         "2 0.07 149.5 10.465000000000002 12.259000000000002 3.588 0.07",
         "3 0.08 747.5 59.800000000000004 72.05900000000001 18.538 0.08",
     }},
    {"binance LOW/USDT short tiny",
     {
         "start 0.05 limit 3000 cost 372.62 amount 2324.7000000000003 error ''",
         "1 0.06 18.3 1.098 1.098 0.0915 0.06",
         "2 0.07 23.7 1.659 2.757 0.21 0.07",
         "3 0.08 30.8 2.464 5.221 0.364 0.08",
         "4 0.09 40 3.5999999999999996 8.821 0.564 0.08",
         "5 0.1 52 5.2 14.021 0.8240000000000001 0.09",
         "6 0.11 67.6 7.435999999999999 21.457 1.162 0.1",
         "7 0.12 87.8 10.536 31.993000000000002 1.601 0.1",
         "8 0.13 114.1 14.833 46.826 2.1715 0.11",
         "9 0.14 148.3 20.762000000000004 67.58800000000001 2.9129999999999994 0.12",
         "10 0.15 192.7 28.904999999999998 96.49300000000001 3.8764999999999996 0.13",
         "11 0.16 250.5 40.08 136.573 5.129 0.14",
         "12 0.17 325.6 55.35200000000001 191.925 6.757000000000001 0.15",
         "13 0.18 423.2 76.176 268.101 8.873000000000001 0.16",
         "14 0.19 550.1 104.519 372.62 11.623500000000002 0.16",
     }},
    {"binance LOW/USDT short wide",
     {
         "start 0.05 limit 3000 cost 510 amount 2400 error ''",
         "1 0.07 600 42.00000000000001 42.00000000000001 18 0.07",
         "2 0.12 600 72 114 36 0.1",
         "3 0.22 600 132 246 54 0.14",
         "4 0.44 600 264 510 72 0.21",
     }},
    {"okx BTC/USDT long defaults",
     {
         "start 65432.1 limit 1000 cost 860.1363114410001 amount 0.01495618 error ''",
         "1 65366.7 0.00052014 33.999835338 33.999835338 0.16999917668999998 65693.6",
         "2 64974.5 0.00061376 39.87874912 73.878584458 0.36939292229000004 65480.2",
         "3 64324.8 0.00072423 46.585949904 120.46453436200001 0.6023226718100001 65155.3",
         "4 63424.3 0.00085459 54.201772537000004 174.666306899 0.873331534495 64709.9",
         "5 62282.7 0.00100841 62.806497506999996 237.472804406 1.18736402203 64136.5",
         "6 60912.5 0.00118992 72.48100199999999 309.953806406 1.5497690320300002 63429.2",
         "7 59328.8 0.0014041 83.30356808 393.257374486 1.96628687243 62583.5",
         "8 57549 0.00165683 95.34890967 488.606284156 2.44303142078 61597",
         "9 55592.4 0.00195505 108.68592161999999 597.292205776 2.9864610288799995 60469.2",
         "10 53479.9 0.00230695 123.375455305 720.667661081 3.603338305405 59201.6",
         "11 51233.8 0.0027222 139.46865036000003 860.1363114410001 4.300681557205 57798",
     }},
    {"okx BTC/USDT long worked",
     {
         "start 65432.1 limit 1000 cost 753.5809260689999 amount 0.01254277 error ''",
         "1 64777.8 0.00154373 99.999433194 99.999433194 0.9999943319400001 65425.6",
         "2 62834.5 0.00231559 145.498939855 245.498373049 2.45498373049 64248",
         "3 60321.2 0.00347338 209.51844965599997 455.016822705 4.5501682270499995 62673.7",
         "4 57305.2 0.00521007 298.56410336399995 753.5809260689999 7.535809260689999 60681.8",
     }},
    {"okx BTC/USDT long martingale",
     {
         "start 65432.1 limit 1000 cost 304.50945387499996 amount 0.00476129 error ''",
         "1 65105 0.00015359 9.99947695 9.99947695 0.199989539 66407.2",
         "2 64454 0.00076795 49.4974493 59.49692625 1.189938525 65853.8",
         "3 63809.5 0.00383975 245.012527625 304.50945387499996 6.090189077499999 65234.4",
     }},
    {"okx BTC/USDT long tiny",
     {
         "start 65432.1 limit 1000 cost 849.432034829 amount 0.022360790000000002 error ''",
         "1 65301.3 1.53e-06 0.099910989 0.099910989 0.000499554945 65627.9",
         "2 64909.5 1.98e-06 0.12852081 0.22843179900000002 0.001142158995 65405.7",
         "3 64455.2 2.57e-06 0.16564986399999998 0.394081663 0.001970408315 65140.2",
         "4 63939.6 3.34e-06 0.213558264 0.607639927 0.003038199635 64827.9",
         "5 63364.2 4.34e-06 0.27500062799999997 0.882640555 0.0044132027750000006 64466.2",
         "6 62730.6 5.64e-06 0.35380058400000003 1.236441139 0.006182205695000001 64052.8",
         "7 62040.6 7.33e-06 0.454757598 1.6911987370000001 0.008455993685000001 63586.1",
         "8 61296.2 9.52e-06 0.583539824 2.2747385610000004 0.011373692805000002 63065.2",
         "9 60499.4 1.237e-05 0.748377578 3.0231161390000003 0.015115580695000002 62489.4",
         "10 59652.5 1.608e-05 0.9592122 3.9823283390000004 0.019911641695000003 61858.5",
         "11 58757.8 2.09e-05 1.22803802 5.210366359 0.026051831795 61173.2",
         "12 57817.7 2.717e-05 1.5709069089999999 6.781273268 0.03390636634 60434.4",
         "13 56834.8 3.532e-05 2.007405136 8.788678403999999 0.04394339201999999 59643.7",
         "14 55811.8 4.591e-05 2.5623197380000002 11.350998141999998 0.05675499070999999 58802.9",
         "15 54751.4 5.968e-05 3.267563552 14.618561693999998 0.07309280846999999 57914.2",
         "16 53656.4 7.758e-05 4.162663512 18.781225206 0.09390612603 56979.9",
         "17 52529.7 0.00010085 5.297620245 24.078845451 0.120394227255 56002.5",
         "18 51374.1 0.0001311 6.73514451 30.813989960999997 0.154069949805 54985",
         "19 50192.5 0.00017042 8.55380585 39.36779581099999 0.19683897905499997 53930",
         "20 48987.9 0.00022154 10.852779366 50.22057517699999 0.25110287588499997 52840.6",
         "21 47763.3 0.000288 13.7558304 63.976405576999994 0.319882027885 51719.7",
         "22 46521.5 0.0003744 17.4176496 81.394055177 0.406970275885 50570.4",
         "23 45265.5 0.00048672 22.03162416 103.42567933699999 0.517128396685 49395.7",
         "24 43998.1 0.00063273 27.838917813 131.26459715 0.6563229857499999 48198.8",
         "25 42722.2 0.00082254 35.140718387999996 166.40531553799997 0.8320265776899999 46982.6",
         "26 41440.6 0.0010693 44.31243358 210.71774911799997 1.05358874559 45750.3",
         "27 40156 0.00139009 55.82045404 266.538203158 1.33269101579 44504.6",
         "28 38871.1 0.00180711 70.244353521 336.782556679 1.6839127833949998 43248.7",
         "29 37588.4 0.00234924 88.30417281599999 425.086729495 2.125433647475 41985.3",
         "30 36310.4 0.00305401 110.892324704 535.979054199 2.679895270995 40717.1",
         "31 35039.6 0.00397021 139.114570316 675.093624515 3.375468122575 39447",
         "32 33778.2 0.00516127 174.338410314 849.432034829 4.247160174145 38177.6",
     }},
    {"okx BTC/USDT long wide",
     {
         "start 65432.1 limit 1000 cost 296.00017384600005 amount 0.01309971 error ''",
         "1 45802.5 0.00436657 199.99982242500002 199.99982242500002 5.999994672750001 47176.6",
         "2 18321 0.00436657 79.99992897 279.99975139500003 8.399992541850002 33023.7",
         "3 3664.3 0.00436657 16.000422451000002 296.00017384600005 8.880005215380002 23273.9",
     }},
    {"okx BTC/USDT short defaults",
     {
         "start 65432.1 limit 0.05 cost 3650.289211316 amount 0.04888346 error ''",
         "1 65497.6 0.0017 111.34591999999999 111.34591999999999 8.5e-06 65171.8",
         "2 65890.6 0.002006 132.1765436 243.52246359999998 1.853e-05 65383.5",
         "3 66549.6 0.00236708 157.52822716800003 401.050690768 3.03654e-05 65709",
         "4 67481.3 0.00279315 188.485393095 589.5360838629999 4.4331149999999997e-05 66161.5",
         "5 68696 0.00329591 226.41583336 815.9519172229999 6.081069999999999e-05 66755.8",
         "6 70207.4 0.00388917 273.048513858 1089.000431081 8.025655e-05 67507.5",
         "7 72032.8 0.00458922 330.574366416 1419.574797497 0.00010320264999999998 68434",
         "8 74193.8 0.00541527 401.779459326 1821.354256823 0.000130279 69554.3",
         "9 76716.4 0.00639001 490.21856316399993 2311.572819987 0.00016222905 70889.7",
         "10 79631.7 0.00754021 600.439740657 2912.012560644 0.0001999301 72463.5",
         "11 82976.3 0.00889744 738.276650672 3650.289211316 0.00024441729999999997 74301.8",
     }},
    {"okx BTC/USDT short worked",
     {
         "start 65432.1 limit 0.05 cost 2891.7036875 amount 0.040625 error ''",
         "1 66086.5 0.005 330.4325 330.4325 5e-05 65432.2",
         "2 68069.1 0.0075 510.51825 840.95075 0.000125 66610",
         "3 70791.9 0.01125 796.4088749999999 1637.3596249999998 0.0002375 68258.9",
         "4 74331.5 0.016875 1254.3440625 2891.7036875 0.00040625000000000004 70475.7",
     }},
    {"okx BTC/USDT short martingale",
     {
         "start 65432.1 limit 0.05 cost 1037.4356500000001 amount 0.0155 error ''",
         "1 65759.3 5e-04 32.879650000000005 32.879650000000005 1e-05 64470",
         "2 66416.9 0.0025 166.04225 198.9219 6e-05 65007.2",
         "3 67081.1 0.0125 838.5137500000001 1037.4356500000001 0.00031 65619",
     }},
    {"okx BTC/USDT short tiny",
     {
         "start 65432.1 limit 0.05 cost 4602.232069032 amount 0.043527130000000004 error ''",
         "1 65563 5e-06 0.327815 0.327815 2.5000000000000002e-08 65236.9",
         "2 65956.4 6.5e-06 0.42871659999999995 0.7565316 5.75e-08 65458.1",
         "3 66418.1 8.44e-06 0.5605687640000001 1.317100364 9.970000000000001e-08 65724.6",
         "4 66949.5 1.097e-05 0.734436015 2.051536379 1.5455e-07 66041.1",
         "5 67552.1 1.426e-05 0.9632929460000001 3.014829325 2.2585000000000003e-07 66412.1",
         "6 68227.7 1.853e-05 1.264259281 4.279088606 3.185e-07 66841.5",
         "7 68978.3 2.408e-05 1.660997464 5.94008607 4.389e-07 67333.5",
         "8 69806.1 3.13e-05 2.18493093 8.125017 5.954e-07 67892.2",
         "9 70713.6 4.069e-05 2.877336384 11.002353384 7.9885e-07 68521.1",
         "10 71703.6 5.289e-05 3.792403404 14.794756787999999 1.0632999999999998e-06 69223.9",
         "11 72779.2 6.875e-05 5.00357 19.798326787999997 1.40705e-06 70004.1",
         "12 73943.7 8.937e-05 6.608348469 26.406675256999996 1.8539000000000002e-06 70865",
         "13 75200.8 0.00011618 8.736828944 35.143504201 2.4348000000000004e-06 71810.2",
         "14 76554.5 0.00015103 11.562026135 46.705530335999995 3.1899500000000003e-06 72843.1",
         "15 78009.1 0.00019633 15.315526603000002 62.021056939 4.1716e-06 73967.5",
         "16 79569.3 0.00025522 20.307676746000002 82.328733685 5.4476999999999995e-06 75187",
         "17 81240.3 0.00033178 26.953906734 109.282640419 7.1066e-06 76505.7",
         "18 83027.6 0.00043131 35.810634156000006 145.093274575 9.26315e-06 77927.9",
         "19 84937.3 0.0005607 47.62434411 192.71761868500002 1.206665e-05 79458.2",
         "20 86975.8 0.00072891 63.397530378000006 256.11514906300005 1.57112e-05 81101.7",
         "21 89150.2 0.00094758 84.476946516 340.59209557900004 2.04491e-05 82863.7",
         "22 91468.2 0.00123185 112.67510217 453.26719774900005 2.6608350000000004e-05 84750.2",
         "23 93937.9 0.0016014 150.43215306 603.6993508090001 3.4615350000000004e-05 86767.3",
         "24 96568.2 0.00208182 201.03761012399997 804.7369609330001 4.5024450000000006e-05 88922.1",
         "25 99368.7 0.00270636 268.927474932 1073.664435865 5.8556250000000004e-05 91222",
         "26 102349.8 0.00351826 360.093207348 1433.7576432130002 7.614755000000001e-05 93675.1",
         "27 105522.7 0.00457373 482.63233867099996 1916.389981884 9.90162e-05 96290.1",
         "28 108899.5 0.00594584 647.49900308 2563.888984964 0.00012874540000000002 99076.7",
         "29 112493.2 0.00772959 869.5263137879999 3433.415298752 0.00016739335 102045.1",
         "30 116318 0.01004846 1168.8167702800001 4602.232069032 0.00021763565000000002 105206.5",
     }},
    {"okx BTC/USDT short wide",
     {
         "start 65432.1 limit 0.05 cost 9560.95 amount 0.04 error ''",
         "1 85061.8 0.01 850.618 850.618 3e-04 82584.3",
         "2 136098.9 0.01 1360.989 2211.607 6e-04 107359.6",
         "3 244978.1 0.01 2449.781 4661.388 9e-04 150854",
         "4 489956.2 0.01 4899.562 9560.95 0.0012 232061.9",
     }},
    {"okx ETH/BTC long defaults",
     {
         "start 0.05123 limit 0.5 cost 0.43035465297000003 amount 9.551262000000001 error ''",
         "1 0.05118 0.332161 0.01699999998 0.01699999998 8.49999999e-05 0.05144",
         "2 0.05088 0.391949 0.01994236512 0.0369423651 0.0001847118255 0.05128",
         "3 0.05038 0.462499 0.02330069962 0.06024306472 0.0003012153236 0.05103",
         "4 0.04968 0.545748 0.02711276064 0.08735582536 0.0004367791268 0.05068",
         "5 0.04879 0.643982 0.031419881780000006 0.11877570714 0.0005938785357 0.05024",
         "6 0.04772 0.759898 0.03626233256 0.15503803970000002 0.0007751901985000001 0.04969",
         "7 0.04648 0.896679 0.04167763992 0.19671567962000003 0.0009835783981000002 0.04903",
         "8 0.04509 1.058081 0.04770887229 0.24442455191000004 0.0012221227595500001 0.04826",
         "9 0.04356 1.248535 0.0543861846 0.29881073651 0.00149405368255 0.04738",
         "10 0.04191 1.473271 0.061744787610000004 0.36055552412 0.0018027776206000002 0.04639",
         "11 0.04015 1.738459 0.06979912884999999 0.43035465297000003 0.00215177326485 0.04529",
     }},
    {"okx ETH/BTC long worked",
     {
         "start 0.05123 limit 0.5 cost 0.37685313068 amount 8.009657 error ''",
         "1 0.05072 0.985804 0.049999978880000004 0.049999978880000004 0.0004999997888 0.05123",
         "2 0.0492 1.478706 0.0727523352 0.12275231408000001 0.0012275231408 0.05031",
         "3 0.04724 2.218059 0.10478110715999998 0.22753342123999998 0.0022753342124 0.04908",
         "4 0.04488 3.327088 0.14931970944 0.37685313068 0.0037685313067999998 0.04753",
     }},
    {"okx ETH/BTC long martingale",
     {
         "start 0.05123 limit 0.5 cost 0.15230181176 amount 3.040387 error ''",
         "1 0.05098 0.098077 0.004999965459999999 0.004999965459999999 9.999930919999998e-05 0.052",
         "2 0.05048 0.490385 0.024754634799999998 0.029754600259999996 0.0005950920051999999 0.05158",
         "3 0.04998 2.451925 0.1225472115 0.15230181176 0.0030460362352 0.0511",
     }},
    {"okx ETH/BTC long tiny",
     {
         "start 0.05123 limit 0.5 cost 0.42953359293 amount 14.400146 error ''",
         "1 0.05113 0.000977 4.9954010000000004e-05 4.9954010000000004e-05 2.4977005e-07 0.05139",
         "2 0.05083 0.00127 6.45541e-05 0.00011450811 5.725405500000001e-07 0.05122",
         "3 0.05048 0.001651 8.334248e-05 0.00019785058999999999 9.8925295e-07 0.05102",
         "4 0.05008 0.002146 0.00010747168 0.00030532226999999997 1.5266113499999998e-06 0.05077",
         "5 0.04963 0.002789 0.00013841806999999998 0.0004437403399999999 2.2187016999999994e-06 0.05049",
         "6 0.04914 0.003625 0.00017813250000000002 0.00062187284 3.1093642e-06 0.05017",
         "7 0.0486 0.004712 0.0002290032 0.00085087604 4.2543802000000005e-06 0.04981",
         "8 0.04802 0.006125 0.0002941225 0.00114499854 5.7249927e-06 0.0494",
         "9 0.0474 0.007962 0.0003773988 0.00152239734 7.6119867e-06 0.04895",
         "10 0.04674 0.01035 0.00048375899999999995 0.0020061563399999998 1.0030781699999998e-05 0.04846",
         "11 0.04604 0.013455 0.0006194681999999999 0.0026256245399999996 1.3128122699999999e-05 0.04793",
         "12 0.04531 0.017491 0.00079251721 0.0034181417499999996 1.7090708749999998e-05 0.04735",
         "13 0.04454 0.022738 0.00101275052 0.004430892269999999 2.2154461349999997e-05 0.04674",
         "14 0.04374 0.029559 0.00129291066 0.005723802929999999 2.8619014649999995e-05 0.04608",
         "15 0.04291 0.038426 0.0016488596599999999 0.007372662589999999 3.6863312949999996e-05 0.04539",
         "16 0.04206 0.049953 0.0021010231799999998 0.009473685769999999 4.736842884999999e-05 0.04466",
         "17 0.04118 0.064938 0.0026741468399999998 0.01214783261 6.073916305e-05 0.04389",
         "18 0.04028 0.084419 0.00340039732 0.015548229929999999 7.774114964999999e-05 0.0431",
         "19 0.03936 0.109744 0.00431952384 0.01986775377 9.933876885e-05 0.04228",
         "20 0.03842 0.142667 0.00548126614 0.02534901991 0.00012674509955 0.04143",
         "21 0.03746 0.185467 0.0069475938199999995 0.03229661373 0.00016148306865 0.04055",
         "22 0.03649 0.241107 0.008797994429999999 0.04109460816 0.00020547304079999998 0.03966",
         "23 0.03551 0.313439 0.011130218890000002 0.05222482705 0.00026112413525 0.03874",
         "24 0.03452 0.40747 0.014065864400000001 0.06629069145 0.00033145345724999996 0.03781",
         "25 0.03352 0.529711 0.017755912720000003 0.08404660417 0.00042023302085 0.03685",
         "26 0.03252 0.688624 0.02239405248 0.10644065664999999 0.0005322032832499999 0.03589",
         "27 0.03152 0.895211 0.028217050719999998 0.13465770737 0.00067328853685 0.03492",
         "28 0.03052 1.163774 0.03551838248 0.17017608985 0.00085088044925 0.03394",
         "29 0.02952 1.512906 0.04466098512 0.21483707496999999 0.0010741853748499999 0.03295",
         "30 0.02852 1.966777 0.05609248004 0.27092955501 0.00135464777505 0.03197",
         "31 0.02753 2.55681 0.0703889793 0.34131853431 0.00170659267155 0.03097",
         "32 0.02654 3.323853 0.08821505862000001 0.42953359293 0.00214766796465 0.02998",
     }},
    {"okx ETH/BTC long wide",
     {
         "start 0.05123 limit 0.5 cost 0.1480345164 amount 8.363532000000001 error ''",
         "1 0.03587 2.787844 0.09999996428 0.09999996428 0.0029999989284 0.03695",
         "2 0.01435 2.787844 0.0400055614 0.14000552568000002 0.0042001657704 0.02587",
         "3 0.00288 2.787844 0.00802899072 0.1480345164 0.004441035492000001 0.01824",
     }},
    {"okx ETH/BTC short defaults",
     {
         "start 0.05123 limit 10 cost 0.5719860372600001 amount 9.776717 error ''",
         "1 0.05129 0.34 0.017438600000000002 0.017438600000000002 0.0017000000000000001 0.05104",
         "2 0.0516 0.4012 0.02070192 0.03814052 0.0037060000000000005 0.05121",
         "3 0.05212 0.473416 0.02467444192 0.06281496192 0.006073080000000001 0.05146",
         "4 0.05285 0.55863 0.0295235955 0.09233855742 0.008866230000000001 0.05182",
         "5 0.05381 0.659183 0.03547063723 0.12780919464999999 0.012162145 0.05229",
         "6 0.055 0.777835 0.042780925000000004 0.17059011964999998 0.01605132 0.05288",
         "7 0.05643 0.917845 0.051793993350000005 0.222384113 0.020640545 0.05361",
         "8 0.05813 1.083057 0.06295810341 0.28534221641 0.026055830000000002 0.05449",
         "9 0.06011 1.278007 0.07682100077 0.36216321718 0.032445865 0.05554",
         "10 0.0624 1.508048 0.0941021952 0.45626541238 0.039986105 0.05677",
         "11 0.06503 1.779496 0.11572062488000001 0.5719860372600001 0.048883585 0.05822",
     }},
    {"okx ETH/BTC short worked",
     {
         "start 0.05123 limit 10 cost 0.45300375000000004 amount 8.125 error ''",
         "1 0.05175 1 0.05175 0.05175 0.01 0.05124",
         "2 0.05331 1.5 0.07996500000000001 0.131715 0.025 0.05217",
         "3 0.05545 2.25 0.1247625 0.2564775 0.0475 0.05347",
         "4 0.05823 3.375 0.19652624999999999 0.45300375000000004 0.08125 0.05521",
     }},
    {"okx ETH/BTC short martingale",
     {
         "start 0.05123 limit 10 cost 0.16250400000000004 amount 3.1 error ''",
         "1 0.05149 0.1 0.005149000000000001 0.005149000000000001 0.002 0.05049",
         "2 0.05201 0.5 0.026005 0.031154 0.012 0.05091",
         "3 0.05254 2.5 0.13135000000000002 0.16250400000000004 0.062 0.0514",
     }},
    {"okx ETH/BTC short tiny",
     {
         "start 0.05123 limit 10 cost 0.7229790961300001 amount 8.714425 error ''",
         "1 0.05134 0.001 5.134e-05 5.134e-05 5e-06 0.05109",
         "2 0.05165 0.0013 6.7145e-05 0.00011848499999999999 1.15e-05 0.05126",
         "3 0.05202 0.001689 8.786177999999999e-05 0.00020634677999999997 1.9944999999999996e-05 0.05148",
         "4 0.05244 0.002195 0.00011510579999999999 0.00032145257999999997 3.0919999999999995e-05 0.05173",
         "5 0.05292 0.002853 0.00015098076000000002 0.00047243334 4.5185e-05 0.05202",
         "6 0.05345 0.003708 0.0001981926 0.00067062594 6.372499999999999e-05 0.05236",
         "7 0.05404 0.00482 0.0002604728 0.0009310987400000001 8.782499999999998e-05 0.05275",
         "8 0.05469 0.006265 0.00034263285 0.00127373159 0.00011914999999999998 0.05319",
         "9 0.05541 0.008144 0.00045125904 0.0017249906300000001 0.00015986999999999997 0.05369",
         "10 0.05619 0.010587 0.0005948835299999999 0.0023198741599999998 0.00021280499999999997 0.05424",
         "11 0.05704 0.013763 0.00078504152 0.0031049156799999996 0.00028161999999999995 0.05486",
         "12 0.05796 0.017891 0.00103696236 0.00414187804 0.00037107499999999995 0.05554",
         "13 0.05895 0.023258 0.0013710591 0.00551293714 0.00048736499999999997 0.05628",
         "14 0.06002 0.030235 0.0018147047 0.00732764184 0.0006385399999999999 0.0571",
         "15 0.06117 0.039305 0.00240428685 0.00973192869 0.000835065 0.05799",
         "16 0.0624 0.051096 0.0031883904 0.01292031909 0.001090545 0.05895",
         "17 0.06372 0.066424 0.0042325372799999995 0.01715285637 0.0014226649999999998 0.05999",
         "18 0.06513 0.086351 0.0056240406299999995 0.022776897 0.0018544199999999999 0.06111",
         "19 0.06663 0.112256 0.007479617279999999 0.03025651428 0.0024157000000000002 0.06232",
         "20 0.06823 0.145932 0.00995694036 0.04021345464 0.0031453600000000003 0.06361",
         "21 0.06994 0.189711 0.01326838734 0.05348184198 0.004093915 0.065",
         "22 0.07176 0.246624 0.01769773824 0.07117958022 0.005327035 0.06648",
         "23 0.0737 0.320611 0.023629030699999998 0.09480861092 0.00693009 0.06807",
         "24 0.07577 0.416794 0.031580481380000004 0.1263890923 0.009014059999999999 0.06976",
         "25 0.07797 0.541832 0.04224664104 0.16863573334 0.01172322 0.07157",
         "26 0.08031 0.704381 0.056568838110000005 0.22520457145 0.015245125 0.0735",
         "27 0.0828 0.915695 0.075819546 0.30102411745 0.0198236 0.07555",
         "28 0.08545 1.190403 0.10171993635000001 0.4027440538 0.025775614999999998 0.07774",
         "29 0.08827 1.547523 0.13659985521 0.5393439090100001 0.03351323 0.08007",
         "30 0.09128 2.011779 0.18363518712000002 0.7229790961300001 0.043572125 0.08256",
     }},
    {"okx ETH/BTC short wide",
     {
         "start 0.05123 limit 10 cost 1.49732 amount 8 error ''",
         "1 0.0666 2 0.1332 0.1332 0.06 0.06467",
         "2 0.10657 2 0.21314 0.34634 0.12 0.08407",
         "3 0.19183 2 0.38366 0.73 0.18 0.11813",
         "4 0.38366 2 0.76732 1.49732 0.24 0.18172",
     }},
    {"okx SAT/USDT long defaults",
     {
         "start 1.234e-05 limit 300 cost 258.86978697 amount 23787657 error ''",
         "1 1.233e-05 827250 10.1999925 10.1999925 0.0509999625 1.24e-05",
         "2 1.226e-05 976155 11.9676603 22.1676528 0.11083826399999999 1.236e-05",
         "3 1.214e-05 1151862 13.983604680000001 36.15125748 0.1807562874 1.23e-05",
         "4 1.198e-05 1359197 16.28318006 52.43443754 0.2621721877 1.222e-05",
         "5 1.177e-05 1603852 18.87733804 71.31177558 0.3565588779 1.211e-05",
         "6 1.152e-05 1892545 21.8021184 93.11389398 0.4655694699 1.199e-05",
         "7 1.123e-05 2233203 25.078869689999998 118.19276367 0.59096381835 1.183e-05",
         "8 1.09e-05 2635179 28.723451100000002 146.91621477 0.73458107385 1.165e-05",
         "9 1.053e-05 3109511 32.743150830000005 179.6593656 0.898296828 1.144e-05",
         "10 1.013e-05 3669222 37.16921886 216.82858446 1.0841429223 1.12e-05",
         "11 9.71e-06 4329681 42.04120251 258.86978697 1.2943489348500001 1.094e-05",
     }},
    {"okx SAT/USDT long worked",
     {
         "start 1.234e-05 limit 300 cost 226.32251947999998 amount 19946799 error ''",
         "1 1.222e-05 2454991 29.99999002 29.99999002 0.2999999002 1.235e-05",
         "2 1.186e-05 3682486 43.67428396 73.67427398 0.7367427397999999 1.213e-05",
         "3 1.139e-05 5523729 62.915273309999996 136.58954728999998 1.3658954729 1.184e-05",
         "4 1.083e-05 8285593 89.73297219 226.32251947999998 2.2632251948 1.146e-05",
     }},
    {"okx SAT/USDT long martingale",
     {
         "start 1.234e-05 limit 300 cost 91.38736992 amount 7573269 error ''",
         "1 1.228e-05 244299 2.9999917199999997 2.9999917199999997 0.05999983439999999 1.253e-05",
         "2 1.216e-05 1221495 14.853379200000001 17.85337092 0.3570674184 1.243e-05",
         "3 1.204e-05 6107475 73.533999 91.38736992 1.8277473984 1.231e-05",
     }},
    {"okx SAT/USDT long tiny",
     {
         "start 1.234e-05 limit 300 cost 261.12391512 amount 35909617 error ''",
         "1 1.232e-05 2435 0.0299992 0.0299992 0.000149996 1.239e-05",
         "2 1.225e-05 3165 0.03877125 0.06877045 0.00034385225 1.235e-05",
         "3 1.217e-05 4114 0.05006738 0.11883783 0.00059418915 1.23e-05",
         "4 1.208e-05 5348 0.06460384 0.18344167 0.00091720835 1.224e-05",
         "5 1.198e-05 6952 0.08328496 0.26672663 0.0013336331500000001 1.218e-05",
         "6 1.187e-05 9037 0.10726919 0.37399582000000003 0.0018699791000000002 1.211e-05",
         "7 1.174e-05 11748 0.13792152 0.51191734 0.0025595867 1.203e-05",
         "8 1.16e-05 15272 0.1771552 0.68907254 0.0034453627 1.193e-05",
         "9 1.145e-05 19853 0.22731685000000001 0.91638939 0.00458194695 1.182e-05",
         "10 1.129e-05 25808 0.29137232 1.20776171 0.00603880855 1.171e-05",
         "11 1.113e-05 33550 0.3734115 1.58117321 0.00790586605 1.158e-05",
         "12 1.096e-05 43615 0.4780204 2.05919361 0.01029596805 1.145e-05",
         "13 1.078e-05 56699 0.6112152200000001 2.67040883 0.013352044149999999 1.13e-05",
         "14 1.059e-05 73708 0.78056772 3.45097655 0.01725488275 1.115e-05",
         "15 1.039e-05 95820 0.9955698000000001 4.44654635 0.02223273175 1.098e-05",
         "16 1.019e-05 124566 1.2693275400000001 5.71587389 0.02857936945 1.081e-05",
         "17 9.98e-06 161935 1.6161112999999998 7.33198519 0.03665992595 1.063e-05",
         "18 9.77e-06 210515 2.05673155 9.38871674 0.0469435837 1.044e-05",
         "19 9.55e-06 273669 2.61353895 12.00225569 0.060011278450000004 1.025e-05",
         "20 9.33e-06 355769 3.31932477 15.32158046 0.0766079023 1.005e-05",
         "21 9.1e-06 462499 4.2087409 19.53032136 0.0976516068 9.84e-06",
         "22 8.87e-06 601248 5.33306976 24.86339112 0.1243169556 9.63e-06",
         "23 8.64e-06 781622 6.75321408 31.6166052 0.158083026 9.41e-06",
         "24 8.4e-06 1016108 8.535307199999998 40.1519124 0.200759562 9.19e-06",
         "25 8.16e-06 1320940 10.778870399999999 50.9307828 0.25465391400000004 8.96e-06",
         "26 7.92e-06 1717222 13.60039824 64.53118104 0.32265590520000004 8.73e-06",
         "27 7.68e-06 2232388 17.14473984 81.67592088 0.40837960440000004 8.5e-06",
         "28 7.44e-06 2902104 21.59165376 103.26757464 0.5163378732 8.26e-06",
         "29 7.2e-06 3772735 27.163691999999998 130.43126664 0.6521563332 8.03e-06",
         "30 6.96e-06 4904555 34.135702800000004 164.56696943999998 0.8228348471999999 7.79e-06",
         "31 6.72e-06 6375921 42.84618912 207.41315855999997 1.0370657927999998 7.55e-06",
         "32 6.48e-06 8288697 53.71075656 261.12391512 1.3056195756 7.31e-06",
     }},
    {"okx SAT/USDT long wide",
     {
         "start 1.234e-05 limit 300 cost 88.88888320000001 amount 20833332 error ''",
         "1 8.64e-06 6944444 59.99999616 59.99999616 1.7999998848 8.9e-06",
         "2 3.46e-06 6944444 24.027776239999998 84.0277724 2.520833172 6.24e-06",
         "3 7e-07 6944444 4.8611108 88.88888320000001 2.6666664960000004 4.4e-06",
     }},
    {"okx SAT/USDT short defaults",
     {
         "start 1.234e-05 limit 2e+07 cost 276.13476701 amount 19553466 error ''",
         "1 1.236e-05 680000 8.4048 8.4048 3400 1.23e-05",
         "2 1.244e-05 802400 9.981855999999999 18.386656 7412 1.235e-05",
         "3 1.257e-05 946832 11.90167824 30.288334239999998 12146.16 1.241e-05",
         "4 1.275e-05 1117261 14.24507775 44.53341199 17732.465 1.25e-05",
         "5 1.298e-05 1318367 17.11240366 61.645815649999996 24324.3 1.261e-05",
         "6 1.327e-05 1555673 20.64378071 82.28959635999999 32102.665 1.276e-05",
         "7 1.362e-05 1835694 25.00215228 107.29174864 41281.135 1.294e-05",
         "8 1.403e-05 2166118 30.390635539999998 137.68238417999999 52111.725 1.315e-05",
         "9 1.451e-05 2556019 37.08783569 174.77021986999998 64891.82 1.34e-05",
         "10 1.507e-05 3016102 45.45265714 220.22287701 79972.33 1.371e-05",
         "11 1.571e-05 3559000 55.91189 276.13476701 97767.33 1.406e-05",
     }},
    {"okx SAT/USDT short worked",
     {
         "start 1.234e-05 limit 2e+07 cost 218.425 amount 16250000 error ''",
         "1 1.247e-05 2e+06 24.939999999999998 24.939999999999998 20000 1.235e-05",
         "2 1.285e-05 3e+06 38.550000000000004 63.49 50000 1.258e-05",
         "3 1.337e-05 4500000 60.165000000000006 123.655 95000 1.289e-05",
         "4 1.404e-05 6750000 94.77 218.425 162500 1.331e-05",
     }},
    {"okx SAT/USDT short martingale",
     {
         "start 1.234e-05 limit 2e+07 cost 78.37160814 amount 6199969 error ''",
         "1 1.241e-05 199999 2.48198759 2.48198759 3999.98 1.217e-05",
         "2 1.254e-05 999995 12.5399373 15.021924890000001 23999.88 1.228e-05",
         "3 1.267e-05 4999975 63.349683250000005 78.37160814 123999.38 1.24e-05",
     }},
    {"okx SAT/USDT short tiny",
     {
         "start 1.234e-05 limit 2e+07 cost 351.34988118 amount 17454798 error ''",
         "1 1.237e-05 2000 0.02474 0.02474 10 1.231e-05",
         "2 1.245e-05 2600 0.032369999999999996 0.057109999999999994 23 1.236e-05",
         "3 1.254e-05 3380 0.0423852 0.09949519999999999 39.9 1.241e-05",
         "4 1.265e-05 4394 0.0555841 0.15507929999999998 61.87 1.248e-05",
         "5 1.277e-05 5712 0.07294223999999999 0.22802153999999997 90.43 1.255e-05",
         "6 1.29e-05 7425 0.0957825 0.32380403999999996 127.555 1.263e-05",
         "7 1.305e-05 9652 0.1259586 0.44976264 175.815 1.273e-05",
         "8 1.321e-05 12547 0.16574587000000002 0.61550851 238.55 1.284e-05",
         "9 1.339e-05 16311 0.21840429 0.8339128 320.105 1.297e-05",
         "10 1.358e-05 21204 0.28795032 1.12186312 426.125 1.31e-05",
         "11 1.379e-05 27565 0.38012135 1.50198447 563.95 1.326e-05",
         "12 1.402e-05 35834 0.50239268 2.00437715 743.12 1.342e-05",
         "13 1.426e-05 46584 0.6642878400000001 2.66866499 976.04 1.361e-05",
         "14 1.452e-05 60559 0.87931668 3.54798167 1278.835 1.381e-05",
         "15 1.48e-05 78726 1.1651448 4.71312647 1672.465 1.403e-05",
         "16 1.51e-05 102343 1.5453793 6.258505769999999 2184.18 1.426e-05",
         "17 1.542e-05 133045 2.0515539 8.31005967 2849.405 1.451e-05",
         "18 1.576e-05 172958 2.7258180800000003 11.03587775 3714.195 1.479e-05",
         "19 1.613e-05 224845 3.62674985 14.662627599999999 4838.42 1.508e-05",
         "20 1.652e-05 292298 4.828762960000001 19.49139056 6299.91 1.54e-05",
         "21 1.694e-05 379987 6.436979780000001 25.92837034 8199.845 1.574e-05",
         "22 1.739e-05 493983 8.590364370000001 34.518734710000004 10669.76 1.61e-05",
         "23 1.786e-05 642177 11.46928122 45.98801593 13880.645 1.649e-05",
         "24 1.837e-05 834830 15.3358271 61.323843030000006 18054.795 1.69e-05",
         "25 1.891e-05 1085279 20.52262589 81.84646892 23481.19 1.735e-05",
         "26 1.948e-05 1410862 27.48359176 109.33006068 30535.5 1.782e-05",
         "27 2.009e-05 1834120 36.847470799999996 146.17753148 39706.1 1.832e-05",
         "28 2.074e-05 2384356 49.45154344 195.62907492 51627.88 1.886e-05",
         "29 2.143e-05 3099662 66.42575666 262.05483158 67126.19 1.943e-05",
         "30 2.216e-05 4029560 89.2950496 351.34988118 87273.99 2.003e-05",
     }},
    {"okx SAT/USDT short wide",
     {
         "start 1.234e-05 limit 2e+07 cost 721.72 amount 1.6e+07 error ''",
         "1 1.605e-05 4e+06 64.2 64.2 120000 1.559e-05",
         "2 2.568e-05 4e+06 102.72 166.92000000000002 240000 2.026e-05",
         "3 4.623e-05 4e+06 184.92000000000002 351.84000000000003 360000 2.847e-05",
         "4 9.247e-05 4e+06 369.88 721.72 480000 4.38e-05",
     }},
    {"binance BTC/USDT long many_rows",
     {
         "start 65432.1 limit 1000 cost 990.5248059 amount 0.015170000000000008 error ''",
         "1 65425.56 0.00037 24.2074572 24.2074572 0.24207457200000002 66079.82",
         "2 65419.02 0.00037 24.2050374 48.4124946 0.484124946 66076.52",
         "3 65412.48 0.00037 24.2026176 72.6151122 0.726151122 66073.22",
         "4 65405.94 0.00037 24.2001978 96.81531 0.9681531 66069.91",
         "5 65399.4 0.00037 24.197778 121.013088 1.21013088 66066.61",
         "6 65392.87 0.00037 24.1953619 145.2084499 1.4520844990000001 66063.31",
         "7 65386.34 0.00037 24.192945799999997 169.4013957 1.694013957 66060.01",
         "8 65379.81 0.00037 24.1905297 193.59192539999998 1.9359192539999999 66056.71",
         "9 65373.28 0.00037 24.188113599999998 217.780039 2.17780039 66053.41",
         "10 65366.75 0.00037 24.1856975 241.9657365 2.419657365 66050.11",
         "11 65360.22 0.00037 24.1832814 266.1490179 2.661490179 66046.81",
         "12 65353.69 0.00037 24.1808653 290.3298832 2.903298832 66043.51",
         "13 65347.16 0.00037 24.1784492 314.5083324 3.145083324 66040.22",
         "14 65340.63 0.00037 24.176033099999998 338.68436549999996 3.3868436549999994 66036.92",
         "15 65334.1 0.00037 24.173617 362.85798249999993 3.628579824999999 66033.62",
         "16 65327.57 0.00037 24.1712009 387.0291833999999 3.870291833999999 66030.32",
         "17 65321.04 0.00037 24.1687848 411.19796819999993 4.111979681999999 66027.02",
         "18 65314.51 0.00037 24.1663687 435.36433689999996 4.353643368999999 66023.73",
         "19 65307.98 0.00037 24.163952600000002 459.52828949999997 4.5952828949999995 66020.43",
         "20 65301.45 0.00037 24.161536499999997 483.689826 4.83689826 66017.13",
         "21 65294.92 0.00037 24.1591204 507.8489464 5.078489464 66013.83",
         "22 65288.4 0.00037 24.156708000000002 532.0056544 5.320056544 66010.53",
         "23 65281.88 0.00037 24.154295599999998 556.15995 5.5615995 66007.24",
         "24 65275.36 0.00037 24.1518832 580.3118332 5.803118332 66003.94",
         "25 65268.84 0.00037 24.1494708 604.461304 6.044613040000001 66000.64",
         "26 65262.32 0.00037 24.1470584 628.6083624 6.286083624000001 65997.35",
         "27 65255.8 0.00037 24.144646 652.7530084 6.527530084 65994.05",
         "28 65249.28 0.00037 24.1422336 676.895242 6.768952420000001 65990.76",
         "29 65242.76 0.00037 24.1398212 701.0350632000001 7.010350632000001 65987.46",
         "30 65236.24 0.00037 24.1374088 725.1724720000001 7.251724720000001 65984.17",
         "31 65229.72 0.00037 24.1349964 749.3074684000001 7.493074684000001 65980.87",
         "32 65223.2 0.00037 24.132583999999998 773.4400524 7.734400524 65977.58",
         "33 65216.68 0.00037 24.1301716 797.570224 7.97570224 65974.28",
         "34 65210.16 0.00037 24.1277592 821.6979832000001 8.216979832 65970.99",
         "35 65203.64 0.00037 24.1253468 845.82333 8.4582333 65967.69",
         "36 65197.12 0.00037 24.122934400000002 869.9462644 8.699462644 65964.4",
         "37 65190.61 0.00037 24.120525699999998 894.0667901 8.940667901000001 65961.1",
         "38 65184.1 0.00037 24.118116999999998 918.1849071 9.181849071 65957.81",
         "39 65177.59 0.00037 24.115708299999998 942.3006154000001 9.423006154000001 65954.52",
         "40 65171.08 0.00037 24.1132996 966.4139150000001 9.66413915 65951.22",
         "41 65164.57 0.00037 24.1108909 990.5248059 9.905248059 65947.93",
     }},
    {"okx SAT/USDT short many_rows",
     {
         "start 1.234e-05 limit 2e+07 cost 247.8023886 amount 19753080 error ''",
         "1 1.235e-05 493827 6.09876345 6.09876345 4938.27 1.223e-05",
         "2 1.236e-05 493827 6.10370172 12.20246517 9876.54 1.224e-05",
         "3 1.237e-05 493827 6.10863999 18.31110516 14814.81 1.224e-05",
         "4 1.238e-05 493827 6.11357826 24.42468342 19753.08 1.225e-05",
         "5 1.239e-05 493827 6.11851653 30.54319995 24691.35 1.225e-05",
         "6 1.24e-05 493827 6.1234548 36.66665475 29629.62 1.226e-05",
         "7 1.241e-05 493827 6.1283930699999996 42.79504782 34567.89 1.226e-05",
         "8 1.242e-05 493827 6.13333134 48.92837916 39506.16 1.227e-05",
         "9 1.243e-05 493827 6.13826961 55.06664877 44444.43 1.227e-05",
         "10 1.244e-05 493827 6.143207879999999 61.20985665 49382.7 1.228e-05",
         "11 1.245e-05 493827 6.14814615 67.3580028 54320.97 1.228e-05",
         "12 1.246e-05 493827 6.15308442 73.51108722 59259.24 1.229e-05",
         "13 1.247e-05 493827 6.158022689999999 79.66910990999999 64197.51 1.229e-05",
         "14 1.248e-05 493827 6.16296096 85.83207087 69135.78 1.23e-05",
         "15 1.249e-05 493827 6.167899230000001 91.9999701 74074.05 1.23e-05",
         "16 1.25e-05 493827 6.1728375 98.1728076 79012.32 1.231e-05",
         "17 1.251e-05 493827 6.17777577 104.35058337 83950.59 1.231e-05",
         "18 1.252e-05 493827 6.1827140400000005 110.53329740999999 88888.86 1.232e-05",
         "19 1.253e-05 493827 6.18765231 116.72094972 93827.13 1.232e-05",
         "20 1.254e-05 493827 6.19259058 122.9135403 98765.4 1.233e-05",
         "21 1.255e-05 493827 6.19752885 129.11106915 103703.67 1.233e-05",
         "22 1.256e-05 493827 6.20246712 135.31353627 108641.94 1.234e-05",
         "23 1.257e-05 493827 6.20740539 141.52094165999998 113580.21 1.234e-05",
         "24 1.258e-05 493827 6.21234366 147.73328531999996 118518.48 1.235e-05",
         "25 1.259e-05 493827 6.2172819299999995 153.95056724999998 123456.75 1.235e-05",
         "26 1.26e-05 493827 6.2222202 160.17278745 128395.02 1.236e-05",
         "27 1.261e-05 493827 6.22715847 166.39994592 133333.29 1.236e-05",
         "28 1.262e-05 493827 6.232096739999999 172.63204266 138271.56 1.237e-05",
         "29 1.263e-05 493827 6.23703501 178.86907767 143209.83 1.237e-05",
         "30 1.264e-05 493827 6.24197328 185.11105095 148148.1 1.238e-05",
         "31 1.265e-05 493827 6.246911549999999 191.35796249999999 153086.37 1.238e-05",
         "32 1.266e-05 493827 6.25184982 197.60981231999997 158024.64 1.239e-05",
         "33 1.267e-05 493827 6.256788090000001 203.86660041 162962.91 1.239e-05",
         "34 1.268e-05 493827 6.26172636 210.12832677 167901.18 1.24e-05",
         "35 1.269e-05 493827 6.26666463 216.3949914 172839.45 1.24e-05",
         "36 1.27e-05 493827 6.2716029 222.6665943 177777.72 1.241e-05",
         "37 1.271e-05 493827 6.27654117 228.94313547000002 182715.99 1.241e-05",
         "38 1.272e-05 493827 6.28147944 235.22461491 187654.26 1.242e-05",
         "39 1.273e-05 493827 6.28641771 241.51103262 192592.53 1.242e-05",
         "40 1.274e-05 493827 6.29135598 247.8023886 197530.8 1.243e-05",
     }},
    {"binance BTC/USDT long max_cost 2e+07",
     {
         "start 65432.1 limit 2e+07 cost 17972999.003441602 amount 275.36968 error ''",
         "1 65366.67 137.68484 8999999.5002828 8999999.5002828 44999.997501414 65693.51",
         "2 65170.57 137.68484 8972999.5031588 17972999.003441602 89864.99501720801 65594.97",
     }},
    {"binance BTC/USDT long max_cost 1.5e+07",
     {
         "start 65432.1 limit 1.5e+07 cost 8999999.5002828 amount 137.68484 error 'Calculated rows < 2'",
     }},
    {"binance BTC/USDT short max_cost 300",
     {
         "start 65432.1 limit 300 cost 8999999.9420396 amount 137.40974 error 'Calculated rows < 2'",
     }},
    {"okx BTC/USDT long max_cost 5e+07",
     {
         "start 65432.1 limit 5e+07 cost 39940000.02973509 amount 611.93237534 error ''",
         "1 65366.7 305.96618767 19999999.99956859 19999999.99956859 99999.99999784294 65693.6",
         "2 65170.6 305.96618767 19940000.030166503 39940000.02973509 199700.00014867543 65595",
     }},
};
// clang-format on

}  // namespace
}  // namespace tarvel
