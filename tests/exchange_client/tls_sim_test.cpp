#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include <httplib.h>

#include "answer_kind.h"
#include "exchange/client/client.h"
#include "support/self_signed.h"
#include "support/temp_dir.h"

namespace tarvel::client::testing {
namespace {

// TLS peers are always verified: an https:// exchange with a certificate that no trusted
// authority signed is refused before any request is sent.
TEST(Tls, UntrustedCertificateIsRefused) {
    tarvel::testing::TempDir dir;
    // Valid in every respect but that nobody trusts its issuer.
    tarvel::testing::write_self_signed(dir / "cert.pem", dir / "key.pem", "127.0.0.1",
                                       "IP:127.0.0.1");
    httplib::SSLServer server((dir / "cert.pem").c_str(), (dir / "key.pem").c_str());
    ASSERT_TRUE(server.is_valid());
    std::atomic<int> served{0};
    server.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
        ++served;
        res.set_content(R"({"timezone":"UTC","serverTime":1,"symbols":[]})", "application/json");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    // Bound sockets already listen; connections wait in the backlog until the loop runs.
    std::thread listener([&] { server.listen_after_bind(); });

    ClientOptions options;
    options.base_url = "https://127.0.0.1:" + std::to_string(port);
    options.request_timeout_ms = 5000;
    auto client = open_client("binance", {}, options);
    std::string what;
    EXPECT_EQ(kind_of([&] {
                  try {
                      client->load_markets();
                  } catch (const ClientError& e) {
                      what = e.what();
                      throw;
                  }
              }),
              "network error");
    EXPECT_NE(what.find("certificate"), std::string::npos) << what;
    EXPECT_EQ(served.load(), 0);

    server.stop();
    listener.join();
}

}  // namespace
}  // namespace tarvel::client::testing
