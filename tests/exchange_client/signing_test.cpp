#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "exchange/client/okx.h"
#include "exchange/client/signing.h"

namespace tarvel::client {
namespace {

// Binance's published HMAC example keys.
constexpr const char* kBinanceSecret =
    "NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j";

TEST(Signing, BinanceDocumentedVectors) {
    struct Case {
        std::string payload;
        const char* signature;
    };
    const Case cases[] = {
        {"symbol=LTCBTC&side=BUY&type=LIMIT&timeInForce=GTC&quantity=1&price=0.1&recvWindow=5000&"
         "timestamp=1499827319559",
         "c8db56825ae71d6d79447849e617115f4a920fa2acdcab2b053c4b2838bd6b71"},
        // The non-ASCII symbol, percent-encoded by our encoder before signing.
        {"symbol=" +
             signing::url_encode("\xef\xbc\x91\xef\xbc\x92\xef\xbc\x93\xef\xbc\x94\xef\xbc\x95"
                                 "\xef\xbc\x96") +
             "&side=BUY&type=LIMIT&timeInForce=GTC&quantity=1&price=0.1&recvWindow=5000&"
             "timestamp=1499827319559",
         "e1353ec6b14d888f1164ae9af8228a3dbd508bc82eb867db8ab6046442f33ef3"},
        // Query and body joined with no separator.
        {"symbol=LTCBTC&side=BUY&type=LIMIT&timeInForce=GTCquantity=1&price=0.1&recvWindow=5000&"
         "timestamp=1499827319559",
         "0fd168b8ddb4876a0358a8d14d0c9f3da0e9b20c5d52b2a00fcf7d1c602f9a77"},
    };
    const signing::HmacSha256Key key(kBinanceSecret);
    for (const auto& c : cases) {
        EXPECT_EQ(signing::hmac_sha256_hex(kBinanceSecret, c.payload), c.signature) << c.payload;
        // The key set up once signs the same, again and again.
        EXPECT_EQ(key.hex(c.payload), c.signature) << c.payload;
        EXPECT_EQ(key.hex(c.payload), c.signature) << c.payload;
    }
}

TEST(Signing, KeySetUpOnceSignsAsTheOneShotDoes) {
    const std::string long_key(200, 'k');  // longer than a block: hashed first
    for (const std::string& secret : {std::string(), std::string("s"), long_key}) {
        const signing::HmacSha256Key key(secret);
        for (const std::string& message :
             {std::string(), std::string("timestamp=1"), std::string(5000, 'm')}) {
            EXPECT_EQ(key.hex(message), signing::hmac_sha256_hex(secret, message));
            EXPECT_EQ(key.base64(message), signing::hmac_sha256_base64(secret, message));
        }
    }
}

// One client signs for every bot thread of its account at once.
TEST(Signing, OneKeySignsOnManyThreadsAtOnce) {
    const signing::HmacSha256Key key(kBinanceSecret);
    std::vector<std::string> expected;
    for (int i = 0; i < 50; ++i) {
        expected.push_back(signing::hmac_sha256_hex(kBinanceSecret, "n=" + std::to_string(i)));
    }
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < 20; ++round) {
                for (int i = 0; i < 50; ++i) {
                    if (key.hex("n=" + std::to_string(i)) != expected[i]) {
                        ++wrong;
                    }
                }
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

// Computed independently with:
//   printf '%s' '<prehash>' | openssl dgst -sha256 -hmac '<secret>' -binary | openssl base64
TEST(Signing, OkxRequestSignatureMatchesOpenssl) {
    const std::string secret = "22582BD0CFF14C41EDBF1AB98506286D";
    const std::string ts = signing::iso8601_ms(1607418537715);
    ASSERT_EQ(ts, "2020-12-08T09:08:57.715Z");
    EXPECT_EQ(okx::signature(secret, ts, "POST", "/api/v5/trade/order",
                             R"({"instId":"BTC-USDT","tdMode":"cash","side":"buy",)"
                             R"("ordType":"limit","px":"2.15","sz":"2"})"),
              "iwrdSpN7pm4G4u8+fswZUyH6mOM48+sBF6WvKpj4Dvk=");
    EXPECT_EQ(okx::signature(secret, ts, "GET", "/api/v5/account/balance?ccy=BTC", ""),
              "HiZhvSfMtWJA3uUIVXV3a/bSXNPCWvYFXoGCVS8V4zY=");
}

TEST(Signing, UrlEncodeKeepsOnlyUnreserved) {
    EXPECT_EQ(signing::url_encode("AZaz09-_.~"), "AZaz09-_.~");
    EXPECT_EQ(signing::url_encode(R"(["BTCUSDT","ETHBTC"])"), "%5B%22BTCUSDT%22%2C%22ETHBTC%22%5D");
    EXPECT_EQ(signing::url_encode("a b&c=d+/"), "a%20b%26c%3Dd%2B%2F");
}

TEST(Signing, Iso8601AcrossDatesAndLeapDays) {
    EXPECT_EQ(signing::iso8601_ms(0), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(signing::iso8601_ms(951782400000 + 86399999), "2000-02-29T23:59:59.999Z");
    EXPECT_EQ(signing::iso8601_ms(1798070400001), "2026-12-24T00:00:00.001Z");
}

}  // namespace
}  // namespace tarvel::client
