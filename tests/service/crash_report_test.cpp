// Crash reports: a fatal signal to the real service, and an uncaught exception in a process of
// its own, each leave crash-<time>.log with the reason, the version and a stack trace; the next
// start says so once.
#ifdef __linux__

#include <gtest/gtest.h>
#include <signal.h>

#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/crash_report.h"
#include "service/program.h"
#include "support/file_events.h"
#include "support/temp_dir.h"

namespace tarvel {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> reports_in(const fs::path& dir) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("crash-", 0) == 0 && entry.path().extension() == ".log") {
            found.push_back(entry.path());
        }
    }
    return found;
}

std::string report_text(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The service until it has started and said what it says at its start.
std::unique_ptr<testing::ChildProcess> started_service(const fs::path& dir, const fs::path& out) {
    auto service = testing::start_program({"--dir", dir.string(), "--headless"}, out);
    EXPECT_TRUE(testing::wait_for_change_in(out.parent_path(), [&] {
        return service->output().find("service on") != std::string::npos ||
               service->exited().has_value();
    })) << service->output();
    return service;
}

TEST(CrashReport, AFatalSignalLeavesAReportThatTheNextStartTellsOfOnce) {
    testing::TempDir dir;
    testing::TempDir out;
    auto service = started_service(dir.path(), out / "first.out");
    ASSERT_EQ(::kill(service->pid(), SIGSEGV), 0);
    const auto code = service->wait_exit(std::chrono::seconds(30));
    ASSERT_TRUE(code.has_value());
    // It still ends by the signal, as without the report (a core dump where they are kept).
    EXPECT_EQ(*code, 128 + SIGSEGV) << service->output();
    const auto reports = reports_in(dir.path());
    ASSERT_EQ(reports.size(), 1u) << service->output();
    const std::string report = report_text(reports.front());
    EXPECT_EQ(report.rfind(std::string(cli::kCrashReportTitle) + "\n", 0), 0u) << report;
    EXPECT_NE(report.find("Version: Tarvel 2.0.3\n"), std::string::npos) << report;
    EXPECT_NE(report.find("Reason: fatal signal SIGSEGV (invalid memory access)\n"),
              std::string::npos)
        << report;
    const auto trace = report.find("Stack trace (innermost first):\n");
    ASSERT_NE(trace, std::string::npos) << report;
    // Frames of the program itself, by name.
    EXPECT_NE(report.find("tarvel(", trace), std::string::npos) << report;
    EXPECT_NE(service->output().find("Tarvel crashed: fatal signal SIGSEGV"), std::string::npos);

    for (const bool first_after : {true, false}) {
        SCOPED_TRACE(first_after ? "the start after the crash" : "the start after that");
        auto next = started_service(dir.path(), out / (first_after ? "second.out" : "third.out"));
        const std::string said = next->output();
        const std::string notice =
            "Tarvel ended with a crash before this start (fatal signal "
            "SIGSEGV (invalid memory access)); its report is " +
            reports.front().string();
        EXPECT_EQ(said.find(notice) != std::string::npos, first_after) << said;
        ASSERT_EQ(::kill(next->pid(), SIGTERM), 0);
        EXPECT_EQ(next->wait_exit(std::chrono::seconds(10)), 0) << next->output();
    }
}

TEST(CrashReportDeathTest, AnUncaughtExceptionLeavesItsTextAsTheReason) {
    testing::TempDir dir;
    EXPECT_DEATH(
        {
            cli::install_crash_handler(dir.path());
            // As the runtime does when an exception leaves a thread's or a slot's body.
            try {
                throw std::runtime_error("the ledger could not be read");
            } catch (...) {
                std::terminate();
            }
        },
        "Tarvel crashed: uncaught exception: the ledger could not be read");
    const auto reports = reports_in(dir.path());
    ASSERT_EQ(reports.size(), 1u);
    const std::string report = report_text(reports.front());
    EXPECT_NE(report.find("Reason: uncaught exception: the ledger could not be read\n"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("Version: Tarvel 2.0.3\n"), std::string::npos) << report;
    // Told once, then marked as told.
    EXPECT_NE(cli::report_earlier_crash(dir.path()).find(reports.front().string()),
              std::string::npos);
    EXPECT_EQ(cli::report_earlier_crash(dir.path()), "");
    EXPECT_NE(report_text(reports.front()).find(cli::kCrashReportTold), std::string::npos);
}

}  // namespace
}  // namespace tarvel

#endif  // __linux__
