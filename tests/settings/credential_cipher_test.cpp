#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "settings/credential_cipher.h"
#include "settings/installation_secret.h"
#include "settings/settings.h"
#include "settings_fixture.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace tarvel {
namespace {

using testing::SettingsTest;

TEST(CredentialCipher, RoundTripsEmptyAndNonEmptyTexts) {
    const std::string password = md5_hex("installation secret");
    for (const std::string& plain :
         std::vector<std::string>{"", "x", "a pass phrase with ünïcode", std::string(300, 'k')}) {
        const auto text = CredentialCipher::encrypt(plain, password);
        EXPECT_EQ(text.rfind("v1:", 0), 0u);
        EXPECT_GT(text.size(), 3u);
        if (plain.size() > 8) {
            EXPECT_EQ(text.find(plain), std::string::npos);
        }
        EXPECT_EQ(CredentialCipher::decrypt(text, password), plain);
        // A fresh salt and nonce every time.
        EXPECT_NE(CredentialCipher::encrypt(plain, password), text);
    }
}

TEST(CredentialCipher, RefusesWrongPasswordTamperedAndForeignTexts) {
    const std::string password = md5_hex("one");
    const auto text = CredentialCipher::encrypt("secret", password);
    EXPECT_FALSE(CredentialCipher::decrypt(text, md5_hex("two")));
    std::string tampered = text;
    tampered[10] = tampered[10] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(CredentialCipher::decrypt(tampered, password));
    for (const std::string& foreign :
         std::vector<std::string>{"", "v1:", "v1:@@@@", "v2:" + text.substr(3), "plain",
                                  "v1:" + std::string(8, 'A'), text.substr(0, text.size() - 4)}) {
        EXPECT_FALSE(CredentialCipher::decrypt(foreign, password)) << foreign;
    }
}

TEST(CredentialCipher, Md5HexIsTheKnownDigest) {
    EXPECT_EQ(md5_hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(md5_hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
}

TEST_F(SettingsTest, AnUndecipherableSecretGivesEmptyTextAndOneWarning) {
    Settings settings;
    settings.set("secret_key", "first");
    const auto text = settings.encrypt_exchange_secret("api-secret-value");
    EXPECT_EQ(settings.decrypt_exchange_secret(text, "binance"), "api-secret-value");

    settings.set("secret_key", "second");
    testing::LogCapture capture;
    EXPECT_EQ(settings.decrypt_exchange_secret(text, "binance"), "");
    const auto warnings = capture.messages("WARNING");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("binance"), std::string::npos);
    EXPECT_EQ(warnings[0].find("api-secret-value"), std::string::npos);
    EXPECT_EQ(warnings[0].find(text), std::string::npos);
}

TEST(InstallationSecret, MadeOnceOwnerOnlyAndReadBack) {
    testing::TempDir dir;
    const auto first = InstallationSecret::load_or_create(dir.path());
    EXPECT_EQ(first.size(), 64u);
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
    const auto path = dir / InstallationSecret::kFileName;
    const auto perms = std::filesystem::status(path).permissions();
    EXPECT_EQ(perms & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(InstallationSecret::load_or_create(dir.path()), first);

    std::filesystem::remove(path);
    EXPECT_NE(InstallationSecret::load_or_create(dir.path()), first);
}

}  // namespace
}  // namespace tarvel
