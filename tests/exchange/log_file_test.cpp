// The process-wide log file is attached once per process, by the first adapter, so this file's
// test runs in an executable of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "adapter_fixture.h"
#include "base/logging.h"
#include "exceptions/exceptions.h"

namespace tarvel {
namespace {

using exchange_sim::FaultKind;
using testing::AdapterTest;
using testing::fault;

std::vector<std::string> read_lines(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST_F(AdapterTest, TheFirstAdapterSetsUpItsLogFileAndEveryLaterOneWritesThere) {
    ASSERT_FALSE(logging::has_file());
    testing::AutoClock fake;
    sim.inject_fault(fault(FaultKind::kServerError, "/api/v3/exchangeInfo"));
    const auto b = binance();
    ASSERT_TRUE(logging::has_file());
    sim.inject_fault(fault(FaultKind::kServerError, "/api/v5/public/instruments"));
    const auto o = okx();
    // The retry wrapper writes there too.
    sim.inject_fault(fault(FaultKind::kRateLimited, "/api/v5/trade/orders-pending", 5));
    EXPECT_THROW(o->open_orders("BTC/USDT"), DDosProtection);
    logging::flush();

    EXPECT_FALSE(std::filesystem::exists(dir / "okx.log"));
    const auto lines = read_lines(dir / "binance.log");
    const std::regex entry(
        R"(^(INFO|WARNING|ERROR)\[\d\d-[A-Z][a-z]{2}-\d\d \d\d:\d\d:\d\d\]: .*)");
    std::vector<std::string> entries;
    std::vector<std::string> traces;
    for (const auto& line : lines) {
        if (std::regex_match(line, entry)) {
            entries.push_back(line.substr(line.find("]: ") + 3));
        } else {
            traces.push_back(line);
        }
    }
    const std::string stamp =
        "[" + logging::timestamp_text(clock::local_time_at_ms(1'700'000'000'000)) + "]: ";
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "ERROR" + stamp + "Unable to initialize markets.");
    // Both adapters' failed loads, each with its trace naming its exchange's request.
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "Unable to initialize markets."), 2);
    ASSERT_EQ(traces.size(), 2u);
    EXPECT_NE(traces[0].find("binance GET /api/v3/exchangeInfo"), std::string::npos) << traces[0];
    EXPECT_NE(traces[1].find("okx GET /api/v5/public/instruments"), std::string::npos) << traces[1];
    const auto warnings = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.rfind("WARNING[", 0) == 0 &&
               l.find("open_orders() returned exception: ") != std::string::npos;
    });
    EXPECT_EQ(warnings, 5);
    EXPECT_NE(
        std::find(entries.begin(), entries.end(), "Applying DDosProtection backoff delay: 10"),
        entries.end());
    for (const auto& line : lines) {
        EXPECT_EQ(line.find(sim.okx_account().secret), std::string::npos);
        EXPECT_EQ(line.find(sim.okx_account().passphrase), std::string::npos);
        EXPECT_EQ(line.find(sim.binance_account().secret), std::string::npos);
    }
}

}  // namespace
}  // namespace tarvel
