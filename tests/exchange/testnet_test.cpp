// The testnet connection reaches the hosts the exchanges name for it: Binance's Spot Test
// Network at testnet.binance.vision, and OKX's production host with every request marked for
// demo trading. No internet: both host names are routed to a TLS stand-in on loopback, trusted
// through a certificate of its own, which records each request and passes it on to the
// simulator, so that the key test and an adapter work end to end.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "adapter_fixture.h"
#include "exchange/client/http.h"
#include "support/self_signed.h"

namespace tarvel {
namespace {

struct Seen {
    std::string host, method, path;
    bool api_key = false;      // X-MBX-APIKEY or OK-ACCESS-KEY
    bool demo_header = false;  // x-simulated-trading: 1
};

class TestnetTest : public testing::AdapterTest {
  protected:
    void SetUp() override {
        AdapterTest::SetUp();
        Exchanges::set_connection(Record::object());
        // Trusted alone, for the two exchange host names.
        testing::write_self_signed(certs / "cert.pem", certs / "key.pem", "exchange stand-in",
                                   "DNS:testnet.binance.vision,DNS:www.okx.com", true);
        server = std::make_unique<httplib::SSLServer>((certs / "cert.pem").c_str(),
                                                      (certs / "key.pem").c_str());
        ASSERT_TRUE(server->is_valid());
        const auto pass_on = [this](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard lock(mutex);
                seen.push_back({req.get_header_value("Host"), req.method, req.path,
                                req.has_header("X-MBX-APIKEY") || req.has_header("OK-ACCESS-KEY"),
                                req.get_header_value("x-simulated-trading") == "1"});
            }
            httplib::Client upstream(sim.url());
            httplib::Headers headers;
            for (const auto& [name, value] : req.headers) {
                if (name != "Host" && name != "Content-Length" && name != "Accept-Encoding") {
                    headers.emplace(name, value);
                }
            }
            const std::string target = req.target;
            httplib::Result answer =
                req.method == "GET" ? upstream.Get(target, headers)
                : req.method == "POST"
                    ? upstream.Post(target, headers, req.body, req.get_header_value("Content-Type"))
                    : upstream.Delete(target, headers, req.body,
                                      req.get_header_value("Content-Type"));
            if (!answer) {
                res.status = 502;
                return;
            }
            res.status = answer->status;
            for (const auto& [name, value] : answer->headers) {
                if (name != "Content-Length" && name != "Content-Type") {
                    res.set_header(name, value);
                }
            }
            res.set_content(answer->body, answer->get_header_value("Content-Type"));
        };
        server->Get(".*", pass_on);
        server->Post(".*", pass_on);
        server->Delete(".*", pass_on);
        port = server->bind_to_any_port("127.0.0.1");
        ASSERT_GT(port, 0);
        listener = std::thread([this] { server->listen_after_bind(); });
        const std::string to = ":443:127.0.0.1:" + std::to_string(port);
        client::set_test_routing({"testnet.binance.vision" + to, "www.okx.com" + to},
                                 (certs / "cert.pem").string());
    }

    void TearDown() override {
        Exchange::reset_shared_state();
        Exchanges::reset_shared_state();
        client::set_test_routing({}, "");
        server->stop();
        if (listener.joinable()) {
            listener.join();
        }
        AdapterTest::TearDown();
    }

    std::vector<Seen> requests_seen() {
        std::lock_guard lock(mutex);
        return seen;
    }

    testing::TempDir certs;
    std::unique_ptr<httplib::SSLServer> server;
    std::thread listener;
    int port = 0;
    std::mutex mutex;
    std::vector<Seen> seen;
};

TEST_F(TestnetTest, KeysAreTestedAndAdaptersTradeOnTheTestnetHosts) {
    Exchanges::configure_connection(
        R"({"binance":{"base_url":"https://testnet.binance.vision"},"okx":{"demo_trading":true}})");
    ASSERT_EQ(Exchanges::connection_where(), "TESTNET");
    const auto b = sim.binance_account();
    const auto o = sim.okx_account();
    EXPECT_TRUE(Exchanges::key_test("binance", b.api_key, b.secret, ""));
    EXPECT_TRUE(Exchanges::key_test("okx", o.api_key, o.secret, o.passphrase));

    // An order placed and cancelled through each adapter goes the same way.
    for (const auto& adapter :
         {Exchanges::exchange_init("binance", b.api_key, b.secret, ""),
          Exchanges::exchange_init("okx", o.api_key, o.secret, o.passphrase)}) {
        ASSERT_TRUE(adapter->good()) << adapter->id();
        const auto order = adapter->create_order("BTC/USDT", "limit", "buy", 0.001, 20000.0);
        ASSERT_TRUE(order.is_object()) << adapter->id();
        adapter->cancel_order(order["id"].get<std::string>(), "BTC/USDT");
    }

    const auto seen = requests_seen();
    int binance = 0;
    int okx = 0;
    bool binance_order = false;
    bool okx_order = false;
    for (const auto& r : seen) {
        SCOPED_TRACE(r.host + " " + r.method + " " + r.path);
        if (r.host == "testnet.binance.vision") {
            ++binance;
            EXPECT_EQ(r.path.rfind("/api/v3/", 0), 0u);
            EXPECT_FALSE(r.demo_header);
            if (r.path == "/api/v3/order") {
                binance_order = true;
                EXPECT_TRUE(r.api_key);
            }
        } else {
            ++okx;
            EXPECT_EQ(r.host, "www.okx.com");
            EXPECT_EQ(r.path.rfind("/api/v5/", 0), 0u);
            // Demo trading is told on every request, public ones included.
            EXPECT_TRUE(r.demo_header);
            if (r.path == "/api/v5/trade/order") {
                okx_order = true;
                EXPECT_TRUE(r.api_key);
            }
        }
    }
    EXPECT_GT(binance, 0);
    EXPECT_GT(okx, 0);
    EXPECT_TRUE(binance_order);
    EXPECT_TRUE(okx_order);
}

}  // namespace
}  // namespace tarvel
