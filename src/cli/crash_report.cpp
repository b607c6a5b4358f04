#include "cli/crash_report.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/logging.h"
#include "settings/settings.h"

#if defined(__linux__)
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#define TARVEL_CRASH_REPORTS 1
#endif

namespace tarvel::cli {

#ifdef TARVEL_CRASH_REPORTS

namespace {

// Made once at install time: a signal handler may not allocate.
char g_prefix[4096] = {};
volatile sig_atomic_t g_written = 0;
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

void put(int fd, const char* text) {
    std::size_t left = std::strlen(text);
    while (left > 0) {
        const auto n = ::write(fd, text, left);
        if (n <= 0) {
            return;
        }
        text += n;
        left -= static_cast<std::size_t>(n);
    }
}

// Digits of `value` into `out`, `width` wide with leading zeros.
char* digits(char* out, long value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return out + width;
}

// "crash-YYYYMMDD-HHMMSS.log" after the prefix, from time() alone (gmtime is not safe in a
// signal handler): civil date from the days since the epoch.
void report_path(char* out, std::size_t size, std::time_t now) {
    const std::size_t prefix = std::strlen(g_prefix);
    if (prefix + 32 > size) {
        out[0] = '\0';
        return;
    }
    std::memcpy(out, g_prefix, prefix);
    char* p = out + prefix;
    long days = static_cast<long>(now / 86400);
    long secs = static_cast<long>(now % 86400);
    days += 719468;
    const long era = days / 146097;
    const long doe = days - era * 146097;
    const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long mp = (5 * doy + 2) / 153;
    const long day = doy - (153 * mp + 2) / 5 + 1;
    const long month = mp < 10 ? mp + 3 : mp - 9;
    const long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    std::memcpy(p, "crash-", 6);
    p += 6;
    p = digits(p, year, 4);
    p = digits(p, month, 2);
    p = digits(p, day, 2);
    *p++ = '-';
    p = digits(p, secs / 3600, 2);
    p = digits(p, (secs / 60) % 60, 2);
    p = digits(p, secs % 60, 2);
    std::memcpy(p, ".log", 5);
}

// Writes the report; only calls that are safe in a signal handler.
void write_report(const char* reason) {
    if (g_written != 0) {
        return;
    }
    g_written = 1;
    char path[4200];
    report_path(path, sizeof path, std::time(nullptr));
    if (path[0] == '\0') {
        return;
    }
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        return;
    }
    put(fd, kCrashReportTitle);
    put(fd, "\nVersion: Tarvel ");
    put(fd, Settings::version);
    put(fd, "\nReason: ");
    put(fd, reason);
    put(fd, "\nStack trace (innermost first):\n");
    void* frames[128];
    const int count = ::backtrace(frames, 128);
    ::backtrace_symbols_fd(frames, count, fd);
    put(fd, "\n");
    ::fsync(fd);
    ::close(fd);
    put(STDERR_FILENO, "Tarvel crashed: ");
    put(STDERR_FILENO, reason);
    put(STDERR_FILENO, "; the report is ");
    put(STDERR_FILENO, path);
    put(STDERR_FILENO, "\n");
}

const char* signal_reason(int signal) {
    switch (signal) {
        case SIGSEGV:
            return "fatal signal SIGSEGV (invalid memory access)";
        case SIGBUS:
            return "fatal signal SIGBUS (a mapped file could not be read or written)";
        case SIGFPE:
            return "fatal signal SIGFPE (arithmetic error)";
        case SIGILL:
            return "fatal signal SIGILL (illegal instruction)";
        case SIGABRT:
            return "fatal signal SIGABRT (aborted)";
        default:
            return "fatal signal";
    }
}

extern "C" void on_fatal_signal(int signal) {
    write_report(signal_reason(signal));
    // The default action now: the process ends by the signal, with a core dump where kept.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

[[noreturn]] void on_terminate() {
    std::string reason = "uncaught exception";
    if (const auto current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            reason += ": ";
            reason += e.what();
        } catch (...) {
            reason += " of an unknown type";
        }
    } else {
        reason = "std::terminate called without an exception";
    }
    write_report(reason.c_str());
    logging::flush();
    std::abort();
}

}  // namespace

void install_crash_handler(const std::filesystem::path& dir) {
    const std::string prefix = (dir / "").string();
    if (prefix.size() >= sizeof g_prefix) {
        return;
    }
    std::memcpy(g_prefix, prefix.c_str(), prefix.size() + 1);
    // Loads what backtrace() needs now, since it may allocate on its first call.
    void* warm[1];
    ::backtrace(warm, 1);
    std::set_terminate(on_terminate);
    // On a stack of its own, so that a stack overflow is reported too.
    static std::vector<char> stack(64 * 1024);
    stack_t alt{};
    alt.ss_sp = stack.data();
    alt.ss_size = stack.size();
    ::sigaltstack(&alt, nullptr);
    struct sigaction action {};
    action.sa_handler = on_fatal_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_ONSTACK | SA_RESETHAND;
    for (const int signal : kSignals) {
        ::sigaction(signal, &action, nullptr);
    }
}

#else

void install_crash_handler(const std::filesystem::path&) {}

#endif

std::string report_earlier_crash(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> reports;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("crash-", 0) == 0 && entry.path().extension() == ".log" &&
            entry.is_regular_file(ec)) {
            reports.push_back(entry.path());
        }
    }
    std::sort(reports.begin(), reports.end());
    std::string told;
    for (const auto& report : reports) {
        std::ifstream in(report);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        if (text.rfind(kCrashReportTitle, 0) != 0 ||
            text.find(kCrashReportTold) != std::string::npos) {
            continue;
        }
        std::string reason;
        if (const auto at = text.find("Reason: "); at != std::string::npos) {
            reason = text.substr(at + 8, text.find('\n', at) - at - 8);
        }
        const std::string line = "Tarvel ended with a crash before this start (" + reason +
                                 "); its report is " + report.string() +
                                 ". Please send it to the developers.";
        logging::warning(line);
        told += (told.empty() ? "" : "\n") + line;
        std::ofstream(report, std::ios::app) << kCrashReportTold << "\n";
    }
    return told;
}

}  // namespace tarvel::cli
