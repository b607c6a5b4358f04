// Signatures, keys and time checks of both exchanges.

#include <functional>

#include "sim_client.h"

namespace sim_test {
namespace {

using exchange_sim::Account;
using exchange_sim::Exchange;

// The key pair and requests of Binance's own signing examples.
const char* const kDocKey = "vmPUZE6mv9SD5VNHk4HlWFsOr6aKE2zvsw0MuIgwCIPy6utIco14y7Ju91duEh8A";
const char* const kDocSecret = "NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j";
constexpr std::int64_t kDocTimestamp = 1499827319559;

exchange_sim::Config doc_config() {
    exchange_sim::Config config = exchange_sim::default_config();
    config.binance_markets.push_back(
        {"LTCBTC", "LTC", "BTC", "0.000001", "0.01", "0.01", "100000", "0.0001", "0.2"});
    Account doc;
    doc.exchange = Exchange::kBinance;
    doc.api_key = kDocKey;
    doc.secret = kDocSecret;
    doc.balances = {{"BTC", "10"}};
    config.accounts.push_back(doc);
    return config;
}

class BinanceDocVectors : public SimFixture {
  protected:
    BinanceDocVectors() : SimFixture(doc_config()), http_(sim_.url()) {
        clock_->set_ms(kDocTimestamp + 200);
    }
    Reply post(const std::string& query, const std::string& body = "") {
        return http_.send("POST", "/api/v3/order?" + query, body, {{"X-MBX-APIKEY", kDocKey}});
    }
    Http http_;
};

TEST_F(BinanceDocVectors, QueryStringExampleIsAccepted) {
    const std::string payload =
        "symbol=LTCBTC&side=BUY&type=LIMIT&timeInForce=GTC&quantity=1&price=0.1&recvWindow=5000&"
        "timestamp=1499827319559";
    ASSERT_EQ(hmac_hex(kDocSecret, payload),
              "c8db56825ae71d6d79447849e617115f4a920fa2acdcab2b053c4b2838bd6b71");
    const Reply r = post(
        payload + "&signature=c8db56825ae71d6d79447849e617115f4a920fa2acdcab2b053c4b2838bd6b71");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json["symbol"], "LTCBTC");
    EXPECT_EQ(r.json["status"], "NEW");
    EXPECT_EQ(r.json["price"], "0.10000000");
}

TEST_F(BinanceDocVectors, PercentEncodedExampleIsCheckedOnTheRawBytes) {
    // The signature covers the encoded text; it passes, and then the unknown symbol is refused.
    const Reply r = post(
        "symbol=%EF%BC%91%EF%BC%92%EF%BC%93%EF%BC%94%EF%BC%95%EF%BC%96&side=BUY&type=LIMIT&"
        "timeInForce=GTC&quantity=1&price=0.1&recvWindow=5000&timestamp=1499827319559&signature="
        "e1353ec6b14d888f1164ae9af8228a3dbd508bc82eb867db8ab6046442f33ef3");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json["code"], -1121) << r.body;
    EXPECT_EQ(r.json["msg"], "Invalid symbol.");
}

TEST_F(BinanceDocVectors, QueryPlusBodyExampleIsAccepted) {
    const Reply r = post("symbol=LTCBTC&side=BUY&type=LIMIT&timeInForce=GTC",
                         "quantity=1&price=0.1&recvWindow=5000&timestamp=1499827319559&signature="
                         "0fd168b8ddb4876a0358a8d14d0c9f3da0e9b20c5d52b2a00fcf7d1c602f9a77");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json["origQty"], "1.00000000");
}

class BinanceAuth : public SimFixture {};

TEST_F(BinanceAuth, RejectsAsTheExchangeDoes) {
    const std::string secret = sim_.binance_account().secret;
    const std::string key = sim_.binance_account().api_key;
    auto with = [&](const std::string& api_key, const std::string& query,
                    const std::string& sign_with) {
        const std::string target =
            "/api/v3/account?" + query +
            (sign_with.empty() ? "" : "&signature=" + hmac_hex(sign_with, query));
        Headers headers;
        if (!api_key.empty()) {
            headers.emplace_back("X-MBX-APIKEY", api_key);
        }
        return binance_.http().send("GET", target, "", headers);
    };
    const std::string now = std::to_string(kStartMs);
    struct Case {
        const char* name;
        std::function<Reply()> send;
        int status;
        int code;
        const char* msg;
    };
    const std::vector<Case> cases = {
        {"no key", [&] { return with("", "timestamp=" + now, secret); }, 401, -2014,
         "API-key format invalid."},
        {"unknown key", [&] { return with("nope", "timestamp=" + now, secret); }, 401, -2015,
         "Invalid API-key, IP, or permissions for action."},
        {"OKX key", [&] { return with(okx_key(), "timestamp=" + now, secret); }, 401, -2015,
         "Invalid API-key, IP, or permissions for action."},
        {"no timestamp", [&] { return with(key, "omitZeroBalances=true", secret); }, 400, -1102,
         "Mandatory parameter 'timestamp' was not sent, was empty/null, or malformed."},
        {"timestamp not a number", [&] { return with(key, "timestamp=soon", secret); }, 400, -1100,
         "Illegal characters found in parameter 'timestamp'; legal range is '^[0-9]{1,20}$'."},
        {"a second ahead",
         [&] { return with(key, "timestamp=" + std::to_string(kStartMs + 1000), secret); }, 400,
         -1021, "Timestamp for this request was 1000ms ahead of the server's time."},
        {"older than recvWindow",
         [&] { return with(key, "timestamp=" + std::to_string(kStartMs - 5001), secret); }, 400,
         -1021, "Timestamp for this request is outside of the recvWindow."},
        {"older than a given recvWindow",
         [&] {
             return with(key, "recvWindow=2000&timestamp=" + std::to_string(kStartMs - 2001),
                         secret);
         },
         400, -1021, "Timestamp for this request is outside of the recvWindow."},
        {"wrong secret", [&] { return with(key, "timestamp=" + now, "other"); }, 400, -1022,
         "Signature for this request is not valid."},
        {"no signature", [&] { return with(key, "timestamp=" + now, ""); }, 400, -1102,
         "Mandatory parameter 'signature' was not sent, was empty/null, or malformed."},
    };
    for (const Case& c : cases) {
        const Reply r = c.send();
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
        EXPECT_EQ(r.json["code"], c.code) << c.name;
        EXPECT_EQ(r.json["msg"], c.msg) << c.name;
        EXPECT_EQ(r.keys(), (std::vector<std::string>{"code", "msg"})) << c.name;
    }
}

TEST_F(BinanceAuth, AcceptsWiderWindowsUpperCaseHexAndMicroseconds) {
    const std::string key = sim_.binance_account().api_key;
    const std::string secret = sim_.binance_account().secret;
    const std::vector<std::string> queries = {
        "recvWindow=60000&timestamp=" + std::to_string(kStartMs - 59'000),
        "timestamp=" + std::to_string(kStartMs + 999),
        "timestamp=" + std::to_string(kStartMs * 1000),
    };
    for (const std::string& query : queries) {
        const Reply r = binance_.http().send(
            "GET", "/api/v3/account?" + query + "&signature=" + hmac_hex(secret, query), "",
            {{"X-MBX-APIKEY", key}});
        EXPECT_EQ(r.status, 200) << query << ": " << r.body;
    }
    std::string query = "timestamp=" + std::to_string(kStartMs);
    std::string upper = hmac_hex(secret, query);
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    const Reply r = binance_.http().send("GET", "/api/v3/account?" + query + "&signature=" + upper,
                                         "", {{"X-MBX-APIKEY", key}});
    EXPECT_EQ(r.status, 200) << r.body;
    const Reply too_wide = binance_.sign("GET", "/api/v3/account", "recvWindow=60001");
    EXPECT_EQ(too_wide.json["code"], -1130);
}

class OkxAuth : public SimFixture {};

TEST_F(OkxAuth, SignedGetAndPostAreAccepted) {
    const Reply get = okx_.get("/api/v5/account/balance?ccy=USDT,BTC");
    ASSERT_EQ(get.status, 200) << get.body;
    EXPECT_EQ(get.json["code"], "0");
    const Reply post = okx_.post(
        "/api/v5/trade/order",
        R"({"instId":"BTC-USDT","tdMode":"cash","side":"buy","ordType":"limit","px":"30000","sz":"0.001"})");
    ASSERT_EQ(post.status, 200) << post.body;
    EXPECT_EQ(post.json["data"][0]["sCode"], "0");
}

TEST_F(OkxAuth, RejectsAsTheExchangeDoes) {
    const std::string path = "/api/v5/account/balance?ccy=BTC";
    auto send = [&](const std::function<void(Headers&)>& change) {
        Headers h = okx_.auth_headers("GET", path, "");
        change(h);
        return okx_.http().send("GET", path, "", h);
    };
    auto drop = [](const char* name) {
        return [name](Headers& h) {
            std::erase_if(h, [&](const auto& kv) { return kv.first == name; });
        };
    };
    auto set = [](const char* name, std::string value) {
        return [name, value](Headers& h) {
            for (auto& [k, v] : h) {
                if (k == name) {
                    v = value;
                }
            }
        };
    };
    const std::string secret = sim_.okx_account().secret;
    const std::string old_ts = iso8601_ms(kStartMs - 31'000);
    struct Case {
        const char* name;
        std::function<void(Headers&)> change;
        const char* code;
        const char* msg;
    };
    const std::vector<Case> cases = {
        {"no key", drop("OK-ACCESS-KEY"), "50103",
         "Request header \"OK-ACCESS-KEY\" cannot be empty"},
        {"no passphrase", drop("OK-ACCESS-PASSPHRASE"), "50104",
         "Request header \"OK-ACCESS-PASSPHRASE\" cannot be empty"},
        {"no sign", drop("OK-ACCESS-SIGN"), "50106",
         "Request header \"OK-ACCESS-SIGN\" cannot be empty"},
        {"no timestamp", drop("OK-ACCESS-TIMESTAMP"), "50107",
         "Request header \"OK-ACCESS-TIMESTAMP\" cannot be empty"},
        {"timestamp in ms", set("OK-ACCESS-TIMESTAMP", std::to_string(kStartMs)), "50112",
         "Invalid OK-ACCESS-TIMESTAMP"},
        {"stale timestamp",
         [&](Headers& h) {
             set("OK-ACCESS-TIMESTAMP", old_ts)(h);
             set("OK-ACCESS-SIGN", hmac_base64(secret, old_ts + "GET" + path))(h);
         },
         "50102", "Timestamp request expired"},
        {"unknown key", set("OK-ACCESS-KEY", "11111111-2222-3333-4444-555555555555"), "50111",
         "Invalid OK-ACCESS-KEY"},
        {"Binance key", set("OK-ACCESS-KEY", binance_key()), "50111", "Invalid OK-ACCESS-KEY"},
        {"wrong passphrase", set("OK-ACCESS-PASSPHRASE", "guess"), "50105",
         "Request header \"OK-ACCESS-PASSPHRASE\" incorrect"},
        {"query left out of the prehash",
         [&](Headers& h) {
             set("OK-ACCESS-SIGN",
                 hmac_base64(secret, iso8601_ms(kStartMs) + "GET" + "/api/v5/account/balance"))(h);
         },
         "50113", "Invalid signature"},
    };
    for (const Case& c : cases) {
        const Reply r = send(c.change);
        EXPECT_EQ(r.status, 401) << c.name << ": " << r.body;
        EXPECT_EQ(r.json["code"], c.code) << c.name;
        EXPECT_EQ(r.json["msg"], c.msg) << c.name;
        EXPECT_EQ(r.json["data"], Json::array()) << c.name;
    }
}

TEST_F(OkxAuth, BodyChangedAfterSigningIsRejected) {
    const std::string body = R"({"instId":"BTC-USDT","ordId":"1"})";
    Headers h = okx_.auth_headers("POST", "/api/v5/trade/cancel-order", body);
    const Reply r =
        okx_.http().send("POST", "/api/v5/trade/cancel-order",
                         R"({"instId":"BTC-USDT", "ordId":"1"})", h, "application/json");
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.json["code"], "50113");
}

TEST_F(OkxAuth, TimestampWindowFollowsTheFakeClock) {
    const Headers h = okx_.auth_headers("GET", "/api/v5/account/config", "");
    clock_->advance(29);
    EXPECT_EQ(okx_.http().send("GET", "/api/v5/account/config", "", h).json["code"], "0");
    clock_->advance(2);
    EXPECT_EQ(okx_.http().send("GET", "/api/v5/account/config", "", h).json["code"], "50102");
}

}  // namespace
}  // namespace sim_test
