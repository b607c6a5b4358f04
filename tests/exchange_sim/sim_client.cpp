#include "sim_client.h"

#include <array>
#include <chrono>
#include <cstdio>

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace sim_test {

namespace {

std::array<unsigned char, 32> digest(const std::string& key, const std::string& message) {
    std::array<unsigned char, 32> out{};
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(message.data()), message.size(), out.data(),
         &length);
    return out;
}

// Starts the simulator in the constructor body's first moment, so the clients get its URL.
exchange_sim::Simulator& started(exchange_sim::Simulator& sim) {
    sim.start();
    return sim;
}

}  // namespace

std::string Reply::header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
}

std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> out;
    for (const auto& [key, value] : object.items()) {
        out.push_back(key);
    }
    return out;
}

std::vector<std::string> Reply::keys() const {
    return keys_of(json);
}

std::string hmac_hex(const std::string& key, const std::string& message) {
    std::string out;
    char buf[3];
    for (unsigned char b : digest(key, message)) {
        std::snprintf(buf, sizeof buf, "%02x", b);
        out += buf;
    }
    return out;
}

std::string hmac_base64(const std::string& key, const std::string& message) {
    const auto d = digest(key, message);
    std::array<unsigned char, 64> out{};
    const int n = EVP_EncodeBlock(out.data(), d.data(), static_cast<int>(d.size()));
    return std::string(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(n));
}

std::string iso8601_ms(std::int64_t ms) {
    using namespace std::chrono;
    const sys_time<milliseconds> t{milliseconds(ms)};
    const auto day = floor<days>(t);
    const year_month_day ymd{day};
    const hh_mm_ss hms{t - day};
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ",
                  static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()), static_cast<int>(hms.hours().count()),
                  static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()),
                  static_cast<int>(hms.subseconds().count()));
    return buf;
}

Http::Http(const std::string& url) : client_(url) {
    client_.set_connection_timeout(5);
    client_.set_read_timeout(10);
    client_.set_keep_alive(true);
    client_.set_tcp_nodelay(true);
    // Targets go out byte for byte as the tests wrote them: the signatures cover them.
    client_.set_url_encode(false);
}

void Http::set_read_timeout_ms(int ms) {
    client_.set_read_timeout(ms / 1000, (ms % 1000) * 1000);
}

Reply Http::send(const std::string& method, const std::string& target, const std::string& body,
                 const Headers& headers, const std::string& content_type) {
    httplib::Request req;
    req.method = method;
    req.path = target;
    for (const auto& [k, v] : headers) {
        req.headers.emplace(k, v);
    }
    if (!body.empty()) {
        req.body = body;
        req.headers.emplace("Content-Type", content_type);
    }
    Reply reply;
    auto result = client_.send(req);
    if (!result) {
        return reply;
    }
    reply.transport_ok = true;
    reply.status = result->status;
    reply.body = result->body;
    reply.headers = result->headers;
    reply.json = Json::parse(reply.body, nullptr, false);
    return reply;
}

BinanceClient::BinanceClient(const std::string& url, exchange_sim::Account account)
    : http_(url), account_(std::move(account)) {}

Reply BinanceClient::pub(const std::string& path, const std::string& query) {
    return http_.send("GET", query.empty() ? path : path + "?" + query);
}

Reply BinanceClient::sign(const std::string& method, const std::string& path,
                          const std::string& params, std::optional<std::int64_t> timestamp) {
    std::string query = params;
    query += (query.empty() ? "" : "&") + std::string("timestamp=") +
             std::to_string(timestamp.value_or(tarvel::clock::utc_ms()));
    query += "&signature=" + hmac_hex(account_.secret, query);
    return http_.send(method, path + "?" + query, "", {{"X-MBX-APIKEY", account_.api_key}});
}

Reply BinanceClient::sign_split(const std::string& method, const std::string& path,
                                const std::string& query, const std::string& body) {
    const std::string signature = hmac_hex(account_.secret, query + body);
    return http_.send(method, path + "?" + query, body + "&signature=" + signature,
                      {{"X-MBX-APIKEY", account_.api_key}});
}

OkxClient::OkxClient(const std::string& url, exchange_sim::Account account)
    : http_(url), account_(std::move(account)) {}

Reply OkxClient::pub(const std::string& path_and_query) {
    return http_.send("GET", path_and_query);
}

Headers OkxClient::auth_headers(const std::string& method, const std::string& path_and_query,
                                const std::string& body) const {
    const std::string ts = iso8601_ms(tarvel::clock::utc_ms());
    return {{"OK-ACCESS-KEY", account_.api_key},
            {"OK-ACCESS-SIGN", hmac_base64(account_.secret, ts + method + path_and_query + body)},
            {"OK-ACCESS-TIMESTAMP", ts},
            {"OK-ACCESS-PASSPHRASE", account_.passphrase}};
}

Reply OkxClient::get(const std::string& path_and_query) {
    return http_.send("GET", path_and_query, "", auth_headers("GET", path_and_query, ""));
}

Reply OkxClient::post(const std::string& path, const std::string& body) {
    return http_.send("POST", path, body, auth_headers("POST", path, body), "application/json");
}

SimFixture::SimFixture() : SimFixture(exchange_sim::default_config()) {}

SimFixture::SimFixture(exchange_sim::Config config)
    : clock_(std::make_shared<tarvel::FakeClock>(kStartMs)),
      scoped_clock_(clock_),
      sim_(std::move(config)),
      binance_(started(sim_).url(), sim_.binance_account()),
      okx_(sim_.url(), sim_.okx_account()),
      control_(sim_.url()) {}

Reply SimFixture::control_post(const std::string& path, const nlohmann::json& body) {
    return control_.send("POST", path, body.dump(), {}, "application/json");
}

Reply SimFixture::control_get(const std::string& target) {
    return control_.send("GET", target);
}

std::string SimFixture::free(const std::string& api_key, const std::string& asset) {
    const auto balances = sim_.balances(api_key);
    const auto it = balances.find(asset);
    return it == balances.end() ? "0" : it->second.free;
}

std::string SimFixture::locked(const std::string& api_key, const std::string& asset) {
    const auto balances = sim_.balances(api_key);
    const auto it = balances.find(asset);
    return it == balances.end() ? "0" : it->second.locked;
}

}  // namespace sim_test
