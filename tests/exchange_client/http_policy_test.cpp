#include <gtest/gtest.h>

#include "exchange/client/client.h"
#include "exchange/client/http.h"

namespace tarvel::client {
namespace {

TEST(BaseUrlPolicy, AcceptedUrlsAreNormalised) {
    struct Case {
        const char* url;
        const char* normalised;
    };
    const Case cases[] = {
        {"https://api.binance.com", "https://api.binance.com"},
        {"https://www.okx.com/", "https://www.okx.com"},
        {"HTTPS://Testnet.Binance.Vision", "https://testnet.binance.vision"},
        {"https://demo-api.binance.com:443/", "https://demo-api.binance.com:443"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"http://127.12.0.200:1/prefix/", "http://127.12.0.200:1/prefix"},
        {"http://localhost:9000", "http://localhost:9000"},
        {"http://[::1]:9000", "http://[::1]:9000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(checked_base_url(c.url), c.normalised) << c.url;
    }
}

TEST(BaseUrlPolicy, RefusedUrlsSayWhy) {
    const char* refused[] = {
        "http://api.binance.com",         // clear text off the loopback
        "http://192.168.1.10:8080",       // private ranges are not loopback
        "http://128.0.0.1",               // outside 127.0.0.0/8
        "http://127.0.0.1.evil.com",      // looks like loopback, is not
        "http://localhost.evil.com",      //
        "http://127.0.0.1@evil.com",      // user info
        "ftp://127.0.0.1",                // other schemes
        "api.binance.com",                // no scheme
        "https://api.binance.com?x=1",    // query
        "https://api.binance.com#frag",   // fragment
        "https://:443",                   // no host
        "https://api.binance.com:99999",  // port out of range
        "https://api.binance.com:",       // empty port
        "http://256.0.0.1",               //
        "",
    };
    for (const char* url : refused) {
        try {
            checked_base_url(url);
            ADD_FAILURE() << "accepted " << url;
        } catch (const ClientError& e) {
            EXPECT_NE(std::string(e.what()).find("Refused REST base URL"), std::string::npos);
        }
    }
}

TEST(BaseUrlPolicy, UserInfoNeverReachesTheMessage) {
    try {
        checked_base_url("https://trader:hunter2@api.binance.com");
        FAIL();
    } catch (const ClientError& e) {
        EXPECT_EQ(std::string(e.what()).find("hunter2"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("https://***@api.binance.com"), std::string::npos);
    }
}

TEST(BaseUrlPolicy, OpeningAClientChecksTheUrl) {
    ClientOptions clear_text;
    clear_text.base_url = "http://example.com";
    EXPECT_THROW(open_client("binance", {}, clear_text), ClientError);
    auto binance = open_client("binance", {});
    ASSERT_NE(binance, nullptr);
    EXPECT_EQ(binance->base_url(), "https://api.binance.com");
    auto okx = open_client("okx", {});
    ASSERT_NE(okx, nullptr);
    EXPECT_EQ(okx->base_url(), "https://www.okx.com");
    EXPECT_EQ(open_client("kraken", {}), nullptr);
}

TEST(ClientProperties, IdsNamesModesAndOptions) {
    EXPECT_EQ(exchange_ids(), (std::vector<std::string>{"binance", "okx"}));
    for (const auto& [id, name] : {std::pair{"binance", "Binance"}, std::pair{"okx", "OKX"}}) {
        auto c = open_client(id, {{"apiKey", "k"}, {"secret", "s"}, {"password", "p"}});
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->id(), id);
        EXPECT_EQ(c->name(), name);
        EXPECT_EQ(c->precision_mode(), PrecisionMode::kTickSize);
        EXPECT_EQ(c->options()["createMarketBuyOrderRequiresPrice"], false);
        EXPECT_TRUE(c->markets()->empty());
    }
}

}  // namespace
}  // namespace tarvel::client
