#include <set>
#include <stdexcept>

#include <exchange_sim/simulator.h>

#include "decimal.h"

namespace exchange_sim {

namespace {

Market market(std::string symbol, std::string base, std::string quote, std::string tick,
              std::string step, std::string min_qty, std::string max_qty, std::string min_notional,
              std::string price) {
    return Market{std::move(symbol),  std::move(base),         std::move(quote),
                  std::move(tick),    std::move(step),         std::move(min_qty),
                  std::move(max_qty), std::move(min_notional), std::move(price)};
}

[[noreturn]] void bad(const std::string& field, const std::string& why) {
    throw ConfigError(field + ": " + why);
}

using Json = nlohmann::json;

void check_keys(const Json& object, const std::string& where, const std::set<std::string>& known) {
    if (!object.is_object()) {
        bad(where, "must be an object");
    }
    for (const auto& [key, value] : object.items()) {
        if (known.count(key) == 0) {
            bad(where.empty() ? key : where + "." + key, "unknown field");
        }
    }
}

std::string text(const Json& object, const std::string& key, const std::string& where,
                 const std::string& fallback, bool required) {
    const auto it = object.find(key);
    if (it == object.end()) {
        if (required) {
            bad(where + "." + key, "missing");
        }
        return fallback;
    }
    if (!it->is_string()) {
        bad(where + "." + key, "must be a string");
    }
    return it->get<std::string>();
}

// Amounts come as decimal strings; a plain JSON number is taken too, since people type them.
std::string amount(const Json& object, const std::string& key, const std::string& where,
                   const std::string& fallback, bool required, bool positive) {
    const std::string name = where.empty() ? key : where + "." + key;
    std::string value;
    const auto it = object.find(key);
    if (it == object.end()) {
        if (required) {
            bad(name, "missing");
        }
        value = fallback;
    } else if (it->is_string()) {
        value = it->get<std::string>();
    } else if (it->is_number()) {
        value = Decimal::from_double(it->get<double>()).trimmed();
    } else {
        bad(name, "must be a decimal string");
    }
    const auto parsed = Decimal::parse(value);
    if (!parsed) {
        bad(name, "not a decimal number with at most 8 places: '" + value + "'");
    }
    if (parsed->negative() || (positive && parsed->is_zero())) {
        bad(name, positive ? "must be greater than 0" : "must not be negative");
    }
    return value;
}

std::vector<Market> markets_from_json(const Json& list, const std::string& where) {
    if (!list.is_array()) {
        bad(where, "must be an array");
    }
    std::vector<Market> out;
    std::set<std::string> seen;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string at = where + "[" + std::to_string(i) + "]";
        const Json& m = list[i];
        check_keys(m, at,
                   {"symbol", "base", "quote", "tickSize", "stepSize", "minQty", "maxQty",
                    "minNotional", "price"});
        Market d;
        d.symbol = text(m, "symbol", at, "", true);
        d.base = text(m, "base", at, "", true);
        d.quote = text(m, "quote", at, "", true);
        if (d.symbol.empty()) {
            bad(at + ".symbol", "empty");
        }
        if (d.base.empty() || d.quote.empty() || d.base == d.quote) {
            bad(at + (d.base.empty() ? ".base" : ".quote"), "empty or the same as the other");
        }
        if (!seen.insert(d.symbol).second) {
            bad(at + ".symbol", "duplicate '" + d.symbol + "'");
        }
        d.tick_size = amount(m, "tickSize", at, d.tick_size, false, true);
        d.step_size = amount(m, "stepSize", at, d.step_size, false, true);
        d.min_qty = amount(m, "minQty", at, d.min_qty, false, false);
        d.max_qty = amount(m, "maxQty", at, d.max_qty, false, true);
        d.min_notional = amount(m, "minNotional", at, d.min_notional, false, false);
        d.price = amount(m, "price", at, "", true, true);
        out.push_back(std::move(d));
    }
    return out;
}

Json market_to_json(const Market& m) {
    return Json{{"symbol", m.symbol},      {"base", m.base},
                {"quote", m.quote},        {"tickSize", m.tick_size},
                {"stepSize", m.step_size}, {"minQty", m.min_qty},
                {"maxQty", m.max_qty},     {"minNotional", m.min_notional},
                {"price", m.price}};
}

}  // namespace

std::string exchange_name(Exchange exchange) {
    return exchange == Exchange::kBinance ? "binance" : "okx";
}

Exchange exchange_from_name(const std::string& name) {
    if (name == "binance") {
        return Exchange::kBinance;
    }
    if (name == "okx") {
        return Exchange::kOkx;
    }
    throw std::invalid_argument("unknown exchange '" + name + "' (binance or okx)");
}

Config default_config() {
    Config c;
    c.binance_markets = {
        market("BTCUSDT", "BTC", "USDT", "0.01", "0.00001", "0.00001", "9000", "5", "42000"),
        market("ETHUSDT", "ETH", "USDT", "0.01", "0.0001", "0.001", "9000", "5", "2200"),
        market("ETHBTC", "ETH", "BTC", "0.00001", "0.0001", "0.0001", "100000", "0.0001",
               "0.05238"),
        market("BNBUSDT", "BNB", "USDT", "0.1", "0.001", "0.001", "9000", "5", "310"),
    };
    c.okx_markets = {
        market("BTC-USDT", "BTC", "USDT", "0.1", "0.00000001", "0.00001", "9999999999", "0",
               "42000"),
        market("ETH-USDT", "ETH", "USDT", "0.01", "0.000001", "0.001", "9999999999", "0", "2200"),
        market("ETH-BTC", "ETH", "BTC", "0.00001", "0.000001", "0.001", "9999999999", "0",
               "0.05238"),
        market("OKB-USDT", "OKB", "USDT", "0.001", "0.0001", "0.1", "9999999999", "0", "48"),
    };
    Account binance;
    binance.exchange = Exchange::kBinance;
    binance.api_key = "simBinanceDemoKey0000000000000000000000000000000000000000000000x";
    binance.secret = "simBinanceDemoSecret00000000000000000000000000000000000000000000";
    binance.balances = {{"USDT", "10000"}, {"BTC", "1"}, {"ETH", "10"}, {"BNB", "10"}};
    Account okx;
    okx.exchange = Exchange::kOkx;
    okx.api_key = "0e7d1c2a-5b6f-4e3d-9a8b-7c6d5e4f3a2b";
    okx.secret = "5F2B9C8D7E6A4B3C2D1E0F9A8B7C6D5E";
    okx.passphrase = "Sim-Demo-Pass1";
    okx.balances = {{"USDT", "10000"}, {"BTC", "1"}, {"ETH", "10"}};
    c.accounts = {binance, okx};
    return c;
}

MarketRulesChange market_rules_from_json(const Json& json) {
    // The control API's body names the market beside the rules.
    check_keys(json, "",
               {"exchange", "symbol", "tickSize", "stepSize", "minQty", "maxQty", "minNotional"});
    MarketRulesChange change;
    const auto rule = [&](const char* key, bool positive) -> std::optional<std::string> {
        if (!json.contains(key)) {
            return std::nullopt;
        }
        return amount(json, key, "", "", true, positive);
    };
    change.tick_size = rule("tickSize", true);
    change.step_size = rule("stepSize", true);
    change.min_qty = rule("minQty", false);
    change.max_qty = rule("maxQty", true);
    change.min_notional = rule("minNotional", false);
    return change;
}

Config config_from_json(const Json& json) {
    Config c = default_config();
    check_keys(json, "",
               {"markets", "accounts", "fees", "weightLimit", "okxLimits", "okxTimestampWindowMs",
                "seed", "threads"});
    if (json.contains("markets")) {
        const Json& markets = json["markets"];
        check_keys(markets, "markets", {"binance", "okx"});
        if (markets.contains("binance")) {
            c.binance_markets = markets_from_json(markets["binance"], "markets.binance");
        }
        if (markets.contains("okx")) {
            c.okx_markets = markets_from_json(markets["okx"], "markets.okx");
        }
    }
    if (json.contains("accounts")) {
        const Json& list = json["accounts"];
        if (!list.is_array()) {
            bad("accounts", "must be an array");
        }
        c.accounts.clear();
        std::set<std::string> keys;
        for (std::size_t i = 0; i < list.size(); ++i) {
            const std::string at = "accounts[" + std::to_string(i) + "]";
            const Json& a = list[i];
            check_keys(a, at, {"exchange", "apiKey", "secret", "passphrase", "balances"});
            Account account;
            const std::string exchange = text(a, "exchange", at, "", true);
            try {
                account.exchange = exchange_from_name(exchange);
            } catch (const std::invalid_argument&) {
                bad(at + ".exchange", "must be \"binance\" or \"okx\", not '" + exchange + "'");
            }
            account.api_key = text(a, "apiKey", at, "", true);
            account.secret = text(a, "secret", at, "", true);
            if (account.api_key.empty()) {
                bad(at + ".apiKey", "empty");
            }
            if (account.secret.empty()) {
                bad(at + ".secret", "empty");
            }
            if (!keys.insert(account.api_key).second) {
                bad(at + ".apiKey", "used by another account");
            }
            account.passphrase = text(a, "passphrase", at, "", account.exchange == Exchange::kOkx);
            if (account.exchange == Exchange::kOkx && account.passphrase.empty()) {
                bad(at + ".passphrase", "empty");
            }
            if (a.contains("balances")) {
                const Json& balances = a["balances"];
                if (!balances.is_object()) {
                    bad(at + ".balances", "must be an object of asset: amount");
                }
                for (const auto& [asset, value] : balances.items()) {
                    account.balances[asset] =
                        amount(balances, asset, at + ".balances", "", true, false);
                }
            }
            c.accounts.push_back(std::move(account));
        }
    }
    if (json.contains("fees")) {
        const Json& f = json["fees"];
        check_keys(f, "fees", {"maker", "taker", "asset"});
        c.fees.maker = amount(f, "maker", "fees", c.fees.maker, false, false);
        c.fees.taker = amount(f, "taker", "fees", c.fees.taker, false, false);
        c.fees.asset = text(f, "asset", "fees", "", false);
    }
    if (json.contains("weightLimit")) {
        const Json& w = json["weightLimit"];
        check_keys(w, "weightLimit", {"enforce", "limit"});
        if (w.contains("enforce")) {
            if (!w["enforce"].is_boolean()) {
                bad("weightLimit.enforce", "must be true or false");
            }
            c.enforce_weight_limit = w["enforce"].get<bool>();
        }
        if (w.contains("limit")) {
            if (!w["limit"].is_number_integer() || w["limit"].get<int>() <= 0) {
                bad("weightLimit.limit", "must be a positive integer");
            }
            c.weight_limit = w["limit"].get<int>();
        }
    }
    if (json.contains("okxLimits")) {
        const Json& o = json["okxLimits"];
        check_keys(o, "okxLimits", {"enforce"});
        if (o.contains("enforce")) {
            if (!o["enforce"].is_boolean()) {
                bad("okxLimits.enforce", "must be true or false");
            }
            c.enforce_okx_limits = o["enforce"].get<bool>();
        }
    }
    auto integer = [&](const char* key, std::int64_t min) -> std::optional<std::int64_t> {
        if (!json.contains(key)) {
            return std::nullopt;
        }
        if (!json[key].is_number_integer() || json[key].get<std::int64_t>() < min) {
            bad(key, "must be an integer of at least " + std::to_string(min));
        }
        return json[key].get<std::int64_t>();
    };
    if (auto v = integer("okxTimestampWindowMs", 1)) {
        c.okx_timestamp_window_ms = *v;
    }
    if (auto v = integer("seed", 0)) {
        c.seed = static_cast<std::uint64_t>(*v);
    }
    if (auto v = integer("threads", 0)) {
        c.threads = static_cast<int>(*v);
    }
    if (c.binance_markets.empty() && c.okx_markets.empty()) {
        bad("markets", "no market at all");
    }
    return c;
}

nlohmann::json config_to_json(const Config& config) {
    Json markets{{"binance", Json::array()}, {"okx", Json::array()}};
    for (const auto& m : config.binance_markets) {
        markets["binance"].push_back(market_to_json(m));
    }
    for (const auto& m : config.okx_markets) {
        markets["okx"].push_back(market_to_json(m));
    }
    Json accounts = Json::array();
    for (const auto& a : config.accounts) {
        Json j{{"exchange", exchange_name(a.exchange)},
               {"apiKey", a.api_key},
               {"secret", a.secret},
               {"balances", a.balances}};
        if (a.exchange == Exchange::kOkx) {
            j["passphrase"] = a.passphrase;
        }
        accounts.push_back(std::move(j));
    }
    return Json{
        {"markets", markets},
        {"accounts", accounts},
        {"fees",
         {{"maker", config.fees.maker},
          {"taker", config.fees.taker},
          {"asset", config.fees.asset}}},
        {"weightLimit", {{"enforce", config.enforce_weight_limit}, {"limit", config.weight_limit}}},
        {"okxLimits", {{"enforce", config.enforce_okx_limits}}},
        {"okxTimestampWindowMs", config.okx_timestamp_window_ms},
        {"seed", config.seed},
        {"threads", config.threads}};
}

}  // namespace exchange_sim
