#include <gtest/gtest.h>

#include "gateway/gateway.h"
#include "repository/exchange_model.h"
#include "repository/unit_of_work.h"
#include "settings/settings.h"
#include "settings_fixture.h"

namespace tarvel {
namespace {

using testing::SettingsTest;

std::vector<std::string> names_in_table() {
    std::vector<std::string> out;
    for (const auto& row : ExchangeModel::get_keys()) {
        out.push_back(row->name);
    }
    return out;
}

void add_row(const std::string& name, const std::string& key) {
    auto row = std::make_shared<ExchangeModel>();
    row->name = name;
    row->public_key = key;
    db::UnitOfWork::current()->add(row);
    ExchangeModel::commit();
}

TEST_F(SettingsTest, ReconciliationOnAnEmptyTableAddsBothExchanges) {
    Settings settings;
    Gateway(settings).update_exchanges();
    EXPECT_EQ(names_in_table(), (std::vector<std::string>{"binance", "okx"}));
    const auto entries = settings.exchanges();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]->name(), "binance");
    EXPECT_EQ(entries[1]->name(), "okx");
    for (const auto& e : entries) {
        EXPECT_EQ(e->public_key(), "");
        EXPECT_EQ(e->secret_key(), "");
        EXPECT_FALSE(e->good_key());
    }
    // Idempotent: a second run adds nothing.
    Gateway(settings).update_exchanges();
    EXPECT_EQ(names_in_table().size(), 2u);
    EXPECT_EQ(settings.exchanges().size(), 2u);
}

TEST_F(SettingsTest, ReconciliationDropsStrayRowsAndKeepsCredentials) {
    Settings settings;
    settings.set("secret_key", "s");
    add_row("kraken", "k");
    add_row("okx", "okx-key");
    auto okx = ExchangeModel::get_key("okx");
    okx->secret_key = settings.encrypt_exchange_secret("okx-secret");
    okx->good_key = true;
    ExchangeModel::commit();
    add_row("okx", "second-okx-key");  // two rows of one name both stay; the later one wins

    Gateway(settings).update_exchanges();
    EXPECT_EQ(names_in_table(), (std::vector<std::string>{"okx", "okx", "binance"}));
    EXPECT_FALSE(settings.get_exchange("kraken"));
    auto entry = settings.get_exchange("okx");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->public_key(), "second-okx-key");
    EXPECT_FALSE(entry->good_key());
    EXPECT_EQ(ExchangeModel::get_keys()[0]->public_key, "okx-key");

    // A fresh start reads the same credentials back.
    db::init_db(db_url);
    Settings::reset_shared_state();
    Settings again;
    again.set("secret_key", "s");
    auto rows = ExchangeModel::get_keys();
    ASSERT_EQ(rows.size(), 3u);
    again.set_exchange(*rows[0]);
    EXPECT_EQ(again.get_exchange("okx")->secret_key(), "okx-secret");
}

}  // namespace
}  // namespace tarvel
