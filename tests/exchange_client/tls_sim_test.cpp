#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "answer_kind.h"
#include "exchange/client/client.h"
#include "support/temp_dir.h"

namespace tarvel::client::testing {
namespace {

// A self-signed certificate for 127.0.0.1, written as PEM files: valid in every respect but
// that nobody trusts its issuer.
void write_self_signed(const std::filesystem::path& cert_path,
                       const std::filesystem::path& key_path) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    ASSERT_NE(key, nullptr);
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert.get(), name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1");
    ASSERT_NE(san, nullptr);
    X509_add_ext(cert.get(), san, -1);
    X509_EXTENSION_free(san);
    ASSERT_GT(X509_sign(cert.get(), key.get(), EVP_sha256()), 0);

    std::unique_ptr<BIO, decltype(&BIO_free)> cert_out(BIO_new_file(cert_path.c_str(), "w"),
                                                       BIO_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> key_out(BIO_new_file(key_path.c_str(), "w"),
                                                      BIO_free);
    ASSERT_TRUE(cert_out && key_out);
    ASSERT_EQ(PEM_write_bio_X509(cert_out.get(), cert.get()), 1);
    ASSERT_EQ(
        PEM_write_bio_PrivateKey(key_out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr),
        1);
}

// TLS peers are always verified: an https:// exchange with a certificate that no trusted
// authority signed is refused before any request is sent.
TEST(Tls, UntrustedCertificateIsRefused) {
    tarvel::testing::TempDir dir;
    write_self_signed(dir / "cert.pem", dir / "key.pem");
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
