#include "base/shutdown.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tarvel::shutdown {

namespace {

struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<bool> ending{false};
    int workers = 0;  // under mutex
    int stopped = 0;  // under mutex
};

Gate& gate() {
    static auto* g = new Gate();  // never destroyed: stopped workers wait on it to the end
    return *g;
}

thread_local bool t_worker = false;

}  // namespace

void request() {
    auto& g = gate();
    {
        std::lock_guard lock(g.mutex);
        g.ending = true;
    }
    g.changed.notify_all();
}

bool requested() {
    return gate().ending.load();
}

WorkerScope::WorkerScope() {
    auto& g = gate();
    std::lock_guard lock(g.mutex);
    ++g.workers;
    t_worker = true;
}

WorkerScope::~WorkerScope() {
    auto& g = gate();
    {
        std::lock_guard lock(g.mutex);
        --g.workers;
        t_worker = false;
    }
    g.changed.notify_all();
}

void at_pause() {
    auto& g = gate();
    if (!t_worker || !g.ending.load()) {
        return;
    }
    std::unique_lock lock(g.mutex);
    ++g.stopped;
    g.changed.notify_all();
    // For good: the process ends while the worker waits here.
    g.changed.wait(lock, [] { return false; });
}

bool sleep_unless_ending(double seconds) {
    if (!t_worker) {
        // Other threads (the adapters' refreshers) sleep as always: cut short, their loops
        // would spin while the process ends.
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        return true;
    }
    auto& g = gate();
    std::unique_lock lock(g.mutex);
    return !g.changed.wait_for(lock, std::chrono::duration<double>(seconds),
                               [&] { return g.ending.load(); });
}

bool wait_for_workers(std::chrono::milliseconds limit) {
    auto& g = gate();
    std::unique_lock lock(g.mutex);
    return g.changed.wait_for(lock, limit, [&] { return g.stopped >= g.workers; });
}

int workers() {
    auto& g = gate();
    std::lock_guard lock(g.mutex);
    return g.workers;
}

int stopped_workers() {
    auto& g = gate();
    std::lock_guard lock(g.mutex);
    return g.stopped;
}

}  // namespace tarvel::shutdown
