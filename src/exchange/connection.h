#pragma once

#include <map>
#include <string>
#include <vector>

#include "exchange/client/records.h"

namespace tarvel {

// The global setting that says how the adapters reach the exchanges.
inline constexpr const char* kConnectionSetting = "exchange_connection";

// Where the program trades, as the window names it: nothing for the production hosts.
enum class ConnectionMode { kProduction, kSimulator, kTestnet };

// "", "SIMULATOR" or "TESTNET".
std::string mode_word(ConnectionMode mode);

// The `exchange_connection` setting read and checked: a JSON object keyed by exchange id, each
// holding the adapter's connection options (base_url, demo_trading, connect_timeout_ms,
// request_timeout_ms, recv_window_ms); an option at the top level applies to every exchange.
// An empty text means the production hosts.
//
// A setting that cannot be trusted never falls back to production, where real money is: an
// exchange whose part is wrong (or every exchange, when the text is no JSON object at all or
// names something unknown at its top level) gets no options but a problem, "Invalid connection
// setting: ...", and the registry opens no adapter for it.
using Record = client::Record;

struct ConnectionSetting {
    // What the adapters get (Exchange's connection record): the valid parts only.
    Record options = Record::object();
    // Exchange id to the reason it gets no adapter.
    std::map<std::string, std::string> problems;
    // Where each exchange with options or none (not those with a problem) trades.
    std::map<std::string, ConnectionMode> modes;

    static ConnectionSetting parse(const std::string& text,
                                   const std::vector<std::string>& exchange_ids);

    // What the window adds to its version and title: "" when every exchange trades on its
    // production host, "SIMULATOR" or "TESTNET" when all do there, and each exchange named
    // ("Binance SIMULATOR · OKX LIVE") when they differ.
    std::string where() const;
};

}  // namespace tarvel
