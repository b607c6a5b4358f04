// The connection setting: what each text gives the adapters, which exchanges it refuses and
// why, and what the window is told about where the program trades; then the registry and the
// key test, which both reach the exchanges the way the setting says and open nothing where it is
// wrong.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "adapter_fixture.h"
#include "exceptions/exceptions.h"
#include "exchange/connection.h"
#include "repository/db.h"
#include "repository/exchange_model.h"
#include "repository/unit_of_work.h"
#include "settings/settings.h"

namespace tarvel {
namespace {

const std::vector<std::string> kIds = {"binance", "okx"};
const std::string kInvalid = "Invalid connection setting: ";

struct ConnectionCase {
    std::string name;
    std::string text;
    // The options each exchange gets ("" for none: the production host), or the start of its
    // problem after the prefix.
    std::string binance_options, okx_options;
    std::string binance_problem, okx_problem;
    std::string where;
};

TEST(ConnectionSetting, EachTextGivesItsOptionsItsProblemsAndWhereItTrades) {
    const std::vector<ConnectionCase> cases = {
        {"missing", "", "", "", "", "", ""},
        {"blank", "  \n", "", "", "", "", ""},
        {"empty object", "{}", "", "", "", "", ""},
        {"simulator",
         R"({"binance":{"base_url":"http://127.0.0.1:4100"},"okx":{"base_url":"http://localhost:4100/"}})",
         R"({"base_url":"http://127.0.0.1:4100"})", R"({"base_url":"http://localhost:4100"})", "",
         "", "SIMULATOR"},
        {"testnets",
         R"({"binance":{"base_url":"https://testnet.binance.vision"},"okx":{"demo_trading":true}})",
         R"({"base_url":"https://testnet.binance.vision"})", R"({"demo_trading":true})", "", "",
         "TESTNET"},
        {"binance demo mode and a shared time-out",
         R"({"request_timeout_ms":8000,"binance":{"base_url":"https://demo-api.binance.com"},"okx":{"demo_trading":true}})",
         R"({"request_timeout_ms":8000,"base_url":"https://demo-api.binance.com"})",
         R"({"request_timeout_ms":8000,"demo_trading":true})", "", "", "TESTNET"},
        {"production named outright",
         R"({"binance":{"base_url":"https://api.binance.com"},"okx":{"demo_trading":false}})",
         R"({"base_url":"https://api.binance.com"})", R"({"demo_trading":false})", "", "", ""},
        {"one simulated exchange beside a live one",
         R"({"binance":{"base_url":"http://127.0.0.1:4100"}})",
         R"({"base_url":"http://127.0.0.1:4100"})", "", "", "",
         "Binance SIMULATOR \u00b7 OKX LIVE"},
        {"not JSON", R"({"binance":)", "", "", "not valid JSON", "not valid JSON", ""},
        {"not an object", R"(["binance"])", "", "", "expected a JSON object",
         "expected a JSON object", ""},
        {"unknown exchange", R"({"kraken":{"base_url":"https://api.kraken.com"}})", "", "",
         "unknown exchange or option \"kraken\"", "unknown exchange or option \"kraken\"", ""},
        {"unknown option of one exchange",
         R"({"binance":{"base_url":"http://127.0.0.1:4100","proxy":"x"},"okx":{"base_url":"http://127.0.0.1:4100"}})",
         "", "", "unknown option \"proxy\" for binance", "unknown option \"proxy\" for binance",
         ""},
        {"plain http to another host",
         R"({"binance":{"base_url":"http://testnet.binance.vision"},"okx":{"demo_trading":true}})",
         "", "", "binance base_url: Refused REST base URL",
         "binance base_url: Refused REST base URL", ""},
        {"plain http for every exchange", R"({"base_url":"http://10.0.0.5:8080"})", "", "",
         "base_url: Refused REST base URL", "base_url: Refused REST base URL", ""},
        {"binance has no demo header", R"({"binance":{"demo_trading":true}})", "", "",
         "binance demo_trading", "binance demo_trading", ""},
        {"wrong types", R"({"binance":{"base_url":42},"okx":{"connect_timeout_ms":"fast"}})", "",
         "", "binance base_url must be a text", "okx connect_timeout_ms must be a whole number",
         ""},
        {"an exchange's part is no object", R"({"okx":true})", "", "", "okx must hold an object",
         "okx must hold an object", ""},
        {"streams switched per exchange and for all",
         R"({"streams":false,"binance":{"base_url":"http://127.0.0.1:4100","streams":true,"stream_url":"ws://127.0.0.1:4101","stream_timing":{"dead_after_ms":500}}})",
         R"({"streams":true,"base_url":"http://127.0.0.1:4100","stream_url":"ws://127.0.0.1:4101","stream_timing":{"dead_after_ms":500}})",
         R"({"streams":false})", "", "", "Binance SIMULATOR \u00b7 OKX LIVE"},
        {"streams of a wrong type",
         R"({"binance":{"streams":"yes"},"okx":{"stream_url":1,"stream_timing":[]}})", "", "",
         "binance streams must be true or false", "okx stream_url must be a text", ""},
        {"stream timing of a wrong type", R"({"stream_timing":5})", "", "",
         "stream_timing must hold an object", "stream_timing must hold an object", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto setting = ConnectionSetting::parse(c.text, kIds);
        const auto options_of = [&](const std::string& id) {
            return setting.options.contains(id) ? setting.options[id].dump() : std::string();
        };
        EXPECT_EQ(options_of("binance"), c.binance_options);
        EXPECT_EQ(options_of("okx"), c.okx_options);
        const auto problem_of = [&](const std::string& id) {
            const auto it = setting.problems.find(id);
            return it == setting.problems.end() ? std::string() : it->second;
        };
        for (const auto& [id, expected] :
             {std::pair{std::string("binance"), c.binance_problem}, {"okx", c.okx_problem}}) {
            const std::string problem = problem_of(id);
            if (expected.empty()) {
                EXPECT_EQ(problem, "") << id;
            } else {
                EXPECT_EQ(problem.rfind(kInvalid + expected, 0), 0u) << id << ": " << problem;
                // A refused exchange never gets options: no fall-back to production.
                EXPECT_EQ(options_of(id), "") << id;
            }
        }
        EXPECT_EQ(setting.where(), c.where);
    }
}

// The streams switch of one exchange read from the setting's text and written into it: the
// exchange's own key set, every other key and its place kept, and a text that cannot be read
// left alone.
TEST(ConnectionSetting, TheStreamsSwitchIsReadAndWrittenInTheExchangesOwnPart) {
    struct Case {
        std::string name;
        std::string text;
        std::string exchange;
        std::optional<bool> before;  // nothing: the text cannot be read
        bool on;
        std::optional<std::string> after;
    };
    const std::vector<Case> cases = {
        {"missing setting", "", "binance", kStreamsByDefault, false,
         R"({"binance":{"streams":false}})"},
        {"blank setting", " \n", "okx", kStreamsByDefault, true, R"({"okx":{"streams":true}})"},
        {"empty object", "{}", "okx", kStreamsByDefault, false, R"({"okx":{"streams":false}})"},
        {"other keys kept in their order",
         R"({"request_timeout_ms":8000,"binance":{"base_url":"http://127.0.0.1:4100","recv_window_ms":5000},"okx":{"demo_trading":true}})",
         "binance", kStreamsByDefault, false,
         R"({"request_timeout_ms":8000,"binance":{"base_url":"http://127.0.0.1:4100","recv_window_ms":5000,"streams":false},"okx":{"demo_trading":true}})"},
        {"own value replaced in its place",
         R"({"binance":{"streams":false,"stream_url":"ws://127.0.0.1:4101"}})", "binance", false,
         true, R"({"binance":{"streams":true,"stream_url":"ws://127.0.0.1:4101"}})"},
        {"the top level's value read, the exchange's own written",
         R"({"streams":false,"okx":{"demo_trading":true}})", "okx", false, true,
         R"({"streams":false,"okx":{"demo_trading":true,"streams":true}})"},
        {"the exchange's own value before the top level's",
         R"({"streams":false,"binance":{"streams":true}})", "binance", true, true,
         R"({"streams":false,"binance":{"streams":true}})"},
        {"another exchange's part left as it is", R"({"okx":{"streams":false}})", "binance",
         kStreamsByDefault, false, R"({"okx":{"streams":false},"binance":{"streams":false}})"},
        {"several lines stay several lines", "{\n  \"binance\": {}\n}", "binance",
         kStreamsByDefault, false, "{\n  \"binance\": {\n    \"streams\": false\n  }\n}"},
        {"not JSON", R"({"binance":)", "binance", std::nullopt, false, std::nullopt},
        {"not an object", R"(["binance"])", "binance", std::nullopt, true, std::nullopt},
        {"the exchange's part is no object", R"({"okx":true})", "okx", std::nullopt, false,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(streams_switch(c.text, c.exchange), c.before);
        const auto after = with_streams_switch(c.text, c.exchange, c.on);
        EXPECT_EQ(after, c.after);
        if (after) {
            EXPECT_EQ(streams_switch(*after, c.exchange), c.on);
            // What is written is what the adapters take.
            EXPECT_TRUE(ConnectionSetting::parse(*after, kIds).problems.empty()) << *after;
        }
    }
}

// The registry over a real settings store and exchanges table, with the simulator's keys stored
// as working, and the connection coming from the setting's text alone.
class ConnectionRegistryTest : public testing::AdapterTest {
  protected:
    void SetUp() override {
        AdapterTest::SetUp();
        Exchanges::set_connection(Record::object());
        db::init_db("sqlite://");
        Settings::reset_shared_state();
        store = std::make_unique<Settings>();
        store->set("secret_key", "connection test installation secret");
        const auto b = sim.binance_account();
        const auto o = sim.okx_account();
        add_keys("binance", b.api_key, b.secret, "");
        add_keys("okx", o.api_key, o.secret, o.passphrase);
    }

    void add_keys(const std::string& name, const std::string& key, const std::string& secret,
                  const std::string& password) {
        auto row = std::make_shared<ExchangeModel>();
        row->name = name;
        row->public_key = key;
        row->secret_key = store->encrypt_exchange_secret(secret);
        row->password = password.empty() ? "" : store->encrypt_exchange_secret(password);
        row->good_key = true;
        db::UnitOfWork::current()->add(row);
        ExchangeModel::commit();
        store->set_exchange(*row);
    }

    std::string simulator_setting() const {
        return R"({"binance":{"base_url":")" + sim.url() + R"(","request_timeout_ms":2000},)" +
               R"("okx":{"base_url":")" + sim.url() + R"(","request_timeout_ms":2000}})";
    }

    testing::ManualClock fake;
    std::unique_ptr<Settings> store;
};

TEST_F(ConnectionRegistryTest, TheRegistryAndTheKeyTestReachTheExchangesTheSettingNames) {
    Exchanges::configure_connection(simulator_setting());
    EXPECT_EQ(Exchanges::connection_where(), "SIMULATOR");
    const auto b = sim.binance_account();
    const auto o = sim.okx_account();
    EXPECT_TRUE(Exchanges::key_test("binance", b.api_key, b.secret, ""));
    EXPECT_TRUE(Exchanges::key_test("okx", o.api_key, o.secret, o.passphrase));

    sim.clear_request_log();
    Exchanges registry;
    registry.init(*store);
    std::vector<std::shared_ptr<Exchange>> adapters;
    for (const std::string id : {"binance", "okx"}) {
        adapters.push_back(registry.get(id));
        ASSERT_NE(adapters.back(), nullptr) << id;
        EXPECT_TRUE(adapters.back()->good()) << id;
    }
    // Both opened on the simulator: it answered their markets and balances.
    EXPECT_GT(requests("GET /api/v3/exchangeInfo"), 0);
    EXPECT_GT(requests("GET /api/v5/public/instruments"), 0);
    end_refreshers(*fake.clock, adapters);
}

TEST_F(ConnectionRegistryTest, AWrongSettingOpensNoExchangeAtAllAndSaysWhyOnce) {
    // Binance's part is wrong; OKX's is fine, yet it opens no more than Binance: a setting that
    // is wrong anywhere is not trusted anywhere.
    const std::string text =
        R"({"binance":{"base_url":"http://192.0.2.7:80"},"okx":{"base_url":")" + sim.url() +
        R"("}})";
    ::testing::internal::CaptureStdout();
    Exchanges::configure_connection(text);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    const std::string problem = Exchanges::connection_problem("binance");
    EXPECT_EQ(problem.rfind(kInvalid + "binance base_url", 0), 0u) << problem;
    EXPECT_EQ(printed, problem + "\n");
    EXPECT_EQ(Exchanges::connection_problem("okx"), problem);
    EXPECT_EQ(Exchanges::connection_where(), "");

    const auto b = sim.binance_account();
    const auto o = sim.okx_account();
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(Exchanges::key_test("binance", b.api_key, b.secret, ""));
    EXPECT_FALSE(Exchanges::key_test("okx", o.api_key, o.secret, o.passphrase));
    EXPECT_NE(::testing::internal::GetCapturedStdout().find(problem), std::string::npos);
    EXPECT_THROW(Exchanges::exchange_init("binance", b.api_key, b.secret, ""),
                 OperationalException);
    EXPECT_THROW(Exchanges::exchange_init("okx", o.api_key, o.secret, o.passphrase),
                 OperationalException);

    Exchanges registry;
    ::testing::internal::CaptureStdout();
    registry.init(*store);
    EXPECT_EQ(registry.get("binance"), nullptr);
    EXPECT_EQ(registry.get("okx"), nullptr);
    ::testing::internal::GetCapturedStdout();
    // Not opened is not rejected: the stored keys stay marked working for a mended setting.
    EXPECT_TRUE(store->get_exchange("binance")->good_key());
    EXPECT_TRUE(store->get_exchange("okx")->good_key());
    EXPECT_TRUE(sim.request_log().counts.empty());
}

}  // namespace
}  // namespace tarvel
