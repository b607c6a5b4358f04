// The command line: bad arguments refused with exit 2 and a message naming them, a candle file
// with rules and fees run with no network at all, gaps and bad files said where, a bot of
// trade.db read without a byte of it changing, and candles cached so that a second run over the
// same range asks the exchange nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include <exchange_sim/simulator.h>
#include <nlohmann/json.hpp>

#include "backtest/backtest_command.h"
#include "base/clock.h"
#include "core/bot.h"
#include "exchange/client/request_budget.h"
#include "exchange/exchange.h"
#include "repository/db.h"
#include "repository/unit_of_work.h"
#include "support/temp_dir.h"

namespace tarvel::backtest {
namespace command_test {

constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kDay = 86'400'000;
constexpr std::int64_t kJan1 = 1'767'225'600'000;  // 2026-01-01 00:00 UTC

struct Outcome {
    int code = 0;
    std::string out;
    std::string err;
};

Outcome run(const QStringList& args) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    Outcome r;
    r.code = backtest_command(args);
    r.out = ::testing::internal::GetCapturedStdout();
    r.err = ::testing::internal::GetCapturedStderr();
    return r;
}

// A day of minute candles swinging 3 % around 1000, as a Binance kline CSV.
std::string swing_csv(std::int64_t from, int minutes, int skip = -1) {
    std::ostringstream out;
    double last = 1000;
    for (int i = 0; i < minutes; ++i) {
        const double next = std::round(1000.0 * (1.0 + 0.03 * std::sin(2 * M_PI * (i + 1) / 120)));
        if (i != skip) {
            const std::int64_t t = from + i * kMinute;
            out << t << ',' << last << ',' << std::max(last, next) + 1 << ','
                << std::min(last, next) - 1 << ',' << next << ",1," << t + kMinute - 1
                << ",1000,10,0.5,500,0\n";
        }
        last = next;
    }
    return out.str();
}

const char* const kSettings = R"({"first_step": 1, "order_step": 2, "step_plus": 1,
  "martingale": 50, "order_size": 10, "profit": 1, "reload": 0.5, "open_orders": 2,
  "interval": 2, "limit_in_percent": false, "balance_limit": 1000, "strategy": "long"})";

class CommandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        db::init_db("sqlite://");
        Exchange::reset_shared_state();
        client::RequestBudget::reset_all();
        write("settings.json", kSettings);
        write("BTCUSDT-1m-2026-01-01.csv", swing_csv(kJan1, 1440));
    }
    void TearDown() override { db::init_db("sqlite://"); }

    void write(const std::string& name, const std::string& content) {
        std::ofstream(dir / name, std::ios::binary) << content;
    }
    static std::string read(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    QStringList offline(const QStringList& more = {}) const {
        return QStringList{"--exchange", "binance",
                           "--pair",     "BTC/USDT",
                           "--from",     "2026-01-01",
                           "--to",       "2026-01-02",
                           "--candles",  "BTCUSDT-1m-2026-01-01.csv",
                           "--rules",    "tick=1,step=0.001,min_amount=0.001,min_cost=10",
                           "--fee",      "0.1"} +
               more;
    }

    // Now is a week after the candles.
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(kJan1 + 7 * kDay);
    ScopedClock scoped{clock};
    testing::TempDir dir;
    testing::ScopedCwd cwd{dir.path()};
};

TEST_F(CommandTest, BadArgumentsExitWithTwoAndSayWhatIsWrong) {
    struct Case {
        QStringList args;
        std::string says;
    };
    const QStringList base = {"--exchange", "binance",    "--pair", "BTC/USDT",
                              "--from",     "2026-01-01", "--to",   "2026-01-02"};
    const std::vector<Case> cases = {
        {{"--exchange", "binance", "--from", "2026-01-01", "--to", "2026-01-02"}, "--pair"},
        {{"--exchange", "kraken", "--pair", "BTC/USDT", "--from", "2026-01-01", "--to",
          "2026-01-02"},
         "kraken"},
        {{"--exchange", "binance", "--pair", "BTCUSDT", "--from", "2026-01-01", "--to",
          "2026-01-02"},
         "BASE/QUOTE"},
        {{"--exchange", "binance", "--pair", "BTC/USDT", "--from", "2026-13-01", "--to",
          "2026-01-02"},
         "2026-13-01"},
        {{"--exchange", "binance", "--pair", "BTC/USDT", "--from", "2026-01-02", "--to",
          "2026-01-02"},
         "empty"},
        {{"--exchange", "binance", "--pair", "BTC/USDT", "--from", "2026-02-01", "--to",
          "2026-03-01"},
         "future"},
        {base + QStringList{"--settings", "settings.json", "--bot", "1"}, "not both"},
        {base + QStringList{"--rules", "tick=1"}, "min_cost"},
        {base + QStringList{"--rules", "tick=1,step=x,min_amount=0,min_cost=0"}, "step"},
        {base + QStringList{"--fee", "-1"}, "--fee"},
        {base + QStringList{"--interval", "7m"}, "7m"},
        {base + QStringList{"--settings", "missing.json"}, "missing.json"},
        {base + QStringList{"--bogus"}, "bogus"},
        {base + QStringList{"--fee-coin", "BNB"}, "--fee-coin-price"},
    };
    for (const Case& c : cases) {
        const Outcome r = run(c.args);
        EXPECT_EQ(r.code, 2) << c.args.join(' ').toStdString();
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    write("bad.json", R"({"first_step": 1, "profit_per_round": 2})");
    const Outcome r = run(base + QStringList{"--settings", "bad.json"});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("profit_per_round"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "trade.db"));
}

TEST_F(CommandTest, ACandleFileWithRulesAndFeesRunsWithoutANetwork) {
    const Outcome r = run(
        offline({"--settings", "settings.json", "--json", "out.json", "--rounds", "rounds.csv"}));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("Rounds completed"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Buy and hold"), std::string::npos) << r.out;
    const auto json = nlohmann::json::parse(read(dir / "out.json"));
    for (const char* key : {"candles", "rounds", "profit", "fees", "max_drawdown", "buy_and_hold",
                            "rounds_list", "equity", "fills"}) {
        EXPECT_TRUE(json.contains(key)) << key;
    }
    EXPECT_EQ(json["candles"], 1440);
    EXPECT_GT(json["rounds"].get<int>(), 0);
    EXPECT_GT(json["fees"].get<double>(), 0.0);
    EXPECT_EQ(json["rounds_list"].size(), json["rounds"].get<std::size_t>() + 1);
    const std::string csv = read(dir / "rounds.csv");
    EXPECT_EQ(csv.rfind("bot,round,start,end,entry_rows,bought,bought_avg_price", 0), 0u) << csv;
    EXPECT_NE(csv.find("take-profit"), std::string::npos);
    // No network, no store: nothing but the outputs asked for.
    EXPECT_FALSE(std::filesystem::exists(dir / "candles.db"));
    EXPECT_FALSE(std::filesystem::exists(dir / "trade.db"));
}

TEST_F(CommandTest, GapsAndBadFilesAreRefusedSayingWhere) {
    write("BTCUSDT-1m-2026-01-01.csv", swing_csv(kJan1, 1440, 600));
    Outcome r = run(offline({"--settings", "settings.json"}));
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(
        r.err.find("A gap in the candles: none from 2026-01-01 10:00 UTC to 2026-01-01 10:01 UTC"),
        std::string::npos)
        << r.err;

    write("BTCUSDT-1m-2026-01-01.csv", swing_csv(kJan1, 1000));
    r = run(offline({"--settings", "settings.json"}));
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("none from 2026-01-01 16:40 UTC to 2026-01-02 00:00 UTC"),
              std::string::npos)
        << r.err;

    const std::string whole = swing_csv(kJan1, 1440);
    write("BTCUSDT-1m-2026-01-01.csv", whole.substr(0, whole.size() - 30));
    r = run(offline({"--settings", "settings.json"}));
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("truncated"), std::string::npos) << r.err;

    write("ETHUSDT-1m-2026-01-01.csv", whole);
    r = run({"--exchange", "binance", "--pair", "BTC/USDT", "--from", "2026-01-01", "--to",
             "2026-01-02", "--candles", "ETHUSDT-1m-2026-01-01.csv", "--rules",
             "tick=1,step=0.001,min_amount=0.001,min_cost=10", "--fee", "0.1"});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("ETHUSDT candles, not BTC/USDT"), std::string::npos) << r.err;

    write("settings.json", R"({"profit": 0.05, "order_size": 10, "limit_in_percent": false,
                              "balance_limit": 1000})");
    write("BTCUSDT-1m-2026-01-01.csv", whole);
    r = run(offline({"--settings", "settings.json"}));
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("settings cannot be traded"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "trade.db"));
}

TEST_F(CommandTest, ABotOfTradeDbIsReadAndTradeDbIsLeftAsItWas) {
    const std::string url = "sqlite:///" + (dir / "trade.db").string();
    db::init_db(url);
    auto bot = std::make_shared<Bot>();
    bot->exchange_name = "binance";
    bot->base_currency = "BTC";
    bot->stake_currency = "USDT";
    bot->strategy = Strategies::LONG;
    bot->last_activity = 1;
    auto uow = db::UnitOfWork::current();
    uow->add(bot);
    uow->commit();
    auto s = std::make_shared<BotSettingsModel>();
    s->bot_id = bot->id;
    s->first_step = 1;
    s->order_step = 2;
    s->step_plus = 1;
    s->martingale = 50;
    s->order_size = 10;
    s->profit = 1;
    s->reload = 0.5;
    s->open_orders = 2;
    s->interval = 2;
    s->limit_in_percent = 0;
    s->balance_limit_n = 1000;
    uow->add(s);
    uow->commit();
    const std::int64_t id = bot->id;
    bot.reset();
    s.reset();
    uow.reset();
    db::checkpoint();
    db::init_db("sqlite://");
    const std::string before = read(dir / "trade.db");
    const auto listing = [&] {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
            const std::string name = e.path().filename().string();
            if (name.rfind("trade.db", 0) == 0) {
                names.push_back(name);
            }
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    const auto files_before = listing();

    const Outcome r = run(offline({"--bot", QString::number(id), "--json", "out.json"}));
    ASSERT_EQ(r.code, 0) << r.err;
    const auto json = nlohmann::json::parse(read(dir / "out.json"));
    EXPECT_GT(json["rounds"].get<int>(), 0);
    EXPECT_EQ(read(dir / "trade.db"), before);
    EXPECT_EQ(listing(), files_before);

    const Outcome other = run(offline({"--bot", "999"}));
    EXPECT_EQ(other.code, 2);
    EXPECT_NE(other.err.find("no bot 999"), std::string::npos) << other.err;
}

TEST_F(CommandTest, CandlesFromTheExchangeAreCachedSoASecondRunAsksNothing) {
    exchange_sim::Simulator sim;
    sim.start(0);
    // The simulator's price path over the day: each minute's candle as the file has it.
    const std::string csv = swing_csv(kJan1, 1440);
    std::istringstream lines(csv);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> f;
        std::stringstream ss(line);
        for (std::string cell; std::getline(ss, cell, ',');) {
            f.push_back(cell);
        }
        const std::int64_t t = std::stoll(f[0]);
        const bool rising = std::stod(f[4]) >= std::stod(f[1]);
        const std::string path[4] = {f[1], rising ? f[3] : f[2], rising ? f[2] : f[3], f[4]};
        for (int k = 0; k < 4; ++k) {
            clock->set_ms(t + k * 15'000);
            sim.set_price(exchange_sim::Exchange::kBinance, "BTCUSDT", path[k]);
        }
    }
    clock->set_ms(kJan1 + 7 * kDay);
    const QStringList args = {"--exchange",    "binance",    "--pair",
                              "BTC/USDT",      "--from",     "2026-01-01",
                              "--to",          "2026-01-02", "--settings",
                              "settings.json", "--base-url", QString::fromStdString(sim.url()),
                              "--json",        "out.json"};
    const auto klines = [&] {
        const auto log = sim.request_log();
        const auto it = log.counts.find("GET /api/v3/klines");
        return it == log.counts.end() ? 0 : it->second;
    };
    Outcome r = run(args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(klines(), 2);
    const auto first = nlohmann::json::parse(read(dir / "out.json"));
    EXPECT_TRUE(std::filesystem::exists(dir / "candles.db"));

    sim.clear_request_log();
    r = run(args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(sim.request_log().total, 0);
    const auto second = nlohmann::json::parse(read(dir / "out.json"));
    EXPECT_EQ(first["profit"], second["profit"]);
    EXPECT_EQ(first["rounds"], second["rounds"]);
    // The market's rules came from the exchange once and from the store after.
    EXPECT_EQ(second["rules"]["tick"], 0.01);

    r = run({"--exchange", "binance", "--pair", "NOPE/USDT", "--from", "2026-01-01", "--to",
             "2026-01-02", "--settings", "settings.json", "--base-url",
             QString::fromStdString(sim.url())});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("NOPE/USDT"), std::string::npos) << r.err;
}

// A sweep: every combination on several threads, ranked; a bad range refused.
TEST_F(CommandTest, ASweepRunsEveryCombinationAndRanksThem) {
    const Outcome r =
        run(offline({"--settings", "settings.json", "--sweep", "profit=0.5:1.5:0.5", "--sweep",
                     "open_orders=1:2:1", "--threads", "3", "--json", "sweep.json"}));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("By profit"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("By largest unrealised loss"), std::string::npos) << r.out;
    const auto json = nlohmann::json::parse(read(dir / "sweep.json"));
    ASSERT_EQ(json["sweep"].size(), 6u);
    EXPECT_EQ(json["sweep"][0]["settings"]["profit"], 0.5);
    EXPECT_EQ(json["sweep"][0]["settings"]["open_orders"], 1);
    EXPECT_EQ(json["sweep"][5]["settings"]["profit"], 1.5);
    // The sweep's variant of the settings file's own values is the single run's result.
    const Outcome single = run(offline({"--settings", "settings.json", "--json", "one.json"}));
    ASSERT_EQ(single.code, 0) << single.err;
    const auto one = nlohmann::json::parse(read(dir / "one.json"));
    EXPECT_EQ(json["sweep"][3]["settings"]["profit"], 1.0);
    EXPECT_EQ(json["sweep"][3]["settings"]["open_orders"], 2);
    EXPECT_EQ(json["sweep"][3]["profit"], one["profit"]);
    EXPECT_EQ(json["sweep"][3]["rounds"], one["rounds"]);

    for (const char* bad :
         {"profit=1:0.5:0.1", "profit=0.5:1:0", "depth=1:2:1", "profit=a:2:1", "profit"}) {
        const Outcome b = run(offline({"--settings", "settings.json", "--sweep", bad}));
        EXPECT_EQ(b.code, 2) << bad;
        EXPECT_NE(b.err.find("--sweep"), std::string::npos) << b.err;
    }
}

}  // namespace command_test
}  // namespace tarvel::backtest
