// The tarvel-exchange-sim program: its first line, its signals and its configuration errors.

#if !defined(_WIN32)

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>

#include "sim_client.h"
#include "support/temp_dir.h"

namespace sim_test {
namespace {

struct Child {
    pid_t pid = -1;
    int out = -1;
    int err = -1;
};

Child spawn(const std::vector<std::string>& args) {
    int out[2];
    int err[2];
    EXPECT_EQ(pipe(out), 0);
    EXPECT_EQ(pipe(err), 0);
    Child child;
    child.pid = fork();
    if (child.pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(err[0]);
        std::vector<char*> argv;
        std::string program = TARVEL_EXCHANGE_SIM_PROGRAM;
        argv.push_back(program.data());
        std::vector<std::string> copy = args;
        for (auto& a : copy) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    child.out = out[0];
    child.err = err[0];
    return child;
}

// Reads up to the first newline, waiting at most a generous real-time bound.
std::string read_line(int fd) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    char c = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) {
            continue;
        }
        if (read(fd, &c, 1) != 1 || c == '\n') {
            break;
        }
        line.push_back(c);
    }
    return line;
}

std::string read_all(int fd) {
    std::string text;
    char buf[512];
    ssize_t n = 0;
    while ((n = read(fd, buf, sizeof buf)) > 0) {
        text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
}

int wait_exit(const Child& child) {
    int status = 0;
    waitpid(child.pid, &status, 0);
    close(child.out);
    close(child.err);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(Program, PrintsItsAddressFirstAndStopsCleanlyOnSignals) {
    for (int sig : {SIGTERM, SIGINT}) {
        const Child child = spawn({"--port", "0"});
        const std::string first = read_line(child.out);
        const auto json = Json::parse(first, nullptr, false);
        ASSERT_TRUE(json.is_object()) << "first line: " << first;
        EXPECT_EQ(keys_of(json), (std::vector<std::string>{"url", "accounts", "symbols"}));
        const std::string url = json["url"];
        EXPECT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << url;
        ASSERT_EQ(json["accounts"].size(), 2u);
        EXPECT_EQ(keys_of(json["accounts"][0]),
                  (std::vector<std::string>{"exchange", "apiKey", "secret"}));
        EXPECT_EQ(json["accounts"][0]["exchange"], "binance");
        EXPECT_EQ(keys_of(json["accounts"][1]),
                  (std::vector<std::string>{"exchange", "apiKey", "secret", "passphrase"}));
        EXPECT_EQ(json["symbols"][0], "BTCUSDT");

        {
            // The accounts it printed work.
            exchange_sim::Account binance;
            binance.api_key = json["accounts"][0]["apiKey"];
            binance.secret = json["accounts"][0]["secret"];
            tarvel::ScopedClock real(nullptr);
            BinanceClient client(url, binance);
            EXPECT_EQ(client.sign("GET", "/api/v3/account", "").status, 200);
        }

        kill(child.pid, sig);
        EXPECT_EQ(wait_exit(child), 0) << "signal " << sig;
    }
}

TEST(Program, NamesItsStreamsOnTheFirstLineWhenAskedToServeThem) {
    const Child child = spawn({"--port", "0", "--stream-port", "0"});
    const auto json = Json::parse(read_line(child.out), nullptr, false);
    ASSERT_TRUE(json.is_object());
    EXPECT_EQ(keys_of(json), (std::vector<std::string>{"url", "accounts", "symbols", "streams"}));
    const std::string streams = json["streams"];
    EXPECT_EQ(streams.rfind("ws://127.0.0.1:", 0), 0u) << streams;
    EXPECT_NE(streams, std::string(json["url"]).replace(0, 4, "ws"));
    kill(child.pid, SIGTERM);
    EXPECT_EQ(wait_exit(child), 0);
}

TEST(Program, BadConfigurationNamesTheFieldAndFails) {
    tarvel::testing::TempDir dir;
    const auto path = dir / "sim.json";
    std::ofstream(path) << R"({"accounts": [{"exchange": "okx", "apiKey": "a", "secret": "b"}]})";
    const Child child = spawn({"--port", "0", "--config", path.string()});
    const std::string err = read_all(child.err);
    EXPECT_NE(wait_exit(child), 0);
    EXPECT_NE(err.find("accounts[0].passphrase"), std::string::npos) << err;

    const Child no_port = spawn({"--config", path.string()});
    EXPECT_NE(read_all(no_port.err).find("--port"), std::string::npos);
    EXPECT_EQ(wait_exit(no_port), 2);
}

TEST(Program, SwingsThePricesAroundTheirStart) {
    // A fast swing: a period of 0.4 s, so that both extremes pass within moments of real time.
    const Child child = spawn({"--port", "0", "--swing", "1.5", "--swing-period", "0.4"});
    const auto json = Json::parse(read_line(child.out), nullptr, false);
    ASSERT_TRUE(json.is_object());
    tarvel::ScopedClock real(nullptr);
    // Closed before the program stops, which would otherwise wait for its kept-alive connection.
    auto http = std::make_unique<Http>(json["url"].get<std::string>());
    double low = 42000;
    double high = 42000;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((low > 41400 || high < 42600) && std::chrono::steady_clock::now() < until) {
        const Reply reply = http->send("GET", "/_sim/price?exchange=binance&symbol=BTCUSDT");
        ASSERT_EQ(reply.status, 200) << reply.body;
        const double price = std::stod(reply.json["price"].get<std::string>());
        low = std::min(low, price);
        high = std::max(high, price);
        // Within the swing and its default noise of 0.05 %.
        EXPECT_GE(price, 42000 * (1 - 0.0155));
        EXPECT_LE(price, 42000 * (1 + 0.0155));
    }
    EXPECT_LE(low, 41400);
    EXPECT_GE(high, 42600);
    http.reset();
    kill(child.pid, SIGTERM);
    EXPECT_EQ(wait_exit(child), 0);
}

TEST(Program, RefusesSwingOptionsThatCannotBe) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--swing", "0"}, "--swing"},
        {{"--swing", "50"}, "--swing"},
        {{"--swing", "x"}, "--swing"},
        {{"--swing", "1", "--swing-period", "0"}, "--swing-period"},
        {{"--swing", "1", "--swing-noise", "-1"}, "--swing-noise"},
        {{"--swing", "1", "--swing-noise", "1"}, "--swing-noise"},
        {{"--swing-period", "30"}, "need --swing"},
        {{"--swing", "1", "--random-walk", "1"}, "give one of them"},
    };
    for (const auto& [options, named] : cases) {
        std::vector<std::string> args = {"--port", "0"};
        args.insert(args.end(), options.begin(), options.end());
        const Child child = spawn(args);
        const std::string err = read_all(child.err);
        EXPECT_EQ(wait_exit(child), 2) << options[0] << " " << options[1];
        EXPECT_NE(err.find(named), std::string::npos) << err;
    }
}

}  // namespace
}  // namespace sim_test

#endif
