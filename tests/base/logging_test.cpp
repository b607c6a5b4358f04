#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "base/clock.h"
#include "base/logging.h"
#include "support/log_capture.h"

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

}  // namespace
}  // namespace tarvel
