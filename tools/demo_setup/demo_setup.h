#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarvel::demo {

// What a setup cannot do: a banner that is not the simulator's, a directory that trades on the
// live exchanges. The message says what is wrong, and never holds a key or a secret.
class SetupError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The first line tarvel-exchange-sim prints once it listens: its address and demo accounts.
struct SimulatorBanner {
    struct Account {
        std::string exchange;  // "binance" / "okx"
        std::string api_key;
        std::string secret;
        std::string passphrase;  // OKX only
    };
    // "http://127.0.0.1:PORT"
    std::string url;
    // "ws://127.0.0.1:PORT" when the simulator serves its streams; "" when it does not.
    std::string streams_url;
    // One account per exchange the program knows, in the order the banner gives them.
    std::vector<Account> accounts;

    // Throws SetupError for anything but the simulator's first line: not JSON, a URL that is not
    // plain http:// on a loopback address with a port, an account without its texts, an exchange
    // the program does not know, or one of them missing.
    static SimulatorBanner parse(const std::string& line);
};

// The setting's text for the simulator: both exchanges at its URL.
// streams_url: the simulator's WebSocket streams ("ws://127.0.0.1:PORT"), or "" for none.
std::string simulator_connection(const std::string& url, const std::string& streams_url = "");
// The setting's text for the exchanges' test networks: Binance's spot testnet and OKX's demo
// trading.
std::string testnet_connection();

// Where a directory's trade.db sends its orders, as far as the demo needs to know.
enum class Venue { kLive, kSimulator, kTestnet };
// The `exchange_connection` setting's text read as the program reads it: empty, any exchange on
// its production host, or a setting the program refuses in any part, is kLive; every exchange
// on a loopback host is kSimulator; otherwise kTestnet.
Venue venue_of(const std::string& connection_text);

// Points DIR's trade.db (made when missing, with the installation key file tarvel.key beside
// it) at the simulator and stores its demo keys as the keys panel stores keys that work:
// enciphered under DIR's key file, marked working. Run again with another banner, it overwrites
// both. Throws SetupError, and changes nothing, when the directory holds keys or bots and trades
// on the live exchanges or the test networks, or has a setting the program refuses: their keys
// would be replaced.
void setup_simulator(const std::filesystem::path& dir, const SimulatorBanner& banner);
// Points DIR's trade.db at the test networks and leaves the stored keys alone: the user enters
// test network keys on the keys page. The same refusal as above for a live directory; a setting
// the program refuses is rewritten (the keys stay as they are).
void setup_testnet(const std::filesystem::path& dir);

}  // namespace tarvel::demo
