#include "exchange/connection.h"

#include "base/text.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "base/text.h"
#include "exchange/client/errors.h"
#include "exchange/client/http.h"

namespace tarvel {

namespace {

constexpr const char* kPrefix = "Invalid connection setting: ";

// Binance's Spot Test Network and its Demo Mode (demo-api), by their REST hosts.
const std::vector<std::string> kBinanceTestHosts = {
    "testnet.binance.vision", "api1.testnet.binance.vision", "demo-api.binance.com"};

bool is_option(const std::string& key) {
    return key == "base_url" || key == "demo_trading" || key == "connect_timeout_ms" ||
           key == "request_timeout_ms" || key == "recv_window_ms" || key == "streams" ||
           key == "stream_url" || key == "stream_timing";
}

// The host of a URL that checked_base_url accepted ("scheme://host[:port][/path]").
std::string host_of(const std::string& url) {
    const auto start = url.find("://");
    std::string rest = start == std::string::npos ? url : url.substr(start + 3);
    rest = rest.substr(0, rest.find('/'));
    if (!rest.empty() && rest.front() == '[') {
        return rest.substr(0, rest.find(']') + 1);
    }
    return rest.substr(0, rest.find(':'));
}

// Checks one option of one exchange; the reason it is wrong, or nothing. A good base URL is
// stored normalised.
std::optional<std::string> check_option(const std::string& exchange, const std::string& key,
                                        Record& value) {
    const std::string where = exchange.empty() ? key : exchange + " " + key;
    if (!is_option(key)) {
        return "unknown option \"" + key + "\"" + (exchange.empty() ? "" : " for " + exchange);
    }
    if (key == "base_url") {
        if (!value.is_string()) {
            return where + " must be a text";
        }
        try {
            value = client::checked_base_url(value.get<std::string>());
        } catch (const client::ClientError& e) {
            return where + ": " + e.what();
        }
        return std::nullopt;
    }
    // The stream hub checks the URL's scheme itself and stays off for one it refuses, so that
    // a wrong stream_url leaves the bots polling the hosts base_url names.
    if (key == "streams") {
        return value.is_boolean() ? std::nullopt
                                  : std::optional<std::string>(where + " must be true or false");
    }
    if (key == "stream_url") {
        return value.is_string() ? std::nullopt
                                 : std::optional<std::string>(where + " must be a text");
    }
    if (key == "stream_timing") {
        return value.is_object() ? std::nullopt
                                 : std::optional<std::string>(where + " must hold an object");
    }
    if (key == "demo_trading") {
        if (!value.is_boolean()) {
            return where + " must be true or false";
        }
        if (exchange == "binance" && value.get<bool>()) {
            // Binance marks nothing per request: its demo mode is a host of its own.
            return "binance demo_trading: that option is OKX's; Binance's demo mode is its "
                   "base_url "
                   "https://demo-api.binance.com";
        }
        return std::nullopt;
    }
    // Milliseconds: the client caps the request time-out itself; the bounds here only catch
    // a value that cannot have been meant.
    if (!value.is_number_integer() || value.get<long long>() < 1 ||
        value.get<long long>() > 600'000) {
        return where + " must be a whole number of milliseconds from 1 to 600000";
    }
    return std::nullopt;
}

}  // namespace

std::string mode_word(ConnectionMode mode) {
    switch (mode) {
        case ConnectionMode::kSimulator:
            return "SIMULATOR";
        case ConnectionMode::kTestnet:
            return "TESTNET";
        case ConnectionMode::kProduction:
            break;
    }
    return "";
}

ConnectionSetting ConnectionSetting::parse(const std::string& text,
                                           const std::vector<std::string>& exchange_ids) {
    ConnectionSetting out;
    const auto blank = std::all_of(text.begin(), text.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n';
    });
    if (blank) {
        return out;
    }
    const auto refuse_all = [&](const std::string& why) {
        out.options = Record::object();
        out.problems.clear();
        for (const auto& id : exchange_ids) {
            out.problems[id] = kPrefix + why;
        }
        return out;
    };
    Record setting;
    try {
        setting = Record::parse(text);
    } catch (const nlohmann::json::parse_error& e) {
        return refuse_all("not valid JSON (at byte " + std::to_string(e.byte) + ")");
    }
    if (!setting.is_object()) {
        return refuse_all("expected a JSON object keyed by exchange id");
    }
    // Options for every exchange first: an exchange's own part overrides them.
    Record shared = Record::object();
    for (auto it = setting.begin(); it != setting.end(); ++it) {
        const bool exchange_key =
            std::find(exchange_ids.begin(), exchange_ids.end(), it.key()) != exchange_ids.end();
        if (exchange_key) {
            continue;
        }
        if (!is_option(it.key())) {
            return refuse_all("unknown exchange or option \"" + it.key() + "\"");
        }
        Record value = it.value();
        if (const auto why = check_option("", it.key(), value)) {
            return refuse_all(*why);
        }
        shared[it.key()] = value;
    }
    for (const auto& id : exchange_ids) {
        Record merged = shared;
        std::optional<std::string> problem;
        if (setting.contains(id)) {
            const Record& own = setting[id];
            if (!own.is_object()) {
                problem = id + " must hold an object of options";
            } else {
                for (auto it = own.begin(); it != own.end() && !problem; ++it) {
                    Record value = it.value();
                    problem = check_option(id, it.key(), value);
                    merged[it.key()] = value;
                }
            }
        }
        if (!problem && id == "binance" && merged.contains("demo_trading") &&
            merged["demo_trading"].get<bool>()) {
            problem =
                "binance demo_trading: that option is OKX's; Binance's demo mode is its base_url "
                "https://demo-api.binance.com";
        }
        if (problem) {
            out.problems[id] = kPrefix + *problem;
            continue;
        }
        if (!merged.empty()) {
            out.options[id] = merged;
        }
        ConnectionMode mode = ConnectionMode::kProduction;
        if (merged.contains("base_url")) {
            const std::string host = host_of(merged["base_url"].get<std::string>());
            if (client::is_loopback_host(host)) {
                mode = ConnectionMode::kSimulator;
            } else if (id == "binance" &&
                       std::find(kBinanceTestHosts.begin(), kBinanceTestHosts.end(), host) !=
                           kBinanceTestHosts.end()) {
                mode = ConnectionMode::kTestnet;
            }
        }
        if (mode == ConnectionMode::kProduction && merged.contains("demo_trading") &&
            merged["demo_trading"].get<bool>()) {
            mode = ConnectionMode::kTestnet;
        }
        out.modes[id] = mode;
    }
    if (!out.problems.empty()) {
        // One wrong part makes the whole text suspect: the exchanges it names rightly, or does
        // not name at all, would otherwise trade on hosts (the live ones) with keys that were
        // stored for somewhere else. Nothing opens until the setting is mended.
        const std::string first = out.problems.begin()->second;
        for (const auto& id : exchange_ids) {
            out.problems.emplace(id, first);
        }
        out.options = Record::object();
        out.modes.clear();
    }
    return out;
}

std::string ConnectionSetting::where() const {
    if (modes.empty()) {
        return "";
    }
    const ConnectionMode first = modes.begin()->second;
    const bool same = std::all_of(modes.begin(), modes.end(),
                                  [&](const auto& entry) { return entry.second == first; });
    if (same) {
        return mode_word(first);
    }
    // A live exchange beside make-believe ones is named as live, so that nobody takes its
    // trades for a simulation.
    std::string text;
    for (const auto& [id, mode] : modes) {
        if (!text.empty()) {
            text += " \u00b7 ";
        }
        text += exchange_title(id) + " " +
                (mode == ConnectionMode::kProduction ? "LIVE" : mode_word(mode));
    }
    return text;
}

namespace {

bool blank_text(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

// The setting as a JSON object whose part for the exchange, if any, is an object too.
std::optional<Record> readable_setting(const std::string& text, const std::string& exchange_id) {
    if (blank_text(text)) {
        return Record::object();
    }
    Record setting;
    try {
        setting = Record::parse(text);
    } catch (const nlohmann::json::parse_error&) {
        return std::nullopt;
    }
    if (!setting.is_object() ||
        (setting.contains(exchange_id) && !setting[exchange_id].is_object())) {
        return std::nullopt;
    }
    return setting;
}

}  // namespace

std::optional<bool> streams_switch(const std::string& text, const std::string& exchange_id) {
    const auto setting = readable_setting(text, exchange_id);
    if (!setting) {
        return std::nullopt;
    }
    if (setting->contains(exchange_id)) {
        const Record& own = (*setting)[exchange_id];
        if (own.contains("streams") && own["streams"].is_boolean()) {
            return own["streams"].get<bool>();
        }
    }
    if (setting->contains("streams") && (*setting)["streams"].is_boolean()) {
        return (*setting)["streams"].get<bool>();
    }
    return kStreamsByDefault;
}

std::optional<std::string> with_streams_switch(const std::string& text,
                                               const std::string& exchange_id, bool on) {
    auto setting = readable_setting(text, exchange_id);
    if (!setting) {
        return std::nullopt;
    }
    (*setting)[exchange_id]["streams"] = on;
    const bool lines = text.find('\n') != std::string::npos && !blank_text(text);
    return lines ? setting->dump(2) : setting->dump();
}

}  // namespace tarvel
