// tarvel-demo-setup: points a directory's trade.db at the exchange simulator (its first line
// read from standard input, so that its keys never show in a process list) or, with --testnet,
// at the exchanges' test networks. scripts/run --demo and --testnet run it.

#include <exception>
#include <filesystem>
#include <iostream>
#include <string>

#include "cli/instance_lock.h"
#include "demo_setup.h"

namespace {

constexpr int kFailed = 1;
constexpr int kBadUsage = 2;

void usage(std::ostream& out) {
    out << "usage: tarvel-demo-setup [--testnet] [DIR | DIR/trade.db]\n"
           "  Without --testnet, reads the first line of tarvel-exchange-sim on standard input\n"
           "  and points both exchanges of DIR's trade.db at it, with its demo keys stored as\n"
           "  working keys. With --testnet, points them at Binance's spot test network and OKX's\n"
           "  demo trading, and leaves the stored keys alone. DIR defaults to the current one.\n";
}

}  // namespace

int main(int argc, char** argv) {
    bool testnet = false;
    std::string where;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            usage(std::cout);
            return 0;
        }
        if (arg == "--testnet") {
            testnet = true;
        } else if (!arg.empty() && arg[0] == '-') {
            std::cerr << "tarvel-demo-setup: unknown option " << arg << "\n";
            usage(std::cerr);
            return kBadUsage;
        } else if (where.empty()) {
            where = arg;
        } else {
            std::cerr << "tarvel-demo-setup: one directory only\n";
            usage(std::cerr);
            return kBadUsage;
        }
    }
    std::filesystem::path dir =
        where.empty() ? std::filesystem::path(".") : std::filesystem::path(where);
    if (dir.filename() == "trade.db") {
        dir = dir.parent_path().empty() ? std::filesystem::path(".") : dir.parent_path();
    }
    try {
        // The program's own lock, held while the setup writes: a directory where Tarvel runs
        // keeps its trade.db as that process has it.
        std::filesystem::create_directories(dir);
        tarvel::cli::InstanceLock lock(dir);
        if (!lock.try_lock()) {
            std::cerr << "tarvel-demo-setup: " << lock.refusal() << "\n";
            return kFailed;
        }
        if (testnet) {
            tarvel::demo::setup_testnet(dir);
            std::cout << "Tarvel in " << dir.string()
                      << " trades on Binance's spot test network and in OKX's demo trading; "
                         "enter their test keys on the API keys page."
                      << std::endl;
            return 0;
        }
        std::string line;
        if (!std::getline(std::cin, line)) {
            std::cerr << "tarvel-demo-setup: no first line of the simulator on standard input\n";
            return kBadUsage;
        }
        const auto banner = tarvel::demo::SimulatorBanner::parse(line);
        tarvel::demo::setup_simulator(dir, banner);
        std::cout << "Tarvel in " << dir.string() << " trades on the exchange simulator at "
                  << banner.url << ", with its demo keys." << std::endl;
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "tarvel-demo-setup: " << e.what() << "\n";
        return kFailed;
    }
}
