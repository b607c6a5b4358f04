// The control API under /_sim/: what tests and scripts do "outside the exchange".

#include "base/clock.h"
#include "impl.h"

namespace exchange_sim {

namespace {

using Json = nlohmann::json;

HttpReply json_reply(const Json& json, int status = 200) {
    HttpReply reply;
    reply.status = status;
    reply.body = json.dump();
    return reply;
}

std::string str(const Json& body, const char* key, const std::string& fallback = "") {
    const auto it = body.find(key);
    if (it == body.end() || it->is_null()) {
        return fallback;
    }
    if (it->is_string()) {
        return it->get<std::string>();
    }
    if (it->is_number()) {
        return it->dump();
    }
    throw SimError(std::string(key) + ": must be a string");
}

std::string required(const Json& body, const char* key) {
    std::string value = str(body, key);
    if (value.empty()) {
        throw SimError(std::string(key) + ": missing");
    }
    return value;
}

FaultKind fault_kind(const std::string& name) {
    static const std::map<std::string, FaultKind> kKinds{
        {"rate_limited", FaultKind::kRateLimited},
        {"banned", FaultKind::kBanned},
        {"server_error", FaultKind::kServerError},
        {"timeout", FaultKind::kTimeout},
        {"dropped", FaultKind::kDropped},
        {"auth_error", FaultKind::kAuthError},
        {"clock_skew", FaultKind::kClockSkew},
        {"custom", FaultKind::kCustom},
        {"repeated_order", FaultKind::kRepeatedOrder}};
    const auto it = kKinds.find(name);
    if (it == kKinds.end()) {
        throw SimError("kind: unknown fault kind '" + name + "'");
    }
    return it->second;
}

int integer(const Json& body, const char* key, int fallback) {
    const auto it = body.find(key);
    if (it == body.end()) {
        return fallback;
    }
    if (!it->is_number_integer()) {
        throw SimError(std::string(key) + ": must be an integer");
    }
    return it->get<int>();
}

std::string query_value(const std::string& query, const std::string& name) {
    for (const auto& [k, v] : wire::parse_form(query)) {
        if (k == name) {
            return v;
        }
    }
    return "";
}

}  // namespace

HttpReply Simulator::Impl::control(const HttpRequest& r) {
    const std::string route = r.method + " " + r.path;
    Simulator& sim = *owner_;
    try {
        Json body = Json::object();
        if (!r.body.empty()) {
            body = Json::parse(r.body);
            if (!body.is_object()) {
                throw SimError("the body must be a JSON object");
            }
        }
        auto exchange = [&](const std::string& text) {
            try {
                return exchange_from_name(text);
            } catch (const std::invalid_argument& e) {
                throw SimError(std::string("exchange: ") + e.what());
            }
        };
        if (route == "GET /_sim/state") {
            return json_reply(sim.state_json());
        }
        if (route == "GET /_sim/price") {
            const std::string price = sim.price(exchange(query_value(r.query, "exchange")),
                                                query_value(r.query, "symbol"));
            return json_reply({{"price", price}});
        }
        if (route == "POST /_sim/price") {
            if (body.contains("base")) {
                sim.set_pair_price(required(body, "base"), required(body, "quote"),
                                   required(body, "price"));
                return json_reply({{"ok", true}});
            }
            const Exchange ex = exchange(required(body, "exchange"));
            const std::string symbol = required(body, "symbol");
            if (body.contains("path")) {
                std::vector<std::string> path;
                for (const auto& point : body["path"]) {
                    path.push_back(point.is_string() ? point.get<std::string>() : point.dump());
                }
                sim.step_price(ex, symbol, path);
            } else {
                sim.set_price(ex, symbol, required(body, "price"));
            }
            return json_reply({{"price", sim.price(ex, symbol)}});
        }
        // The stream endpoints' faults (see Simulator::drop_streams and the calls after it).
        if (route == "POST /_sim/streams/drop") {
            sim.drop_streams(body.value("path", std::string()));
            return json_reply({{"ok", true}});
        }
        if (route == "POST /_sim/streams/silent") {
            sim.set_streams_silent(body.value("silent", true));
            return json_reply({{"ok", true}});
        }
        if (route == "POST /_sim/streams/lose") {
            sim.lose_stream_pushes(body.value("count", 1));
            return json_reply({{"ok", true}});
        }
        if (route == "POST /_sim/streams/notice") {
            sim.send_stream_notice();
            return json_reply({{"ok", true}});
        }
        if (route == "GET /_sim/streams") {
            return json_reply({{"url", sim.streams_port() ? sim.streams_url() : std::string()},
                               {"connections", sim.stream_connections()}});
        }
        if (route == "POST /_sim/markets") {
            sim.set_market_rules(exchange(required(body, "exchange")), required(body, "symbol"),
                                 market_rules_from_json(body));
            return json_reply({{"ok", true}});
        }
        if (route == "GET /_sim/accounts") {
            Json out = Json::array();
            for (const Account& a : sim.accounts()) {
                Json j{{"exchange", exchange_name(a.exchange)},
                       {"apiKey", a.api_key},
                       {"secret", a.secret}};
                if (a.exchange == Exchange::kOkx) {
                    j["passphrase"] = a.passphrase;
                }
                out.push_back(std::move(j));
            }
            return json_reply(out);
        }
        if (route == "POST /_sim/accounts") {
            Account a;
            a.exchange = exchange(required(body, "exchange"));
            a.api_key = required(body, "apiKey");
            a.secret = required(body, "secret");
            a.passphrase = str(body, "passphrase");
            if (body.contains("balances")) {
                for (const auto& [asset, amount] : body["balances"].items()) {
                    a.balances[asset] =
                        amount.is_string() ? amount.get<std::string>() : amount.dump();
                }
            }
            sim.create_account(a);
            return json_reply({{"ok", true}});
        }
        if (route == "GET /_sim/balances") {
            Json out = Json::object();
            for (const auto& [asset, b] : sim.balances(query_value(r.query, "apiKey"))) {
                out[asset] = {{"free", b.free}, {"locked", b.locked}};
            }
            return json_reply(out);
        }
        if (route == "POST /_sim/balances") {
            sim.set_balance(required(body, "apiKey"), required(body, "asset"),
                            required(body, "free"));
            return json_reply({{"ok", true}});
        }
        if (route == "POST /_sim/fees") {
            FeeConfig fees;
            fees.maker = str(body, "maker", fees.maker);
            fees.taker = str(body, "taker", fees.taker);
            fees.asset = str(body, "asset");
            sim.set_fees(fees);
            return json_reply({{"ok", true}});
        }
        if (route == "GET /_sim/orders") {
            Json out = Json::array();
            for (const OrderInfo& o :
                 sim.orders(query_value(r.query, "apiKey"), query_value(r.query, "symbol"),
                            query_value(r.query, "open") == "true")) {
                out.push_back(order_info_to_json(o));
            }
            return json_reply(out);
        }
        if (route == "POST /_sim/orders") {
            OrderRequest request;
            request.side = required(body, "side");
            request.type = str(body, "type", "LIMIT");
            request.quantity = required(body, "quantity");
            request.price = str(body, "price");
            request.client_order_id = str(body, "clientOrderId");
            return json_reply(order_info_to_json(
                sim.place_order(required(body, "apiKey"), required(body, "symbol"), request)));
        }
        if (route == "POST /_sim/orders/fill") {
            return json_reply(order_info_to_json(sim.fill_order(
                required(body, "apiKey"), required(body, "orderId"), str(body, "quantity"))));
        }
        if (route == "POST /_sim/orders/cancel") {
            return json_reply(order_info_to_json(
                sim.cancel_order(required(body, "apiKey"), required(body, "orderId"))));
        }
        if (route == "GET /_sim/requests") {
            const RequestLog log = sim.request_log();
            return json_reply({{"counts", log.counts},
                               {"binanceWeight", log.binance_weight},
                               {"binanceWeight1m", log.binance_weight_1m},
                               {"binanceRateLimited", log.binance_rate_limited},
                               {"binanceBans", log.binance_bans},
                               {"okxRateLimited", log.okx_rate_limited},
                               {"total", log.total}});
        }
        if (route == "DELETE /_sim/requests") {
            sim.clear_request_log();
            return json_reply({{"ok", true}});
        }
        if (route == "POST /_sim/faults") {
            Fault f;
            f.kind = fault_kind(required(body, "kind"));
            f.endpoint = str(body, "endpoint");
            f.count = integer(body, "count", f.count);
            f.status = integer(body, "status", f.status);
            f.retry_after_s = integer(body, "retryAfter", f.retry_after_s);
            f.delay_ms = integer(body, "delayMs", f.delay_ms);
            if (body.contains("execute")) {
                if (!body["execute"].is_boolean()) {
                    throw SimError("execute: must be true or false");
                }
                f.execute = body["execute"].get<bool>();
            }
            f.code = str(body, "code");
            f.message = str(body, "message");
            sim.inject_fault(f);
            return json_reply({{"ok", true}});
        }
        if (route == "DELETE /_sim/faults") {
            sim.clear_faults();
            return json_reply({{"ok", true}});
        }
        if (route == "POST /_sim/weight-limit") {
            bool enforce = true;
            if (body.contains("enforce")) {
                if (!body["enforce"].is_boolean()) {
                    throw SimError("enforce: must be true or false");
                }
                enforce = body["enforce"].get<bool>();
            }
            sim.set_weight_limit(enforce, integer(body, "limit", 6000));
            return json_reply({{"ok", true}});
        }
        if (route == "POST /_sim/okx-limits") {
            if (!body.contains("enforce") || !body["enforce"].is_boolean()) {
                throw SimError("enforce: must be true or false");
            }
            sim.set_okx_limits(body["enforce"].get<bool>());
            return json_reply({{"ok", true}});
        }
        if (route == "POST /_sim/reset") {
            sim.reset();
            return json_reply({{"ok", true}});
        }
        return json_reply({{"error", "no control endpoint " + route}}, 404);
    } catch (const SimError& e) {
        return json_reply({{"error", e.what()}}, 400);
    } catch (const ConfigError& e) {
        return json_reply({{"error", e.what()}}, 400);
    } catch (const Json::exception& e) {
        return json_reply({{"error", std::string("bad JSON: ") + e.what()}}, 400);
    }
}

}  // namespace exchange_sim
