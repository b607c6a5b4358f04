#include <gtest/gtest.h>

#include <thread>

#include "repository/db.h"
#include "repository/exchange_model.h"
#include "repository/settings_model.h"
#include "repository/unit_of_work.h"
#include "settings/settings.h"
#include "settings_fixture.h"

namespace tarvel {
namespace {

using testing::SettingsTest;

std::string stored(const std::string& name) {
    for (const auto& row : SettingsModel::get_settings()) {
        if (row->name == name) {
            return row->value;
        }
    }
    return "<absent>";
}

TEST(Str2Bool, Table) {
    const std::pair<const char*, bool> cases[] = {
        {"yes", true}, {"YES", true}, {"true", true},   {"True", true}, {"t", true},
        {"T", true},   {"1", true},   {"", false},      {"0", false},   {"False", false},
        {"no", false}, {"y", false},  {" true", false}, {"2", false},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(str2bool(text), expected) << '"' << text << '"';
    }
}

TEST_F(SettingsTest, TypedReadersWriteTheirDefaultsBack) {
    Settings settings;
    EXPECT_TRUE(settings.full_log());
    EXPECT_EQ(stored("full_log"), "True");
    EXPECT_EQ(settings.time_last_profit(), 100);
    EXPECT_EQ(stored("time_last_profit"), "100");
    EXPECT_TRUE(settings.send_profit());
    EXPECT_EQ(settings.get_setting("send_profit"), "True");

    settings.set_full_log(false);
    EXPECT_EQ(stored("full_log"), "False");
    EXPECT_FALSE(settings.full_log());
    settings.set_time_last_profit(30);
    EXPECT_EQ(settings.time_last_profit(), 30);

    for (const auto& [text, expected] :
         std::vector<std::pair<std::string, bool>>{{"yes", true}, {"T", true}, {"0", false}}) {
        settings.set("send_profit", text);
        EXPECT_EQ(settings.send_profit(), expected) << text;
    }
    settings.set("time_last_profit", "soon");  // not a whole number: the default, row untouched
    EXPECT_EQ(settings.time_last_profit(), 100);
}

TEST_F(SettingsTest, SaveAndSetEachTouchOnlyOneSide) {
    Settings settings;
    settings.set("time_last_profit", "5");
    Settings::save("time_last_profit", "7");
    EXPECT_EQ(settings.get_setting("time_last_profit"), "5");
    EXPECT_EQ(stored("time_last_profit"), "7");
    settings.set("only_memory", "x");
    EXPECT_EQ(stored("only_memory"), "<absent>");
    EXPECT_EQ(settings.get_setting("never_set"), "");

    // The map is shared by every store, and a load refreshes it from the table; of two rows of
    // a name that an older file holds, the first is the one saves changed.
    db::connection()->execute("DROP INDEX IF EXISTS settings_name_unique");
    auto twin = std::make_shared<SettingsModel>();
    twin->name = "time_last_profit";
    twin->value = "9";
    db::UnitOfWork::current()->add(twin);
    SettingsModel::commit();
    settings.set("time_last_profit", "5");
    Settings second;
    EXPECT_EQ(settings.get_setting("time_last_profit"), "7");
    EXPECT_EQ(settings.get_setting("only_memory"), "x");
}

TEST_F(SettingsTest, ExchangeEntriesAreLoadedAndRefreshedInPlace) {
    Settings settings;
    settings.set("secret_key", "installation");
    ExchangeModel okx;
    okx.name = "okx";
    okx.public_key = "pk";
    settings.set_exchange(okx);  // empty secret and pass phrase: no cipher involved
    auto entry = settings.get_exchange("okx");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->secret_key(), "");
    EXPECT_EQ(entry->password(), "");
    EXPECT_FALSE(entry->good_key());

    okx.secret_key = settings.encrypt_exchange_secret("s3cret");
    okx.password = settings.encrypt_exchange_secret("phrase");
    okx.good_key = true;
    settings.set_exchange(okx);
    EXPECT_EQ(settings.get_exchange("okx"), entry);  // the same shared entry
    EXPECT_EQ(entry->secret_key(), "s3cret");
    EXPECT_EQ(entry->password(), "phrase");
    EXPECT_FALSE(settings.get_exchange("OKX"));

    EXPECT_EQ(settings.working_exchanges(), (std::vector<std::string>{"Okx"}));
    ExchangeModel binance;
    binance.name = "binance";
    binance.good_key = true;
    settings.set_exchange(binance);
    EXPECT_EQ(settings.working_exchanges(), (std::vector<std::string>{"Okx", "Binance"}));
    entry->set_good_key(false);
    settings.get_exchange("binance")->set_good_key(false);
    EXPECT_TRUE(settings.working_exchanges().empty());
}

TEST_F(SettingsTest, ConcurrentReadersAndWritersAgree) {
    Settings settings;
    ExchangeModel row;
    row.name = "binance";
    settings.set_exchange(row);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&settings] {
            for (int i = 0; i < 200; ++i) {
                (void)settings.full_log();
                (void)settings.get_exchange("binance")->public_key();
                (void)settings.working_exchanges();
            }
        });
    }
    for (int i = 0; i < 200; ++i) {
        settings.set("full_log", i % 2 ? "True" : "False");
        settings.get_exchange("binance")->assign("k" + std::to_string(i), "", "", i % 2 == 0);
    }
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_EQ(settings.get_exchange("binance")->public_key(), "k199");
}

}  // namespace
}  // namespace tarvel
