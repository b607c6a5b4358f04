#include "base/platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>
#include <vector>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>
#ifdef _MSC_VER
#pragma comment(lib, "advapi32.lib")
#endif
#else
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>
#endif

namespace tarvel::platform {

std::tm to_local_tm(std::time_t t) {
    std::tm out{};
#ifdef _WIN32
    localtime_s(&out, &t);
#else
    localtime_r(&t, &out);
#endif
    return out;
}

#ifdef _WIN32

// The Windows code below is compiled and run on Windows only; the tests of this project run on
// POSIX and do not reach it.
namespace {

// An access list with one entry: full control for the user this process runs as. Protected, so
// that nothing is inherited from the folder.
class OwnerOnlyAcl {
  public:
    OwnerOnlyAcl() {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
            fail();
        }
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        user_.resize(size);
        const BOOL got = GetTokenInformation(token, TokenUser, user_.data(), size, &size);
        CloseHandle(token);
        if (!got) {
            fail();
        }
        EXPLICIT_ACCESSW access{};
        access.grfAccessPermissions = GENERIC_ALL;
        access.grfAccessMode = SET_ACCESS;
        access.grfInheritance = NO_INHERITANCE;
        access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
        access.Trustee.TrusteeType = TRUSTEE_IS_USER;
        access.Trustee.ptstrName = static_cast<LPWSTR>(sid());
        const DWORD rc = SetEntriesInAclW(1, &access, nullptr, &acl_);
        if (rc != ERROR_SUCCESS) {
            throw std::system_error(static_cast<int>(rc), std::system_category(),
                                    "SetEntriesInAcl");
        }
    }
    ~OwnerOnlyAcl() {
        if (acl_) {
            LocalFree(acl_);
        }
    }
    OwnerOnlyAcl(const OwnerOnlyAcl&) = delete;
    OwnerOnlyAcl& operator=(const OwnerOnlyAcl&) = delete;

    PACL acl() const { return acl_; }
    PSID sid() { return reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid; }

  private:
    [[noreturn]] static void fail() {
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                                "reading the current user");
    }

    std::vector<unsigned char> user_;  // a TOKEN_USER; heap memory is aligned for it
    PACL acl_ = nullptr;
};

}  // namespace

void restrict_to_owner(const std::filesystem::path& path) {
    OwnerOnlyAcl owner;
    std::wstring name = path.wstring();
    const DWORD rc =
        SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, owner.acl(), nullptr);
    if (rc != ERROR_SUCCESS) {
        throw std::system_error(static_cast<int>(rc), std::system_category(),
                                "restricting " + path.string() + " to its owner");
    }
}

bool tighten_to_owner(const std::filesystem::path& path) {
    restrict_to_owner(path);
    return false;
}

std::string write_refusal(const std::filesystem::path& path) {
    const DWORD attributes = GetFileAttributesW(path.wstring().c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return "it is read-only";
    }
    return "";
}

long current_user() {
    return 0;
}

long socket_peer_user(long long) {
    return 0;
}

bool create_private_file(const std::filesystem::path& path, const std::string& content) {
    std::unique_ptr<OwnerOnlyAcl> owner_holder;
    try {
        owner_holder = std::make_unique<OwnerOnlyAcl>();
    } catch (const std::system_error&) {
        return false;
    }
    OwnerOnlyAcl& owner = *owner_holder;
    SECURITY_DESCRIPTOR descriptor;
    if (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor, TRUE, owner.acl(), FALSE) ||
        !SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
        return false;
    }
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof(attributes);
    attributes.lpSecurityDescriptor = &descriptor;
    attributes.bInheritHandle = FALSE;
    // CREATE_NEW fails when the file exists: the file is born with the owner-only list.
    HANDLE file = CreateFileW(path.wstring().c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    std::size_t done = 0;
    bool ok = true;
    while (ok && done < content.size()) {
        DWORD written = 0;
        const auto chunk =
            static_cast<DWORD>(std::min<std::size_t>(content.size() - done, 1u << 20));
        ok = WriteFile(file, content.data() + done, chunk, &written, nullptr) && written > 0;
        done += written;
    }
    ok = ok && FlushFileBuffers(file);
    ok = CloseHandle(file) && ok;
    if (!ok) {
        DeleteFileW(path.wstring().c_str());  // ours since CREATE_NEW: never leave half of it
    }
    return ok;
}

#else

void restrict_to_owner(const std::filesystem::path& path) {
    if (::chmod(path.c_str(), S_IRUSR | S_IWUSR) != 0) {
        throw std::system_error(errno, std::generic_category(),
                                "restricting " + path.string() + " to its owner");
    }
}

bool tighten_to_owner(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        throw std::system_error(errno, std::generic_category(), "reading " + path.string());
    }
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) == 0) {
        return false;
    }
    // Keep the owner's own bits as they are; only others lose theirs.
    if (::chmod(path.c_str(), st.st_mode & S_IRWXU) != 0) {
        throw std::system_error(errno, std::generic_category(),
                                "restricting " + path.string() + " to its owner");
    }
    return true;
}

std::string write_refusal(const std::filesystem::path& path) {
    if (::access(path.c_str(), W_OK) == 0) {
        return "";
    }
    const int why = errno;
    struct statvfs fs {};
    if (why == EROFS || (::statvfs(path.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0)) {
        return "it is on a read-only file system";
    }
    if (why == EACCES || why == EPERM) {
        return "it is read-only for this user (no write permission)";
    }
    return std::error_code(why, std::generic_category()).message();
}

long current_user() {
    return static_cast<long>(::geteuid());
}

long socket_peer_user(long long descriptor) {
#ifdef __linux__
    struct ucred cred {};
    socklen_t size = sizeof cred;
    if (::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) {
        return -1;
    }
    return static_cast<long>(cred.uid);
#else
    uid_t uid = 0;
    gid_t gid = 0;
    if (::getpeereid(static_cast<int>(descriptor), &uid, &gid) != 0) {
        return -1;
    }
    return static_cast<long>(uid);
#endif
}

bool create_private_file(const std::filesystem::path& path, const std::string& content) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        return false;
    }
    std::size_t done = 0;
    while (done < content.size()) {
        const auto n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ::close(fd);
            ::unlink(path.c_str());  // ours since O_EXCL: never leave half of it behind
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    const bool synced = ::fsync(fd) == 0;
    const bool ok = ::close(fd) == 0 && synced;
    if (!ok) {
        ::unlink(path.c_str());
    }
    return ok;
}

#endif

}  // namespace tarvel::platform
