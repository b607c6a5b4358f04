#pragma once

// The tests' own small client of the simulator: plain HTTP with signing done here, so that
// nothing of the application's exchange client is involved.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <exchange_sim/simulator.h>

#include "base/clock.h"

namespace sim_test {

using Json = nlohmann::ordered_json;
using Headers = std::vector<std::pair<std::string, std::string>>;

struct Reply {
    bool transport_ok = false;  // false: no complete HTTP answer came
    int status = 0;
    std::string body;
    httplib::Headers headers;
    Json json;

    std::string header(const std::string& name) const;
    // The keys of a JSON object in the order they came.
    std::vector<std::string> keys() const;
};

std::vector<std::string> keys_of(const Json& object);

std::string hmac_hex(const std::string& key, const std::string& message);
std::string hmac_base64(const std::string& key, const std::string& message);
std::string iso8601_ms(std::int64_t ms);

class Http {
  public:
    explicit Http(const std::string& url);
    Reply send(const std::string& method, const std::string& target, const std::string& body = "",
               const Headers& headers = {},
               const std::string& content_type = "application/x-www-form-urlencoded");
    void set_read_timeout_ms(int ms);

  private:
    httplib::Client client_;
};

class BinanceClient {
  public:
    BinanceClient(const std::string& url, exchange_sim::Account account);
    Reply pub(const std::string& path, const std::string& query = "");
    // Adds timestamp (now from the process clock unless given) and the signature, all in the
    // query string.
    Reply sign(const std::string& method, const std::string& path, const std::string& params,
               std::optional<std::int64_t> timestamp = std::nullopt);
    // Parameters split between the query and a form body; the signature goes in the body.
    Reply sign_split(const std::string& method, const std::string& path, const std::string& query,
                     const std::string& body);
    Http& http() { return http_; }
    const exchange_sim::Account& account() const { return account_; }

  private:
    Http http_;
    exchange_sim::Account account_;
};

class OkxClient {
  public:
    OkxClient(const std::string& url, exchange_sim::Account account);
    Reply pub(const std::string& path_and_query);
    Reply get(const std::string& path_and_query);
    Reply post(const std::string& path, const std::string& body);
    Reply post_json(const std::string& path, const Json& body) { return post(path, body.dump()); }
    // The four OK-ACCESS headers for a request, signed at the process clock's time.
    Headers auth_headers(const std::string& method, const std::string& path_and_query,
                         const std::string& body) const;
    Http& http() { return http_; }

  private:
    Http http_;
    exchange_sim::Account account_;
};

// A started simulator on an ephemeral port with a fake clock installed first, and clients for
// both demo accounts and the control API.
class SimFixture : public ::testing::Test {
  protected:
    SimFixture();
    explicit SimFixture(exchange_sim::Config config);

    static constexpr std::int64_t kStartMs = 1'700'000'000'000;

    std::shared_ptr<tarvel::FakeClock> clock_;
    tarvel::ScopedClock scoped_clock_;
    exchange_sim::Simulator sim_;
    BinanceClient binance_;
    OkxClient okx_;
    Http control_;

    Reply control_post(const std::string& path, const nlohmann::json& body);
    Reply control_get(const std::string& target);

    std::string binance_key() const { return sim_.binance_account().api_key; }
    std::string okx_key() const { return sim_.okx_account().api_key; }
    std::string free(const std::string& api_key, const std::string& asset);
    std::string locked(const std::string& api_key, const std::string& asset);
};

}  // namespace sim_test
