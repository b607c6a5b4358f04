#include "cli/signals.h"

#include <QSocketNotifier>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#endif

namespace tarvel::cli {

#ifndef _WIN32

namespace {

int g_pipe[2] = {-1, -1};

extern "C" void relay_signal(int signal) {
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    // A full pipe drops the byte: the program is told of that signal already.
    [[maybe_unused]] const auto written = ::write(g_pipe[1], &number, 1);
    errno = saved;
}

}  // namespace

SignalRelay::SignalRelay(std::function<void(int)> on_signal, QObject* parent)
    : QObject(parent), on_signal_(std::move(on_signal)) {
    if (g_pipe[0] < 0) {
        if (::pipe(g_pipe) != 0) {
            return;
        }
        for (const int fd : g_pipe) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
    notifier_ = new QSocketNotifier(static_cast<qintptr>(g_pipe[0]), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        unsigned char number = 0;
        while (::read(g_pipe[0], &number, 1) == 1) {
            if (on_signal_) {
                on_signal_(number);
            }
        }
    });
    struct sigaction action {};
    action.sa_handler = relay_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        ::sigaction(signal, &action, nullptr);
    }
}

SignalRelay::~SignalRelay() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        ::sigaction(signal, &action, nullptr);
    }
}

const char* SignalRelay::name(int signal) {
    switch (signal) {
        case SIGTERM:
            return "SIGTERM";
        case SIGINT:
            return "SIGINT";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "a signal";
    }
}

#else

SignalRelay::SignalRelay(std::function<void(int)> on_signal, QObject* parent)
    : QObject(parent), on_signal_(std::move(on_signal)) {}

SignalRelay::~SignalRelay() = default;

const char* SignalRelay::name(int) {
    return "a signal";
}

#endif

}  // namespace tarvel::cli
