#pragma once

// A self-signed certificate and its key written as PEM files, for TLS servers that tests stand
// up on loopback. Header only: the support library does not link OpenSSL; the test programs
// that use this do.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

namespace tarvel::testing {

// `alt_names` in OpenSSL's subjectAltName form ("IP:127.0.0.1", "DNS:a.example,DNS:b.example").
// With `authority`, the certificate may also stand as the trust anchor that a client is told
// to trust.
inline void write_self_signed(const std::filesystem::path& cert_path,
                              const std::filesystem::path& key_path, const std::string& common_name,
                              const std::string& alt_names, bool authority = false) {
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
                               reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                               0);
    X509_set_issuer_name(cert.get(), name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    std::vector<std::pair<int, std::string>> extensions = {{NID_subject_alt_name, alt_names}};
    if (authority) {
        extensions.emplace_back(NID_basic_constraints, "critical,CA:TRUE");
    }
    for (const auto& [nid, value] : extensions) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
        ASSERT_NE(ext, nullptr);
        X509_add_ext(cert.get(), ext, -1);
        X509_EXTENSION_free(ext);
    }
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

}  // namespace tarvel::testing
