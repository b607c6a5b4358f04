#include <gtest/gtest.h>

#include <spdlog/logger.h>
#include <fstream>
#include <regex>
#include <string>

#include "base/clock.h"
#include "base/logging.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace tarvel {
namespace {

TEST(Logging, LineLayoutUsesUpperCaseLevelsAndTheProcessClock) {
    std::tm t{};
    t.tm_year = 124;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 17;
    t.tm_min = 2;
    t.tm_sec = 9;
    EXPECT_EQ(logging::timestamp_text(t), "05-Mar-24 17:02:09");

    ScopedClock scoped(std::make_shared<FakeClock>(1'709'658'129'000));
    testing::LogCapture capture;
    logging::info("one");
    logging::warning("two");
    logging::error("Unable to initialize markets.");
    const auto stamp = logging::timestamp_text(clock::local_time());
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{"INFO[" + stamp + "]: one", "WARNING[" + stamp + "]: two",
                                        "ERROR[" + stamp + "]: Unable to initialize markets."}));
}

// A log file never grows past its bound: full, it becomes NAME.1.log (the older ones move up)
// and a new one begins, and the oldest beyond the count kept goes. A start appends to what is
// there rather than rotating.
TEST(Logging, LogFilesRotateAtTheirSizeAndKeepAFewOlderOnes) {
    testing::TempDir dir;
    const auto path = dir / "binance.log";
    const std::string line(99, 'x');  // 100 bytes with its line end
    for (int start = 0; start < 2; ++start) {
        auto sink = logging::make_file_sink(path, 1000, 2);
        sink->set_pattern("%v");
        spdlog::logger log("rotation", sink);
        for (int i = 0; i < (start == 0 ? 5 : 30); ++i) {
            log.info(line);
        }
        log.flush();
        if (start == 0) {
            EXPECT_EQ(std::filesystem::file_size(path), 500u);
        }
    }
    for (const char* name : {"binance.log", "binance.1.log", "binance.2.log"}) {
        ASSERT_TRUE(std::filesystem::exists(dir / name)) << name;
        EXPECT_LE(std::filesystem::file_size(dir / name), 1000u) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "binance.3.log"));
}

}  // namespace
}  // namespace tarvel
