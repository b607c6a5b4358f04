#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "settings/installation_secret.h"
#include "support/temp_dir.h"

namespace tarvel {
namespace {

namespace fs = std::filesystem;

const std::string kKey = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buf;
    buf << in.rdbuf();
    return buf.str();
}

void write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

fs::perms mode(const fs::path& path) {
    return fs::status(path).permissions() & fs::perms::all;
}

// The message of the refusal; fails the test when there was none.
std::string refusal(const fs::path& dir) {
    try {
        InstallationSecret::load_or_create(dir);
    } catch (const KeyFileError& e) {
        return e.what();
    }
    ADD_FAILURE() << "the key file was accepted";
    return "";
}

TEST(KeyFile, ContentThatIsNotAKeyIsRefusedAndKept) {
    std::string binary;
    for (int i = 0; i < 64; ++i) {
        binary.push_back(static_cast<char>(i * 7));
    }
    const struct {
        const char* what;
        std::string text;
        const char* reason;
    } cases[] = {
        {"empty", "", "it is empty"},
        {"blank", " \n\r\n\t", "it is empty"},
        {"binary", binary, "64 hexadecimal digits"},
        {"one digit short", kKey.substr(1) + "\n", "64 hexadecimal digits"},
        {"one digit more", kKey + "0\n", "64 hexadecimal digits"},
        {"upper case", "0123456789ABCDEF" + kKey.substr(16), "64 hexadecimal digits"},
        {"two keys", kKey + "\n" + kKey + "\n", "64 hexadecimal digits"},
        {"huge", std::string(1 << 20, 'a'), "far larger than a key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::TempDir dir;
        const auto path = dir / InstallationSecret::kFileName;
        write(path, c.text);
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
        const auto message = refusal(dir.path());
        EXPECT_NE(message.find(path.string()), std::string::npos) << message;
        EXPECT_NE(message.find(c.reason), std::string::npos) << message;
        if (c.text.size() < 200 && !c.text.empty()) {
            EXPECT_EQ(message.find(c.text), std::string::npos) << "the content was quoted";
        }
        EXPECT_EQ(contents(path), c.text) << "the key file was changed";
    }
}

TEST(KeyFile, TheProgramsOwnFormAndALineEndOfAnEditorAreRead) {
    for (const std::string& text : {kKey + "\n", kKey, kKey + "\r\n", "  " + kKey + " \n\n"}) {
        testing::TempDir dir;
        write(dir / InstallationSecret::kFileName, text);
        EXPECT_EQ(InstallationSecret::load_or_create(dir.path()), kKey);
    }
}

TEST(KeyFile, AFolderInItsPlaceIsRefusedAndKept) {
    testing::TempDir dir;
    const auto path = dir / InstallationSecret::kFileName;
    fs::create_directory(path);
    write(path / "inside", "x");
    const auto message = refusal(dir.path());
    EXPECT_NE(message.find(path.string()), std::string::npos) << message;
    EXPECT_NE(message.find("folder"), std::string::npos) << message;
    EXPECT_TRUE(fs::is_directory(path));
    EXPECT_TRUE(fs::exists(path / "inside"));
}

#ifndef _WIN32

TEST(KeyFile, ADanglingLinkIsRefusedAndNotReplaced) {
    testing::TempDir dir;
    const auto path = dir / InstallationSecret::kFileName;
    fs::create_symlink(dir / "gone", path);
    const auto message = refusal(dir.path());
    EXPECT_NE(message.find(path.string()), std::string::npos) << message;
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(path)));
    EXPECT_FALSE(fs::exists(dir / "gone"));
}

TEST(KeyFile, AKeyThatOthersMayReadIsRestrictedToItsOwnerAndSaidOnce) {
    testing::TempDir dir;
    const auto path = dir / InstallationSecret::kFileName;
    write(path, kKey + "\n");
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);

    ::testing::internal::CaptureStdout();
    EXPECT_EQ(InstallationSecret::load_or_create(dir.path()), kKey);
    EXPECT_EQ(InstallationSecret::load_or_create(dir.path()), kKey);
    const auto out = ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(mode(path), fs::perms::owner_read | fs::perms::owner_write);
    const auto first = out.find(path.string());
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_NE(out.find("readable by its owner only"), std::string::npos) << out;
    EXPECT_EQ(out.find(path.string(), first + 1), std::string::npos) << "said twice: " << out;
    EXPECT_EQ(out.find(kKey), std::string::npos) << "the key was printed";
    EXPECT_EQ(contents(path), kKey + "\n");
}

TEST(KeyFile, AMissingKeyIsMadeOwnerOnly) {
    testing::TempDir dir;
    fs::permissions(dir.path(), fs::perms::all);  // a folder everybody may write to
    const auto key = InstallationSecret::load_or_create(dir.path());
    const auto path = dir / InstallationSecret::kFileName;
    EXPECT_EQ(contents(path), key + "\n");
    EXPECT_EQ(mode(path), fs::perms::owner_read | fs::perms::owner_write);
}

// A key file of another user, or one without read permission: opening it fails. Root may read
// everything, so as root the reading runs in a child that has become the unprivileged "nobody".
TEST(KeyFile, AKeyThatCannotBeReadIsRefusedAndKept) {
    testing::TempDir dir;
    const auto path = dir / InstallationSecret::kFileName;
    write(path, kKey + "\n");

    if (::geteuid() != 0) {
        fs::permissions(path, fs::perms::none);
        const auto message = refusal(dir.path());
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_NE(message.find(path.string()), std::string::npos) << message;
        EXPECT_NE(message.find("cannot be opened"), std::string::npos) << message;
        EXPECT_EQ(contents(path), kKey + "\n");
        return;
    }

    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody || nobody->pw_uid == 0) {
        GTEST_SKIP() << "no unprivileged user to read the key file as";
    }
    // The folder is open to the other user; the file, owned by root, is not.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    for (auto p = dir.path().parent_path(); p != p.root_path(); p = p.parent_path()) {
        if ((fs::status(p).permissions() & fs::perms::others_exec) == fs::perms::none) {
            GTEST_SKIP() << p << " cannot be passed by another user";
        }
    }

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only async-signal-safe work would be strictly proper here; the child reads one file
        // and reports through its exit code.
        if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) {
            ::_exit(3);
        }
        int code = 1;
        try {
            InstallationSecret::load_or_create(dir.path());
        } catch (const KeyFileError& e) {
            const std::string message = e.what();
            code = message.find(path.string()) != std::string::npos &&
                           message.find("cannot be opened") != std::string::npos
                       ? 0
                       : 2;
        } catch (...) {
            code = 4;
        }
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3) {
        GTEST_SKIP() << "cannot become the user nobody";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: accepted, 2: wrong message, 4: other failure";
    EXPECT_EQ(contents(path), kKey + "\n");
    EXPECT_EQ(mode(path), fs::perms::owner_read | fs::perms::owner_write);
}

#endif

}  // namespace
}  // namespace tarvel
