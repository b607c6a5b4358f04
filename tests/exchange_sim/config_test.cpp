// Configuration from JSON: defaults, overrides and errors that name the field.

#include <gtest/gtest.h>

#include <exchange_sim/simulator.h>

namespace {

using exchange_sim::ConfigError;
using Json = nlohmann::json;

TEST(Config, DefaultHoldsRealisticPairsAndOneDemoAccountPerExchange) {
    const auto c = exchange_sim::default_config();
    ASSERT_GE(c.binance_markets.size(), 3u);
    ASSERT_GE(c.okx_markets.size(), 3u);
    EXPECT_EQ(c.binance_markets[0].symbol, "BTCUSDT");
    EXPECT_EQ(c.okx_markets[0].symbol, "BTC-USDT");
    ASSERT_EQ(c.accounts.size(), 2u);
    EXPECT_EQ(c.accounts[0].exchange, exchange_sim::Exchange::kBinance);
    EXPECT_EQ(c.accounts[1].exchange, exchange_sim::Exchange::kOkx);
    EXPECT_FALSE(c.accounts[1].passphrase.empty());
}

TEST(Config, PartialFilesKeepTheDefaultsAndRoundTrip) {
    const Json file = Json::parse(R"({
        "accounts": [{"exchange": "okx", "apiKey": "a", "secret": "b", "passphrase": "c",
                      "balances": {"USDT": "25.5", "BTC": 1}}],
        "fees": {"maker": "0.0008", "asset": "OKB"},
        "weightLimit": {"enforce": true, "limit": 1200},
        "seed": 7
    })");
    const auto c = exchange_sim::config_from_json(file);
    EXPECT_EQ(c.binance_markets.size(), exchange_sim::default_config().binance_markets.size());
    ASSERT_EQ(c.accounts.size(), 1u);
    EXPECT_EQ(c.accounts[0].balances.at("USDT"), "25.5");
    EXPECT_EQ(c.accounts[0].balances.at("BTC"), "1");
    EXPECT_EQ(c.fees.maker, "0.0008");
    EXPECT_EQ(c.fees.taker, "0.001");
    EXPECT_EQ(c.fees.asset, "OKB");
    EXPECT_TRUE(c.enforce_weight_limit);
    EXPECT_EQ(c.weight_limit, 1200);
    EXPECT_EQ(c.seed, 7u);
    const auto again = exchange_sim::config_from_json(exchange_sim::config_to_json(c));
    EXPECT_EQ(exchange_sim::config_to_json(again), exchange_sim::config_to_json(c));
}

TEST(Config, ErrorsNameTheBadField) {
    struct Case {
        const char* json;
        const char* field;
    };
    const std::vector<Case> cases = {
        {R"({"acounts": []})", "acounts: unknown field"},
        {R"({"accounts": {}})", "accounts: must be an array"},
        {R"({"accounts": [{"exchange": "kraken", "apiKey": "a", "secret": "b"}]})",
         "accounts[0].exchange"},
        {R"({"accounts": [{"exchange": "binance", "secret": "b"}]})",
         "accounts[0].apiKey: missing"},
        {R"({"accounts": [{"exchange": "okx", "apiKey": "a", "secret": "b"}]})",
         "accounts[0].passphrase: missing"},
        {R"({"accounts": [{"exchange": "binance", "apiKey": "a", "secret": "b"},
                          {"exchange": "binance", "apiKey": "a", "secret": "c"}]})",
         "accounts[1].apiKey: used by another account"},
        {R"({"accounts": [{"exchange": "binance", "apiKey": "a", "secret": "b", "balances": {"BTC": "-1"}}]})",
         "accounts[0].balances.BTC"},
        {R"({"markets": {"binance": [{"symbol": "XY", "base": "X", "quote": "Y"}]}})",
         "markets.binance[0].price: missing"},
        {R"({"markets": {"okx": [{"symbol": "X-Y", "base": "X", "quote": "Y", "price": "1", "tickSize": "0"}]}})",
         "markets.okx[0].tickSize: must be greater than 0"},
        {R"({"markets": {"okx": [{"symbol": "X-Y", "base": "X", "quote": "Y", "price": "1e3"}]}})",
         "markets.okx[0].price"},
        {R"({"markets": {"binance": [{"symbol": "XY", "base": "X", "quote": "Y", "price": "1"},
                                     {"symbol": "XY", "base": "X", "quote": "Y", "price": "1"}]}})",
         "markets.binance[1].symbol: duplicate"},
        {R"({"fees": {"taker": "lots"}})", "fees.taker"},
        {R"({"weightLimit": {"limit": 0}})", "weightLimit.limit"},
        {R"({"seed": "x"})", "seed"},
    };
    for (const Case& c : cases) {
        try {
            exchange_sim::config_from_json(Json::parse(c.json));
            ADD_FAILURE() << "accepted: " << c.json;
        } catch (const ConfigError& e) {
            EXPECT_NE(std::string(e.what()).find(c.field), std::string::npos)
                << "'" << e.what() << "' does not name " << c.field;
        }
    }
}

}  // namespace
