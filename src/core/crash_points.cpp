#include "core/crash_points.h"

#include <atomic>

namespace tarvel::crash_points {

namespace {
std::atomic<Watcher> g_watcher{nullptr};
}

void set_watcher(Watcher watcher) {
    g_watcher = watcher;
}

void reach(const char* point) {
    if (auto watcher = g_watcher.load()) {
        watcher(point);
    }
}

}  // namespace tarvel::crash_points
