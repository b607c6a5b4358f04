#include "base/platform.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <time.h>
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

void restrict_to_owner(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace);
}

}  // namespace tarvel::platform
