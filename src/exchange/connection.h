#pragma once

#include <map>
#include <optional>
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
// request_timeout_ms, recv_window_ms, and for the WebSocket streams streams, stream_url,
// stream_timing); an option at the top level applies to every exchange.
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

// Whether an exchange streams when neither its own part of the setting nor the top level says.
inline constexpr bool kStreamsByDefault = true;

// The streams switch of one exchange as the setting's text has it: the exchange's own "streams",
// else the top level's, else kStreamsByDefault. Nothing for a text that is not a JSON object
// (a blank one counts as {}) or whose part for the exchange is not an object.
std::optional<bool> streams_switch(const std::string& text, const std::string& exchange_id);

// The text with the exchange's own "streams" set to `on`; every other key keeps its value and
// its place, and a text written on several lines stays so. Nothing for a text that
// streams_switch cannot read: a setting that is wrong is left for its owner to mend, never
// rewritten into something else.
std::optional<std::string> with_streams_switch(const std::string& text,
                                               const std::string& exchange_id, bool on);

}  // namespace tarvel
