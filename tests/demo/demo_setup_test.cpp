// tarvel-demo-setup on real trade.db files: the simulator's connection and keys stored as the
// program reads them, a second run over the first, the test networks, the live directories it
// refuses, the simulator lines it refuses, and the program around it, which leaves a directory
// where Tarvel runs alone.

#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <exchange_sim/simulator.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "cli/instance_lock.h"
#include "demo_setup.h"
#include "exchange/connection.h"
#include "exchange/exchange.h"
#include "exchange/exchanges.h"
#include "gateway/gateway.h"
#include "repository/bot_model.h"
#include "repository/db.h"
#include "repository/exchange_model.h"
#include "repository/unit_of_work.h"
#include "settings/installation_secret.h"
#include "settings/settings.h"
#include "support/child_process.h"
#include "support/stored_value.h"
#include "support/temp_dir.h"

namespace tarvel {
namespace {

using Json = nlohmann::ordered_json;
using demo::SetupError;
using demo::SimulatorBanner;

exchange_sim::Account keys(const std::string& api_key, const std::string& secret,
                           const std::string& passphrase = "") {
    exchange_sim::Account a;
    a.api_key = api_key;
    a.secret = secret;
    a.passphrase = passphrase;
    return a;
}

// The simulator's first line, as tarvel-exchange-sim prints it, for these accounts.
std::string banner_line(const std::string& url, const exchange_sim::Account& binance,
                        const exchange_sim::Account& okx) {
    return Json{
        {"url", url},
        {"accounts",
         {{{"exchange", "binance"}, {"apiKey", binance.api_key}, {"secret", binance.secret}},
          {{"exchange", "okx"},
           {"apiKey", okx.api_key},
           {"secret", okx.secret},
           {"passphrase", okx.passphrase}}}},
        {"symbols", {"BTCUSDT", "BTC-USDT"}}}
        .dump();
}

std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class DemoSetup : public ::testing::Test {
  protected:
    void SetUp() override {
        Settings::reset_shared_state();
        Exchange::reset_shared_state();
        Exchanges::reset_shared_state();
    }
    void TearDown() override {
        db::init_db("sqlite://");
        Settings::reset_shared_state();
        Exchanges::reset_shared_state();
    }

    std::string db_file() const { return (dir / "trade.db").string(); }
    std::string stored(const std::string& sql) const {
        return testing::stored_value(db_file(), sql);
    }
    std::string row_of(const std::string& exchange) const {
        return stored(
            "SELECT public_key || '|' || secret_key || '|' || password || '|' || "
            "good_key FROM exchanges WHERE name = '" +
            exchange + "'");
    }
    std::string setting() const {
        return stored("SELECT value FROM settings WHERE name = 'exchange_connection'");
    }

    // The directory opened as the program's start-up opens it: the key file's secret, the
    // exchange entries deciphered, the connection setting taken by the registry.
    std::unique_ptr<Settings> open_as_the_program() {
        db::init_db("sqlite:///" + std::filesystem::absolute(dir.path()).generic_string() +
                    "/trade.db");
        Settings::reset_shared_state();
        Exchanges::reset_shared_state();
        auto store = std::make_unique<Settings>();
        store->set("secret_key", InstallationSecret::load_or_create(dir.path()));
        Gateway(*store).update_exchanges();
        Exchanges::configure_connection(store->get_setting(kConnectionSetting));
        return store;
    }

    // A bot in the directory's trade.db, as the new-bot page leaves it.
    void add_bot() {
        db::init_db("sqlite:///" + db_file());
        auto bot = std::make_shared<BotModel>();
        bot->exchange_name = "binance";
        bot->base_currency = "BTC";
        bot->stake_currency = "USDT";
        bot->strategy = Strategies::LONG;
        auto uow = db::UnitOfWork::current();
        uow->add(bot);
        uow->commit();
        db::init_db("sqlite://");
    }

    testing::TempDir dir;
};

TEST_F(DemoSetup, StoresTheSimulatorAndItsKeysAsTheKeysPanelDoes) {
    exchange_sim::Simulator sim;
    sim.start();
    const auto binance = sim.binance_account();
    const auto okx = sim.okx_account();
    // The simulator's first line names its streams too: the setting points both there.
    Json line = Json::parse(banner_line(sim.url(), binance, okx));
    line["streams"] = "ws://127.0.0.1:4568";
    demo::setup_simulator(dir.path(), SimulatorBanner::parse(line.dump()));

    EXPECT_TRUE(std::filesystem::exists(dir / "tarvel.key"));
    const std::string at =
        R"({"base_url":")" + sim.url() + R"(","stream_url":"ws://127.0.0.1:4568"})";
    EXPECT_EQ(Json::parse(setting()), Json::parse(R"({"binance":)" + at + R"(,"okx":)" + at + "}"));
    // Enciphered in the table, never in the clear; Binance's empty pass phrase enciphered too.
    for (const char* column : {"secret_key", "password"}) {
        for (const char* name : {"binance", "okx"}) {
            const std::string text = stored("SELECT " + std::string(column) +
                                            " FROM exchanges WHERE name = '" + name + "'");
            EXPECT_EQ(text.rfind("v1:", 0), 0u) << name << " " << column;
        }
    }
    EXPECT_EQ(stored("SELECT COUNT(*) FROM exchanges WHERE good_key = 1"), "2");
    // A bot to start: BTC/USDT long on Binance, stopped, with the new-bot page's defaults.
    EXPECT_EQ(stored("SELECT exchange_name || ' ' || base_currency || '/' || stake_currency || ' ' "
                     "|| strategy || ' ' || state FROM bots"),
              "binance BTC/USDT LONG STOPPED");
    EXPECT_EQ(stored("SELECT s.first_step || ' ' || s.profit || ' ' || s.interval || ' ' || "
                     "s.balance_limit_p FROM bot_settings s JOIN bots b ON b.id = s.bot_id"),
              "0.1 0.5 2.0 100.0");

    // The program finds both exchanges working, at the simulator, with keys that open them.
    auto store = open_as_the_program();
    EXPECT_EQ(store->working_exchanges(), (std::vector<std::string>{"Binance", "Okx"}));
    EXPECT_EQ(Exchanges::connection_where(), "SIMULATOR");
    const auto b = store->get_exchange("binance");
    const auto o = store->get_exchange("okx");
    ASSERT_TRUE(b && o);
    EXPECT_EQ(b->public_key(), binance.api_key);
    EXPECT_EQ(b->secret_key(), binance.secret);
    EXPECT_EQ(b->password(), "");
    EXPECT_EQ(o->password(), okx.passphrase);
    EXPECT_TRUE(Exchanges::key_test("binance", b->public_key(), b->secret_key(), b->password()));
    EXPECT_TRUE(Exchanges::key_test("okx", o->public_key(), o->secret_key(), o->password()));
}

TEST_F(DemoSetup, RunAgainItOverwritesWithTheNewSimulator) {
    auto binance = keys("first-binance-key", "first-binance-secret");
    auto okx = keys("first-okx-key", "first-okx-secret", "first-pass");
    demo::setup_simulator(
        dir.path(), SimulatorBanner::parse(banner_line("http://127.0.0.1:40001", binance, okx)));
    add_bot();
    const std::string key_file = slurp(dir / "tarvel.key");

    binance.api_key = "second-binance-key";
    binance.secret = "second-binance-secret";
    okx.passphrase = "second-pass";
    demo::setup_simulator(
        dir.path(), SimulatorBanner::parse(banner_line("http://127.0.0.1:40002", binance, okx)));

    EXPECT_EQ(slurp(dir / "tarvel.key"), key_file);
    EXPECT_EQ(stored("SELECT COUNT(*) FROM settings WHERE name = 'exchange_connection'"), "1");
    EXPECT_NE(setting().find("http://127.0.0.1:40002"), std::string::npos) << setting();
    EXPECT_EQ(setting().find("40001"), std::string::npos) << setting();
    EXPECT_EQ(stored("SELECT COUNT(*) FROM exchanges"), "2");
    // The starter bot of the first run and the user's own; no second starter.
    EXPECT_EQ(stored("SELECT COUNT(*) FROM bots"), "2");
    auto store = open_as_the_program();
    EXPECT_EQ(store->get_exchange("binance")->public_key(), "second-binance-key");
    EXPECT_EQ(store->get_exchange("binance")->secret_key(), "second-binance-secret");
    EXPECT_EQ(store->get_exchange("okx")->password(), "second-pass");
    EXPECT_TRUE(store->get_exchange("okx")->good_key());
}

TEST_F(DemoSetup, TestnetWritesTheTestNetworksAndLeavesTheKeysAlone) {
    // A fresh directory: the setting and a keyless row per exchange.
    demo::setup_testnet(dir.path());
    EXPECT_EQ(Json::parse(setting()),
              Json::parse(R"({"binance":{"base_url":"https://testnet.binance.vision"},)"
                          R"("okx":{"demo_trading":true}})"));
    EXPECT_EQ(row_of("binance"), "|||0");
    EXPECT_EQ(row_of("okx"), "|||0");

    // A simulator directory moved to the test networks keeps its stored keys as they were.
    testing::TempDir other;
    demo::setup_simulator(
        other.path(), SimulatorBanner::parse(banner_line("http://127.0.0.1:40003", keys("k", "s"),
                                                         keys("ok", "os", "op"))));
    const auto rows_before =
        testing::stored_value((other / "trade.db").string(),
                              "SELECT group_concat(public_key || secret_key || "
                              "password || good_key) FROM exchanges");
    demo::setup_testnet(other.path());
    EXPECT_EQ(testing::stored_value((other / "trade.db").string(),
                                    "SELECT group_concat(public_key || secret_key || password || "
                                    "good_key) FROM exchanges"),
              rows_before);
    EXPECT_EQ(demo::venue_of(testing::stored_value(
                  (other / "trade.db").string(),
                  "SELECT value FROM settings WHERE name = 'exchange_connection'")),
              demo::Venue::kTestnet);
}

// Keys of the live exchanges would be lost for good: a directory that trades there and holds
// anything is left exactly as it was, for the demo and the test networks alike. The demo also
// leaves alone test keys, and keys under a setting the program refuses (they may be live ones);
// the test networks' setup rewrites such a setting and keeps the keys.
TEST_F(DemoSetup, RefusesADirectoryThatTradesOnTheLiveExchanges) {
    struct Case {
        const char* name;
        std::string connection;  // "" leaves the setting unset
        bool keys;
        bool bot;
        // What the demo's refusal says, and whether the test networks' refuses too; "" is done.
        std::string demo_refusal;
        bool testnet_refused;
    };
    const std::string simulator = demo::simulator_connection("http://127.0.0.1:40004");
    const std::vector<Case> cases = {
        {"live with keys", "", true, false, "live exchanges", true},
        {"live with a bot", "", false, true, "live exchanges", true},
        {"live, timeouts only, with keys", R"({"request_timeout_ms": 5000})", true, false,
         "live exchanges", true},
        {"a setting the program refuses, with keys", "{not json", true, false,
         "setting the program refuses", false},
        {"a setting the program refuses, empty", "{not json", false, false, "", false},
        {"one exchange live, with keys", R"({"binance":{"base_url":"http://127.0.0.1:40004"}})",
         true, false, "live exchanges", true},
        {"live and empty", "", false, false, "", false},
        {"the simulator with keys and a bot", simulator, true, true, "", false},
        {"the test networks with keys", demo::testnet_connection(), true, false, "test networks",
         false},
        {"the test networks with a bot", demo::testnet_connection(), false, true, "test networks",
         false},
    };
    const SimulatorBanner banner = SimulatorBanner::parse(
        banner_line("http://127.0.0.1:40005", keys("k", "s"), keys("ok", "os", "op")));
    for (const auto& c : cases) {
        for (const bool testnet : {false, true}) {
            testing::TempDir case_dir;
            const std::string file = (case_dir / "trade.db").string();
            {
                db::init_db("sqlite:///" + file);
                Settings::reset_shared_state();
                Settings store;
                store.set("secret_key", InstallationSecret::load_or_create(case_dir.path()));
                Gateway(store).update_exchanges();
                if (!c.connection.empty()) {
                    Settings::save(kConnectionSetting, c.connection);
                }
                if (c.keys) {
                    // A key alone marks the row as the user's; no secret is needed for that.
                    auto row = ExchangeModel::get_key("binance");
                    row->public_key = "live-key";
                    row->good_key = true;
                    ExchangeModel::commit();
                }
                db::init_db("sqlite://");
            }
            if (c.bot) {
                db::init_db("sqlite:///" + file);
                auto bot = std::make_shared<BotModel>();
                bot->exchange_name = "binance";
                bot->base_currency = "BTC";
                bot->stake_currency = "USDT";
                auto uow = db::UnitOfWork::current();
                uow->add(bot);
                uow->commit();
                db::init_db("sqlite://");
            }
            const auto snapshot = [&] {
                return testing::stored_value(file,
                                             "SELECT group_concat(public_key || secret_key || "
                                             "good_key) FROM exchanges") +
                       "/" +
                       testing::stored_value(
                           file, "SELECT value FROM settings WHERE name = 'exchange_connection'");
            };
            const std::string before = snapshot();
            const std::string label = std::string(c.name) + (testnet ? " (testnet)" : " (demo)");
            const bool refused = testnet ? c.testnet_refused : !c.demo_refusal.empty();
            if (refused) {
                try {
                    testnet ? demo::setup_testnet(case_dir.path())
                            : demo::setup_simulator(case_dir.path(), banner);
                    ADD_FAILURE() << label << ": not refused";
                } catch (const SetupError& e) {
                    EXPECT_NE(std::string(e.what()).find(testnet ? std::string("live exchanges")
                                                                 : c.demo_refusal),
                              std::string::npos)
                        << e.what();
                }
                EXPECT_EQ(snapshot(), before) << label;
            } else {
                EXPECT_NO_THROW(testnet ? demo::setup_testnet(case_dir.path())
                                        : demo::setup_simulator(case_dir.path(), banner))
                    << label;
                EXPECT_EQ(
                    testing::stored_value(
                        file, "SELECT value FROM settings WHERE name = 'exchange_connection'"),
                    testnet ? demo::testnet_connection() : demo::simulator_connection(banner.url))
                    << label;
            }
            db::init_db("sqlite://");
        }
    }
}

TEST(SimulatorBannerTest, TakesTheSimulatorsFirstLineOnly) {
    const auto binance = keys("bk", "very-secret-b");
    const auto okx = keys("ok", "very-secret-o", "pp");
    const std::string good = banner_line("http://127.0.0.1:4567", binance, okx);
    const auto banner = SimulatorBanner::parse(good);
    EXPECT_EQ(banner.url, "http://127.0.0.1:4567");
    ASSERT_EQ(banner.accounts.size(), 2u);
    EXPECT_EQ(banner.accounts[0].exchange, "binance");
    EXPECT_EQ(banner.accounts[0].secret, "very-secret-b");
    EXPECT_EQ(banner.accounts[1].passphrase, "pp");
    EXPECT_NO_THROW(SimulatorBanner::parse(banner_line("http://localhost:80", binance, okx)));
    EXPECT_EQ(banner.streams_url, "") << "a simulator without streams";

    auto with = [&](const std::function<void(Json&)>& change) {
        Json j = Json::parse(good);
        change(j);
        return j.dump();
    };
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"not JSON", "Exchange simulator listening on http://127.0.0.1:4567"},
        {"not an object", "[1, 2]"},
        {"https", banner_line("https://127.0.0.1:4567", binance, okx)},
        {"another host", banner_line("http://10.0.0.7:4567", binance, okx)},
        {"a host that looks local", banner_line("http://127.0.0.1.example.com:4567", binance, okx)},
        {"user info", banner_line("http://127.0.0.1:4567@example.com", binance, okx)},
        {"a path", banner_line("http://127.0.0.1:4567/api", binance, okx)},
        {"no port", banner_line("http://127.0.0.1", binance, okx)},
        {"port 0", banner_line("http://127.0.0.1:0", binance, okx)},
        {"port too high", banner_line("http://127.0.0.1:65536", binance, okx)},
        {"no accounts", with([](Json& j) { j.erase("accounts"); })},
        {"no OKX account", with([](Json& j) { j["accounts"].erase(1); })},
        {"two Binance accounts", with([](Json& j) { j["accounts"][1] = j["accounts"][0]; })},
        {"an unknown exchange", with([](Json& j) { j["accounts"][1]["exchange"] = "kraken"; })},
        {"OKX without its pass phrase",
         with([](Json& j) { j["accounts"][1].erase("passphrase"); })},
        {"an empty key", with([](Json& j) { j["accounts"][0]["apiKey"] = ""; })},
        {"a secret that is no text", with([](Json& j) { j["accounts"][0]["secret"] = 7; })},
        {"streams elsewhere", with([](Json& j) { j["streams"] = "ws://10.0.0.7:4568"; })},
        {"streams over TLS", with([](Json& j) { j["streams"] = "wss://127.0.0.1:4568"; })},
        {"streams that are no text", with([](Json& j) { j["streams"] = 4568; })},
    };
    for (const auto& [name, line] : bad) {
        try {
            SimulatorBanner::parse(line);
            ADD_FAILURE() << name << ": taken";
        } catch (const SetupError& e) {
            const std::string what = e.what();
            EXPECT_EQ(what.find("very-secret"), std::string::npos) << name << ": " << what;
        }
    }
}

TEST(VenueTest, ReadsTheSettingAsTheProgramDoes) {
    using demo::Venue;
    const std::vector<std::pair<std::string, Venue>> cases = {
        {"", Venue::kLive},
        {"{}", Venue::kLive},
        {R"({"connect_timeout_ms": 3000})", Venue::kLive},
        {"[]", Venue::kLive},
        {R"({"kraken": {}})", Venue::kLive},
        {R"({"binance":{"base_url":"http://127.0.0.1:1"}})", Venue::kLive},
        {R"({"base_url":"http://127.0.0.1:9"})", Venue::kSimulator},
        {demo::simulator_connection("http://127.0.0.1:9"), Venue::kSimulator},
        {demo::testnet_connection(), Venue::kTestnet},
        {R"({"binance":{"base_url":"http://127.0.0.1:9"},"okx":{"demo_trading":true}})",
         Venue::kTestnet},
        {R"({"binance":{"base_url":"https://api.binance.com"},"okx":{"demo_trading":true}})",
         Venue::kLive},
    };
    for (const auto& [text, venue] : cases) {
        EXPECT_EQ(demo::venue_of(text), venue) << text;
    }
}

#ifndef _WIN32
// The program: the simulator's line on standard input, the directory or its trade.db named.
TEST_F(DemoSetup, TheProgramReadsTheSimulatorsLineFromItsInput) {
    const std::string banner_file = (dir / "banner.txt").string();
    std::ofstream(banner_file) << banner_line("http://127.0.0.1:40006", keys("bk", "b-secret-text"),
                                              keys("ok", "o-secret-text", "pp"))
                               << "\nExchange simulator listening on ...\n";
    const auto run = [&](const std::vector<std::string>& args, const std::string& input) {
        std::vector<std::string> sh = {"-c", "exec \"$0\" \"$@\" < \"" + input + "\"",
                                       TARVEL_DEMO_SETUP};
        sh.insert(sh.end(), args.begin(), args.end());
        auto child = std::make_unique<testing::ChildProcess>(
            "/bin/sh", sh, std::vector<std::string>{}, (dir / "out.txt").string());
        const auto code = child->wait_exit();
        return std::make_pair(code.value_or(-1), child->output());
    };
    const std::string demo_dir = (dir / "demo").string();
    auto [code, out] = run({demo_dir + "/trade.db"}, banner_file);
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(out.find("http://127.0.0.1:40006"), std::string::npos) << out;
    EXPECT_EQ(out.find("secret-text"), std::string::npos) << out;
    EXPECT_NE(testing::stored_value(demo_dir + "/trade.db",
                                    "SELECT value FROM settings WHERE name = 'exchange_connection'")
                  .find("40006"),
              std::string::npos);

    std::tie(code, out) = run({"--testnet", demo_dir}, "/dev/null");
    EXPECT_EQ(code, 0) << out;
    EXPECT_EQ(demo::venue_of(testing::stored_value(
                  demo_dir + "/trade.db",
                  "SELECT value FROM settings WHERE name = 'exchange_connection'")),
              demo::Venue::kTestnet);

    // A line that is not the simulator's fails and says why; no line at all, or a wrong option,
    // is a usage error.
    const std::string wrong = (dir / "wrong.txt").string();
    std::ofstream(wrong) << R"({"url": "http://example.com:80", "accounts": []})"
                         << "\n";
    std::tie(code, out) = run({demo_dir}, wrong);
    EXPECT_EQ(code, 1) << out;
    EXPECT_NE(out.find("http://127.0.0.1:PORT"), std::string::npos) << out;
    std::tie(code, out) = run({demo_dir}, "/dev/null");
    EXPECT_EQ(code, 2) << out;
    std::tie(code, out) = run({"--live", demo_dir}, "/dev/null");
    EXPECT_EQ(code, 2) << out;
}

// While Tarvel runs in a directory (a second scripts/run --demo there), the setup writes
// nothing into its trade.db: it ends naming that process, as a second start of the program does.
TEST_F(DemoSetup, TheProgramLeavesADirectoryWhereTarvelRunsAsItIs) {
    const auto demo_dir = dir / "demo";
    std::filesystem::create_directories(demo_dir);
    const std::string banner_file = (dir / "banner.txt").string();
    std::ofstream(banner_file) << banner_line("http://127.0.0.1:40006", keys("bk", "b-secret"),
                                              keys("ok", "o-secret", "pp"))
                               << "\n";
    const auto run = [&](const std::string& option) {
        testing::ChildProcess child(
            "/bin/sh",
            {"-c", "exec \"$0\" $1 \"$2\" < \"$3\"", TARVEL_DEMO_SETUP, option, demo_dir.string(),
             option.empty() ? banner_file : "/dev/null"},
            {}, (dir / "out.txt").string());
        const auto code = child.wait_exit();
        return std::make_pair(code.value_or(-1), child.output());
    };
    // The lock as the running program holds it.
    auto running = std::make_unique<cli::InstanceLock>(demo_dir);
    ASSERT_TRUE(running->try_lock()) << running->refusal();
    for (const std::string option : {"", "--testnet"}) {
        SCOPED_TRACE(option);
        const auto [code, out] = run(option);
        EXPECT_EQ(code, 1) << out;
        EXPECT_NE(
            out.find("tarvel-demo-setup: Tarvel is already running on " +
                     (demo_dir / "trade.db").string() + ": process " + std::to_string(::getpid())),
            std::string::npos)
            << out;
        EXPECT_FALSE(std::filesystem::exists(demo_dir / "trade.db"));
        EXPECT_FALSE(std::filesystem::exists(demo_dir / "tarvel.key"));
    }
    // Once that process is gone, the same setup goes through, and leaves the lock free.
    running.reset();
    const auto [code, out] = run("");
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(testing::stored_value((demo_dir / "trade.db").string(),
                                    "SELECT value FROM settings WHERE name = 'exchange_connection'")
                  .find("40006"),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(demo_dir / "trade.db.lock"));
}
#endif

}  // namespace
}  // namespace tarvel
