// The streams switch on each exchange's keys panel: what it shows for a stored connection
// setting, what a click stores (memory and file), a setting it cannot read left as it is with
// the switch disabled and the reason beside it, and connections opened after a click taking it.
#include <QCheckBox>
#include <optional>

#include "exchange/connection.h"
#include "keys_fixture.h"

namespace tarvel {
namespace {

using testing::KeysPanelTest;

class StreamsSwitchTest : public KeysPanelTest {
  protected:
    void store_setting(const std::string& text) {
        Settings::save(kConnectionSetting, text);
        store->set(kConnectionSetting, text);
    }
    std::string stored_setting() const {
        return testing::stored_value(
            db_file, "SELECT value FROM settings WHERE name = 'exchange_connection'");
    }
    static QString hint(const ExchangeKeys& panel) { return panel.streams_hint->text(); }

    const QString kWhat =
        QStringLiteral("Fills and prices arrive at once; off: the bots poll the exchange.");
};

TEST_F(StreamsSwitchTest, EachPanelShowsItsExchangesSwitchAndAClickStoresItInTheSetting) {
    struct Case {
        std::string name;
        std::string text;
        std::string exchange;
        bool shown;  // checked when the panel opens
        std::string after;
    };
    const std::vector<Case> cases = {
        {"no setting: on", "", "binance", true, R"({"binance":{"streams":false}})"},
        {"off for every exchange", R"({"streams":false})", "okx", false,
         R"({"streams":false,"okx":{"streams":true}})"},
        {"the simulator's options kept",
         R"({"request_timeout_ms":4000,"binance":{"base_url":"http://127.0.0.1:4100","stream_url":"ws://127.0.0.1:4101","streams":true},"okx":{"base_url":"http://127.0.0.1:4100"}})",
         "binance", true,
         R"({"request_timeout_ms":4000,"binance":{"base_url":"http://127.0.0.1:4100","stream_url":"ws://127.0.0.1:4101","streams":false},"okx":{"base_url":"http://127.0.0.1:4100"}})"},
        {"the other exchange's part untouched", R"({"binance":{"streams":false}})", "okx", true,
         R"({"binance":{"streams":false},"okx":{"streams":false}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store_setting(c.text);
        auto& panel = open_panel(c.exchange);
        ASSERT_NE(panel.streams_check, nullptr);
        EXPECT_EQ(panel.streams_check->text(), "Live updates over WebSocket (streams)");
        EXPECT_TRUE(panel.streams_check->isEnabled());
        EXPECT_EQ(panel.streams_check->isChecked(), c.shown);
        EXPECT_EQ(hint(panel), kWhat);
        // Showing the stored value wrote nothing.
        EXPECT_EQ(stored_setting(), c.text);

        panel.streams_check->click();
        EXPECT_EQ(panel.streams_check->isChecked(), !c.shown);
        EXPECT_EQ(store->get_setting(kConnectionSetting), c.after);
        EXPECT_EQ(stored_setting(), c.after);
        // No connection of the exchange was open: the next one opens the new way, so there is
        // nothing to wait for.
        EXPECT_EQ(hint(panel), kWhat);

        // Back again: the value the user chose, in the exchange's own part.
        panel.streams_check->click();
        EXPECT_EQ(streams_switch(stored_setting(), c.exchange), c.shown);
        // A panel built afresh (the page is rebuilt on every visit) shows what is stored.
        EXPECT_EQ(open_panel(c.exchange).streams_check->isChecked(), c.shown);
    }
}

TEST_F(StreamsSwitchTest, ASettingThatCannotBeReadIsLeftAsItIsAndTheSwitchSaysWhy) {
    struct Case {
        std::string name;
        std::string text;
        std::string reason;  // the start of the text beside the switch
    };
    const std::vector<Case> cases = {
        {"not JSON", R"({"binance":)", "Invalid connection setting: not valid JSON"},
        {"an unknown option", R"({"binance":{"base_url":"http://127.0.0.1:4100","proxy":"x"}})",
         "Invalid connection setting: unknown option \"proxy\" for binance"},
        {"the exchange's part is no object", R"({"binance":true})",
         "Invalid connection setting: binance must hold an object"},
        {"a switch that is no switch", R"({"binance":{"streams":"on"}})",
         "Invalid connection setting: binance streams must be true or false"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store_setting(c.text);
        auto& panel = open_panel("binance");
        EXPECT_FALSE(panel.streams_check->isEnabled());
        EXPECT_FALSE(panel.streams_check->isChecked());
        EXPECT_TRUE(hint(panel).startsWith(QString::fromStdString(c.reason)))
            << hint(panel).toStdString();
        panel.streams_check->click();  // disabled: nothing happens
        EXPECT_EQ(stored_setting(), c.text);
    }

    // Where the status line above names the fault already (the program read it at its start),
    // the switch does not repeat it.
    store_setting(R"({"binance":{"proxy":"x"}})");
    Exchanges::configure_connection(store->get_setting(kConnectionSetting));
    auto& panel = open_panel("okx");
    EXPECT_FALSE(panel.streams_check->isEnabled());
    EXPECT_EQ(hint(panel), "Unavailable until the connection setting is mended.");
    connect_to(sim->url());

    // A setting that went wrong after the panel was shown is not written over by a click.
    store_setting("{}");
    auto& shown = open_panel("binance");
    ASSERT_TRUE(shown.streams_check->isEnabled());
    store_setting(R"({"binance":{"streams":1}})");
    shown.streams_check->click();
    EXPECT_EQ(stored_setting(), R"({"binance":{"streams":1}})");
    EXPECT_FALSE(shown.streams_check->isEnabled());
    EXPECT_TRUE(hint(shown).startsWith("Invalid connection setting: binance streams must be"))
        << hint(shown).toStdString();
}

// The registry took its options from the setting: a click hands it the new switch, so that a
// connection opened after it (the first keys saved, a key test) streams or polls as it says. A
// registry given its options otherwise (as here by the fixture) is left alone.
TEST_F(StreamsSwitchTest, ConnectionsOpenedAfterAClickTakeTheNewSwitch) {
    const std::string text = R"({"binance":{"base_url":")" + sim->url() +
                             R"(","request_timeout_ms":4000},"okx":{"base_url":")" + sim->url() +
                             R"("}})";
    store_setting(text);
    const Record fixture_options = Exchanges::connection();
    auto& panel = open_panel("binance");
    panel.streams_check->click();
    EXPECT_EQ(Exchanges::connection(), fixture_options);

    store_setting(text);
    Exchanges::configure_connection(text);
    auto& again = open_panel("binance");
    again.streams_check->click();
    const Record options = Exchanges::connection();
    ASSERT_TRUE(options.contains("binance"));
    EXPECT_EQ(options["binance"].value("streams", true), false);
    EXPECT_EQ(options["binance"]["base_url"], sim->url());
    EXPECT_FALSE(options["okx"].contains("streams"));
    EXPECT_EQ(Exchanges::connection_where(), "SIMULATOR");
    EXPECT_EQ(Exchanges::connection_problem("binance"), "");
    connect_to(sim->url());
}

}  // namespace
}  // namespace tarvel
