#include "signals.h"

#include <atomic>
#include <csignal>
#include <thread>

namespace exchange_sim::program {

namespace {

// A signal handler may only touch lock-free atomics.
std::atomic<bool> g_stop{false};

extern "C" void on_signal(int) {
    g_stop.store(true);
}

}  // namespace

void install_stop_handlers() {
#if defined(_WIN32)
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    std::signal(SIGBREAK, on_signal);
#else
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A script that reads our first line and closes the pipe must not kill us by SIGPIPE.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
#endif
}

bool wait_for_stop(std::chrono::milliseconds limit) {
    // Polled in short steps: nothing else a handler may do can wake a waiting thread safely.
    const auto step = std::chrono::milliseconds(50);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!g_stop.load()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(step, deadline - now));
    }
    return true;
}

}  // namespace exchange_sim::program
