#include "exchange/client/client.h"

#include <atomic>
#include <cmath>
#include <cstdint>

#include <openssl/rand.h>

#include "base/clock.h"
#include "base/number_format.h"
#include "exchange/client/binance.h"
#include "exchange/client/okx.h"
#include "exchange/client/signing.h"

namespace tarvel::client {

Credentials Credentials::from_map(const std::map<std::string, std::string>& values) {
    Credentials c;
    const auto get = [&](const char* key) {
        const auto it = values.find(key);
        return it == values.end() ? std::string() : it->second;
    };
    c.api_key = get("apiKey");
    c.secret = get("secret");
    c.password = get("password");
    return c;
}

std::string Client::new_client_order_id() {
    static constexpr char kHex[] = "0123456789abcdef";
    static const std::string prefix = [] {
        unsigned char bytes[8];
        if (RAND_bytes(bytes, static_cast<int>(sizeof bytes)) != 1) {
            // Never a weak id in its place: a repeated id could make a new order pass for an
            // old one.
            throw ClientError("no client order id: the random number generator failed");
        }
        std::string text = "tv";
        for (const unsigned char b : bytes) {
            text.push_back(kHex[b >> 4]);
            text.push_back(kHex[b & 0x0f]);
        }
        return text;
    }();
    static std::atomic<std::uint64_t> count{0};
    std::uint64_t n = count.fetch_add(1, std::memory_order_relaxed);
    std::string id = prefix;
    id.resize(prefix.size() + 14);
    for (std::size_t i = id.size(); i > prefix.size(); --i) {
        id[i - 1] = kHex[n & 0x0f];
        n >>= 4;
    }
    return id;
}

std::string Client::placement_client_id(const Record& params, const char* wire_key, Record& rest) {
    rest = Record::object();
    std::string id;
    if (params.is_object()) {
        for (const auto& [key, value] : params.items()) {
            if (key == kClientOrderIdParam || key == wire_key) {
                if (value.is_string() && !value.get<std::string>().empty()) {
                    id = value.get<std::string>();
                }
            } else {
                rest[key] = value;
            }
        }
    }
    return id.empty() ? new_client_order_id() : id;
}

Record Client::place_once(const std::string& client_order_id, const std::string& symbol,
                          const std::function<Record()>& place,
                          const std::function<bool(const ClientError&)>& duplicate) {
    const auto look_up = [&]() -> std::optional<Record> {
        try {
            return find_order_by_client_id(client_order_id, symbol);
        } catch (const ClientError&) {
            // Still unknown: the caller gets the placement's own error and may send it again
            // with the same id.
            return std::nullopt;
        }
    };
    try {
        return place();
    } catch (const NetworkError& e) {
        // Throttled or banned (429, 418, 403): turned away before the order reached the matching
        // engine. A 5xx stays unknown whatever its code says.
        if (dynamic_cast<const DDoSProtection*>(&e) != nullptr && e.http_status() < 500) {
            throw;
        }
        if (auto found = look_up()) {
            return std::move(*found);
        }
        throw;
    } catch (const ExchangeError& e) {
        if (!duplicate(e)) {
            throw;
        }
        // The id is taken: an earlier sending of this placement went through.
        if (auto found = look_up()) {
            return std::move(*found);
        }
        throw;
    }
}

namespace {

TransportOptions transport_options(const ClientOptions& options, const std::string& base_url) {
    TransportOptions t;
    t.connect_timeout_ms = options.connect_timeout_ms;
    t.request_timeout_ms = options.request_timeout_ms;
    const auto start = base_url.find("://") + 3;
    std::string host = base_url.substr(start, base_url.find('/', start) - start);
    if (!host.empty() && host.front() == '[') {
        host = host.substr(0, host.find(']') + 1);
    } else {
        host = host.substr(0, host.find(':'));
    }
    t.direct = is_loopback_host(host);
    return t;
}

}  // namespace

Client::Client(std::string id, std::string name, Credentials credentials,
               const ClientOptions& options, const std::string& production_url)
    : id_(std::move(id)),
      name_(std::move(name)),
      credentials_(std::move(credentials)),
      signer_(credentials_.secret),
      options_(options),
      base_url_(checked_base_url(options.base_url.empty() ? production_url : options.base_url)),
      options_map_(Record{{"createMarketBuyOrderRequiresPrice", false}}),
      transport_(options.transport
                     ? options.transport
                     : std::make_shared<HttpTransport>(transport_options(options, base_url_))),
      markets_(std::make_shared<const Record>(Record::object())) {}

Client::~Client() {
    signing::wipe(credentials_.secret);
    signing::wipe(credentials_.password);
}

std::shared_ptr<const Record> Client::markets() const {
    std::lock_guard lock(markets_mutex_);
    return markets_;
}

void Client::store_markets(Record markets) {
    auto fresh = std::make_shared<const Record>(std::move(markets));
    std::lock_guard lock(markets_mutex_);
    markets_ = std::move(fresh);
}

std::shared_ptr<const Record> Client::ensure_markets() {
    auto current = markets();
    if (!current->empty()) {
        return current;
    }
    load_markets();
    return markets();
}

void Client::check_order_request(const std::string& context, const std::string& type,
                                 const std::string& side, double amount,
                                 std::optional<double> price) {
    if (type != "limit" && type != "market") {
        throw InvalidOrder(context + ": order type \"" + type + "\" is not supported");
    }
    if (side != "buy" && side != "sell") {
        throw InvalidOrder(context + ": order side \"" + side + "\" is not buy or sell");
    }
    if (!(amount > 0.0) || !std::isfinite(amount)) {
        throw InvalidOrder(context + ": amount " + shortest_double(amount) + " is not above 0");
    }
    if (type == "limit" && (!price || !(*price > 0.0) || !std::isfinite(*price))) {
        throw InvalidOrder(context + ": a limit order needs a price above 0");
    }
}

std::int64_t Client::now_ms() const {
    return clock::utc_ms() + time_offset_ms_.load();
}

bool Client::has_credentials(bool needs_password) const {
    return !credentials_.api_key.empty() && !credentials_.secret.empty() &&
           (!needs_password || !credentials_.password.empty());
}

namespace {

struct TransportRegistry {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<Transport>> by_name;
};

TransportRegistry& transports() {
    static auto* registry = new TransportRegistry();
    return *registry;
}

}  // namespace

void register_transport(const std::string& name, std::shared_ptr<Transport> transport) {
    auto& r = transports();
    std::lock_guard lock(r.mutex);
    if (transport) {
        r.by_name[name] = std::move(transport);
    } else {
        r.by_name.erase(name);
    }
}

std::shared_ptr<Transport> registered_transport(const std::string& name) {
    auto& r = transports();
    std::lock_guard lock(r.mutex);
    const auto it = r.by_name.find(name);
    return it == r.by_name.end() ? nullptr : it->second;
}

std::vector<std::string> exchange_ids() {
    return {"binance", "okx"};
}

std::string client_library_name() {
    return "tarvel exchange client";
}

std::unique_ptr<Client> open_client(const std::string& id,
                                    const std::map<std::string, std::string>& credentials,
                                    const ClientOptions& options) {
    if (id == "binance") {
        return std::make_unique<BinanceClient>(Credentials::from_map(credentials), options);
    }
    if (id == "okx") {
        return std::make_unique<OkxClient>(Credentials::from_map(credentials), options);
    }
    return nullptr;
}

}  // namespace tarvel::client
