#ifdef __linux__

#include "support/file_events.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>

namespace tarvel::testing {

bool wait_for_change_in(const std::filesystem::path& dir, const std::function<bool()>& done,
                        std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        return done();
    }
    // Watching before the first look: a change between the look and the watch is not lost.
    ::inotify_add_watch(fd, dir.c_str(),
                        IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM |
                            IN_DELETE | IN_ATTRIB);
    bool ok = done();
    while (!ok) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 60'000))) > 0) {
            std::array<char, 4096> events{};
            while (::read(fd, events.data(), events.size()) > 0) {
            }
        }
        ok = done();
    }
    ::close(fd);
    return ok;
}

}  // namespace tarvel::testing

#endif  // __linux__
