#include "exchange/exchange.h"
#include "base/text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "base/clock.h"
#include "base/logging.h"
#include "base/number_format.h"
#include "exceptions/exceptions.h"
#include "exchange/client/request_budget.h"
#include "exchange/common.h"

namespace tarvel {

namespace {

// Process-wide state that detached refreshers keep reading until the process ends, so it is
// never destroyed (no static destructor may run under a live worker).
struct ListenedPairs {
    std::mutex mutex;
    std::vector<std::string> pairs;
};

ListenedPairs& listened() {
    static auto* pairs = new ListenedPairs();
    return *pairs;
}

// The one empty map that every adapter's cache stands for until its first fetch returns.
struct SharedInitial {
    std::mutex mutex;
    std::shared_ptr<const Record> map = std::make_shared<const Record>(Record::object());
};

SharedInitial& initial_tickers() {
    static auto* initial = new SharedInitial();
    return *initial;
}

SharedInitial& initial_balances() {
    static auto* initial = new SharedInitial();
    return *initial;
}

constexpr std::size_t kMinMaskedLength = 6;

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(ascii_lower(c)); });
    return text;
}

double read_decimal(const std::string& text) {
    double value = 0.0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec != std::errc()) {
        throw std::invalid_argument("not a decimal number: '" + text + "'");
    }
    return value;
}

// The precision number of a market, none when absent or not a number.
std::optional<double> precision_value(const Record& precision) {
    if (!precision.is_number()) {
        return std::nullopt;
    }
    return precision.get<double>();
}

const Record& market_of(const Record& markets, const std::string& pair) {
    // at() fails for a pair the exchange does not list; that failure belongs to the caller.
    return markets.at(pair);
}

std::string num(double value) {
    return python_repr(value);
}

std::string kind_message(const std::string& action, const client::ClientError& e) {
    return "Could not " + action + " due to " + e.kind() + ". Message: " + e.what();
}

client::ClientOptions client_options(const std::string& id, const Record& connection) {
    Record merged = Record::object();
    if (connection.is_object()) {
        for (auto it = connection.begin(); it != connection.end(); ++it) {
            if (!it.value().is_object()) {
                merged[it.key()] = it.value();
            }
        }
        if (connection.contains(id) && connection[id].is_object()) {
            deep_merge_dicts(connection[id], merged);
        }
    }
    client::ClientOptions options;
    const auto text = [&](const char* key, std::string& out) {
        if (merged.contains(key) && merged[key].is_string()) {
            out = merged[key].get<std::string>();
        }
    };
    const auto integer = [&](const char* key, long& out) {
        if (merged.contains(key) && merged[key].is_number()) {
            out = merged[key].get<long>();
        }
    };
    text("base_url", options.base_url);
    integer("connect_timeout_ms", options.connect_timeout_ms);
    integer("request_timeout_ms", options.request_timeout_ms);
    integer("recv_window_ms", options.recv_window_ms);
    if (merged.contains("demo_trading") && merged["demo_trading"].is_boolean()) {
        options.demo_trading = merged["demo_trading"].get<bool>();
    }
    return options;
}

}  // namespace

std::string mask_secrets(std::string text, const std::vector<std::string>& hidden) {
    for (const auto& secret : hidden) {
        if (secret.size() < kMinMaskedLength) {
            continue;
        }
        for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3)) {
            text.replace(at, secret.size(), "***");
        }
    }
    return text;
}

void console_line(const std::string& text) {
    // One write per line so that lines of several threads do not interleave.
    static std::mutex* mutex = new std::mutex();
    std::lock_guard lock(*mutex);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// A price or balance cache. It stands for the shared initial map until its first replace(), so
// that a placeholder stored before any fetch is seen by every adapter that has not fetched yet;
// after that it holds a map of its own. Maps are never changed in place: a placeholder copies.
class Exchange::Cache {
  public:
    explicit Cache(SharedInitial& initial) : initial_(initial) {}

    std::shared_ptr<const Record> get() const {
        std::lock_guard lock(mutex_);
        if (attached_) {
            std::lock_guard shared(initial_.mutex);
            return initial_.map;
        }
        return own_;
    }

    void replace(std::shared_ptr<const Record> map) {
        std::lock_guard lock(mutex_);
        attached_ = false;
        own_ = std::move(map);
    }

    void insert_if_absent(const std::string& key, const Record& value) {
        std::lock_guard lock(mutex_);
        if (attached_) {
            std::lock_guard shared(initial_.mutex);
            insert_into(initial_.map, key, value);
        } else {
            insert_into(own_, key, value);
        }
    }

  private:
    static void insert_into(std::shared_ptr<const Record>& map, const std::string& key,
                            const Record& value) {
        if (!map || map->contains(key)) {
            return;
        }
        auto copy = std::make_shared<Record>(*map);
        (*copy)[key] = value;
        map = std::move(copy);
    }

    SharedInitial& initial_;
    mutable std::mutex mutex_;
    bool attached_ = true;
    std::shared_ptr<const Record> own_;
};

// --- construction, connection and markets -------------------------------------------------

const Record& Exchange::_ft_has_default() {
    static const auto* defaults = new Record{{"needs_trading_fees", false}};
    return *defaults;
}

const Record& Exchange::_params() {
    static const auto* params = new Record(Record::object());
    return *params;
}

Exchange::Exchange(const std::string& name, const std::string& public_key,
                   const std::string& secret_key, const std::string& password,
                   const Record& connection)
    : Exchange(name, public_key, secret_key, password, connection, Record::object()) {}

Exchange::Exchange(const std::string& name, const std::string& public_key,
                   const std::string& secret_key, const std::string& password,
                   const Record& connection, const Record& class_ft_has)
    : _markets(std::make_shared<const Record>(Record::object())),
      _tickers(std::make_unique<Cache>(initial_tickers())),
      _balances(std::make_unique<Cache>(initial_balances())) {
    construct(name, public_key, secret_key, password, connection, class_ft_has);
}

Exchange::~Exchange() {
    for (auto& secret : hidden_) {
        std::fill(secret.begin(), secret.end(), '\0');
    }
}

void Exchange::construct(const std::string& name, const std::string& public_key,
                         const std::string& secret_key, const std::string& password,
                         const Record& connection, const Record& class_ft_has) {
    _trading_fees = std::make_shared<const Record>(Record::object());
    hidden_ = {secret_key, password};
    _ft_has = _ft_has_default();
    deep_merge_dicts(class_ft_has, _ft_has);
    if (!logging::has_file()) {
        logging::attach_file(name + ".log");
    }
    _api = init_client(name, public_key, secret_key, password, connection);
    _load_markets();
}

std::unique_ptr<client::Client> Exchange::init_client(const std::string& name,
                                                      const std::string& public_key,
                                                      const std::string& secret_key,
                                                      const std::string& password,
                                                      const Record& connection) {
    const auto known = client::exchange_ids();
    if (std::find(known.begin(), known.end(), name) == known.end()) {
        throw OperationalException("Exchange " + name + " is not supported by " +
                                   client::client_library_name());
    }
    const std::map<std::string, std::string> credentials = {
        {"apiKey", public_key}, {"secret", secret_key}, {"password", password}};
    const std::string id = lower(name);
    std::unique_ptr<client::Client> api;
    try {
        api = client::open_client(id, credentials, client_options(id, connection));
    } catch (const client::ClientError& e) {
        throw OperationalException(redact("Initialization of " + client::client_library_name() +
                                          " failed. Reason: " + e.what()));
    }
    if (!api) {
        throw OperationalException("Exchange " + name + " is not supported");
    }
    return api;
}

void Exchange::log_auth_error(const client::AuthenticationError& error) {
    _good_api = false;
    const std::string message = redact(error.what());
    logging::error_with_trace("AuthenticationError. Message: " + message,
                              std::runtime_error(message));
}

const std::string& Exchange::name() const {
    return _api->name();
}

const std::string& Exchange::id() const {
    return _api->id();
}

client::PrecisionMode Exchange::precisionMode() const {
    return _api->precision_mode();
}

void Exchange::_load_markets() {
    try {
        auto loaded = std::make_shared<const Record>(_api->load_markets());
        {
            std::lock_guard lock(markets_mutex_);
            _markets = std::move(loaded);
        }
        if (_ft_has.value("needs_trading_fees", false)) {
            auto fees = std::make_shared<const Record>(fetch_trading_fees());
            std::lock_guard lock(markets_mutex_);
            _trading_fees = std::move(fees);
        }
    } catch (const client::AuthenticationError& e) {
        log_auth_error(e);
    } catch (const client::ClientError& e) {
        logging::error_with_trace("Unable to initialize markets.",
                                  std::runtime_error(redact(e.what())));
    }
}

std::shared_ptr<const Record> Exchange::markets() {
    std::shared_ptr<const Record> current;
    {
        std::lock_guard lock(markets_mutex_);
        current = _markets;
    }
    if (!current->empty()) {
        return current;
    }
    logging::info("Markets were not loaded. Loading them now..");
    _load_markets();
    std::lock_guard lock(markets_mutex_);
    return _markets;
}

Record Exchange::trading_fees() const {
    std::lock_guard lock(markets_mutex_);
    return *_trading_fees;
}

// The client offers no fee table; the taker rates of the markets map are what it knows.
Record Exchange::fetch_trading_fees() {
    Record fees = Record::object();
    const auto all = markets();
    for (auto it = all->begin(); it != all->end(); ++it) {
        fees[it.key()] =
            Record{{"symbol", it.key()}, {"taker", it.value().value("taker", Record())}};
    }
    return fees;
}

double Exchange::truncate_amount(double amount, const Record& precision,
                                 client::PrecisionMode mode) {
    const auto step = precision_value(precision);
    if (!step) {
        return amount;
    }
    return read_decimal(
        client::decimal_to_precision(amount, *step, mode, client::Rounding::kTruncate));
}

double Exchange::round_price_up(double price, const Record& precision, client::PrecisionMode mode) {
    const auto value = precision_value(precision);
    if (!value || *value == 0.0) {
        return price;
    }
    if (mode == client::PrecisionMode::kTickSize) {
        const double step = *value;
        // The floored remainder: it takes the sign of the step.
        double m = std::fmod(price, step);
        if (m != 0.0 && ((m < 0.0) != (step < 0.0))) {
            m += step;
        }
        if (m == 0.0) {
            return price;
        }
        // Ten places, decimal rounding of the double's exact value with ties to even: fixed
        // to_chars rounds exactly that way.
        std::array<char, 400> buf{};
        const auto out = std::to_chars(buf.data(), buf.data() + buf.size(), price - m + step,
                                       std::chars_format::fixed, 10);
        return read_decimal(std::string(buf.data(), out.ptr));
    }
    const int places = static_cast<int>(*value);
    double scale = 1.0;
    for (int i = 0; i < places; ++i) {
        scale *= 10.0;
    }
    return std::ceil(price * scale) / scale;
}

double Exchange::amount_to_precision(const std::string& pair, double amount) {
    const auto all = markets();
    const Record& market = market_of(*all, pair);
    return truncate_amount(amount, market.at("precision").value("amount", Record()),
                           precisionMode());
}

double Exchange::price_to_precision(const std::string& pair, double price) {
    const auto all = markets();
    const Record& market = market_of(*all, pair);
    return round_price_up(price, market.at("precision").value("price", Record()), precisionMode());
}

// --- price and balance caches -------------------------------------------------------------

void Exchange::reset_shared_state() {
    client::RequestBudget::reset_all();
    {
        auto& l = listened();
        std::lock_guard lock(l.mutex);
        l.pairs.clear();
    }
    for (SharedInitial* initial : {&initial_tickers(), &initial_balances()}) {
        std::lock_guard lock(initial->mutex);
        initial->map = std::make_shared<const Record>(Record::object());
    }
}

void Exchange::run_refresher() {
    // The thread owns a reference: adapters are never closed, and a detached thread must not
    // outlive what it reads.
    std::shared_ptr<Exchange> self = shared_from_this();
    std::thread([self] { self->refresher_loop(); }).detach();
}

void Exchange::refresher_loop() {
    for (;;) {
        if (!good()) {
            return;
        }
        if (!listened_pairs().empty()) {
            try {
                tickers_refresh(false);
                balance_refresh(false);
            } catch (const std::exception& e) {
                console_line(redact(e.what()));
            }
        }
        clock::sleep_for(1);
    }
}

void Exchange::add_pair_listen(const std::string& pair) {
    auto& l = listened();
    std::lock_guard lock(l.mutex);
    if (std::find(l.pairs.begin(), l.pairs.end(), pair) == l.pairs.end()) {
        l.pairs.push_back(pair);
    }
}

std::vector<std::string> Exchange::listened_pairs() {
    auto& l = listened();
    std::lock_guard lock(l.mutex);
    return l.pairs;
}

std::shared_ptr<const Record> Exchange::tickers() const {
    return _tickers->get();
}

std::shared_ptr<const Record> Exchange::balances() const {
    return _balances->get();
}

void Exchange::tickers_refresh(bool require_update) {
    if (!require_update && !(_last_tickers_refresh.load() + 30 < clock::utc_seconds())) {
        return;
    }
    console_line("exchange tickers_refresh");
    try {
        const auto fetch = retrier("_fetch_tickers", [this](const std::vector<std::string>& s) {
            return _fetch_tickers(s);
        });
        const Record fetched = fetch(listened_pairs());
        _tickers->replace(fetched.is_null() ? nullptr : std::make_shared<const Record>(fetched));
        _last_tickers_refresh = clock::utc_seconds();
    } catch (const std::exception& e) {
        logging::info("Tickers refresh error:" + redact(e.what()));
    }
}

void Exchange::balance_refresh(bool require_update) {
    if (!require_update && !(_last_balance_refresh.load() + 60 < clock::utc_seconds())) {
        return;
    }
    console_line("exchange balance_refresh");
    try {
        const auto fetch = retrier("_fetch_balance", [this] { return _fetch_balance(); });
        const Record fetched = fetch();
        _balances->replace(fetched.is_null() ? nullptr : std::make_shared<const Record>(fetched));
        _last_balance_refresh = clock::utc_seconds();
    } catch (const std::exception& e) {
        logging::info("Balance refresh error:" + redact(e.what()));
    }
}

Record Exchange::_fetch_tickers(const std::vector<std::string>& symbols) {
    try {
        return _api->fetch_tickers(symbols);
    } catch (const client::AuthenticationError& e) {
        log_auth_error(e);
        return Record();
    } catch (const client::NotSupported& e) {
        throw OperationalException(redact("Exchange " + name() +
                                          " does not support fetching bids/asks in batch. "
                                          "Message: " +
                                          e.what()));
    } catch (const client::ClientError&) {
        raise_mapped("load bids/asks", false);
    }
}

Record Exchange::_fetch_balance() {
    try {
        Record answer = _api->fetch_balance();
        for (const char* key : {"info", "free", "total", "used"}) {
            answer.erase(key);
        }
        return answer;
    } catch (const client::AuthenticationError& e) {
        log_auth_error(e);
        return Record();
    } catch (const client::ClientError&) {
        raise_mapped("get balance", false);
    }
}

Record Exchange::balances_t() {
    return _api->fetch_balance();
}

double Exchange::get_price(const std::string& pair, bool retry) {
    const auto current = _tickers->get();
    if (!current) {
        return 0.0;
    }
    const auto it = current->find(pair);
    if (it != current->end()) {
        const auto last = it->find("last");
        return (last != it->end() && last->is_number()) ? last->get<double>() : 0.0;
    }
    if (retry) {
        // Until the next refresh brings a map of its own, the pair reads 0.0 without a fetch.
        _tickers->insert_if_absent(pair, Record{{"last", 0.0}});
        return 0.0;
    }
    add_pair_listen(pair);
    tickers_refresh(true);
    return get_price(pair, true);
}

double Exchange::get_balance(const std::string& currency) {
    const auto current = _balances->get();
    if (!current) {
        return 0.0;
    }
    const auto it = current->find(currency);
    if (it == current->end() || !it->is_object()) {
        return 0.0;
    }
    const auto free = it->find("free");
    return (free != it->end() && free->is_number()) ? free->get<double>() : 0.0;
}

// The tail of every error mapping, for the client error being handled: throttling, then faults
// that may pass, then the rest. With ban_flags the throttling kinds set the ban flags and every
// other kind clears them.
[[noreturn]] void Exchange::raise_mapped(const std::string& action, bool ban_flags) {
    try {
        throw;
    } catch (const client::RateLimitExceeded& e) {
        if (ban_flags) {
            _ban_warning = true;
        }
        throw DDosProtection(redact(e.what()));
    } catch (const client::DDoSProtection& e) {
        if (ban_flags) {
            _ban = true;
        }
        throw DDosProtection(redact(e.what()));
    } catch (const client::NetworkError& e) {
        if (ban_flags) {
            not_banned();
        }
        throw TemporaryError(redact(kind_message(action, e)));
    } catch (const client::ExchangeError& e) {
        if (ban_flags) {
            not_banned();
        }
        throw TemporaryError(redact(kind_message(action, e)));
    } catch (const client::ClientError& e) {
        if (ban_flags) {
            not_banned();
        }
        throw OperationalException(redact(e.what()));
    }
}

// --- orders ---------------------------------------------------------------------------------

void Exchange::not_banned() {
    _ban = false;
    _ban_warning = false;
}

Record Exchange::open_orders(const std::string& pair) {
    return retrier("open_orders", [this](const std::string& p) { return _open_orders(p); })(pair);
}

Record Exchange::_open_orders(const std::string& pair) {
    try {
        return _api->fetch_open_orders(pair);
    } catch (const client::AuthenticationError& e) {
        log_auth_error(e);
        return Record();
    } catch (const client::ClientError&) {
        raise_mapped("load orders", false);
    }
}

Record Exchange::fetch_orders(const std::string& pair, std::int64_t since_ms) {
    return retrier("fetch_orders", [this](const std::string& p, std::int64_t s) {
        return _fetch_orders(p, s);
    })(pair, since_ms);
}

Record Exchange::_fetch_orders(const std::string& pair, std::int64_t since_ms) {
    try {
        Record orders = _api->fetch_orders(pair, since_ms);
        not_banned();
        return orders;
    } catch (const client::AuthenticationError& e) {
        log_auth_error(e);
        not_banned();
        return Record();
    } catch (const client::ClientError&) {
        raise_mapped("load orders", true);
    }
}

Record Exchange::fetch_order(const std::string& id, const std::string& pair, const Record& params) {
    return retrier("fetch_order", [this](const std::string& i, const std::string& p,
                                         const Record& x) { return _fetch_order(i, p, x); })(
        id, pair, params);
}

Record Exchange::_fetch_order(const std::string& id, const std::string& pair,
                              const Record& params) {
    try {
        Record order = _api->fetch_order(id, pair, params);
        not_banned();
        return order;
    } catch (const client::AuthenticationError& e) {
        not_banned();
        log_auth_error(e);
        return Record();
    } catch (const client::RateLimitExceeded& e) {
        _ban_warning = true;
        throw DDosProtection(redact(e.what()));
    } catch (const client::DDoSProtection& e) {
        _ban = true;
        throw DDosProtection(redact(e.what()));
    } catch (const std::exception& e) {
        // A failed read of the order, not a sign that the exchange has none.
        console_line(redact(e.what()));
        return Record();
    } catch (...) {
        console_line("fetch_order failed");
        return Record();
    }
}

Record Exchange::cancel_order(const std::string& id, const std::string& pair,
                              const std::optional<Record>& params) {
    const Record extra = params.value_or(Record::object());
    not_banned();
    try {
        return _api->cancel_order(id, pair, extra);
    } catch (const client::AuthenticationError& e) {
        not_banned();
        log_auth_error(e);
        return Record();
    } catch (const client::InvalidOrder& e) {
        not_banned();
        throw InvalidOrderException(
            redact(std::string("Could not cancel order. Message: ") + e.what()));
    } catch (const client::ClientError&) {
        raise_mapped("cancel order", true);
    }
}

Record Exchange::_get_params(const std::string& order_type, double /*leverage*/, bool reduce_only,
                             const std::string& time_in_force) const {
    Record params = _params();
    if (time_in_force != "gtc" && order_type != "market") {
        const std::string key = _ft_has.value("time_in_force_parameter", std::string());
        params[key] = time_in_force;
    }
    if (reduce_only) {
        params["reduceOnly"] = true;
    }
    return params;
}

// Spot pairs have no leverage to set up.
void Exchange::_lev_prep(const std::string& /*pair*/, double /*leverage*/,
                         const std::string& /*side*/) {}

Record Exchange::create_order(const std::string& pair, const std::string& order_type,
                              const std::string& side, double amount, double rate, double leverage,
                              bool reduce_only, const std::string& time_in_force) {
    return create_order(
        OrderRequest{pair, order_type, side, amount, rate, leverage, reduce_only, time_in_force});
}

Record Exchange::create_order(const OrderRequest& order) {
    const Record params =
        _get_params(order.order_type, order.leverage, order.reduce_only, order.time_in_force);
    double amount = order.amount;
    try {
        amount = amount_to_precision(order.pair, order.amount);
        const bool needs_price = order.order_type != "market" ||
                                 _api->options().value("createMarketBuyOrderRequiresPrice", false);
        const std::optional<double> price =
            needs_price ? std::optional<double>(order.rate) : std::nullopt;
        if (!order.reduce_only) {
            _lev_prep(order.pair, order.leverage, order.side);
        }
        console_line("try create order: " + order.pair + " " + order.order_type + " " + order.side +
                     " amount: " + num(amount) + " rate: " + num(order.rate) +
                     " rate_for_order:" + (price ? num(*price) : std::string("None")) +
                     " params: " + client::record_text(params));
        // One id for every sending of this order, made before the first: the exchange then
        // refuses a second copy while the first is open, and a retry after an unknown outcome
        // looks for the first before it sends anything.
        const std::string client_id = order.client_order_id.empty()
                                          ? client::Client::new_client_order_id()
                                          : order.client_order_id;
        Record placement = params;
        placement[client::Client::kClientOrderIdParam] = client_id;
        int attempt = 0;
        return retrier("create_order", [&] {
            return _place_order(order, amount, price, placement, client_id, attempt++ > 0);
        })();
    } catch (const client::AuthenticationError& e) {
        log_auth_error(e);
        return Record();
    } catch (const client::ClientError&) {
        raise_mapped("place " + order.side + " order", false);
    }
}

Record Exchange::_place_order(const OrderRequest& order, double amount, std::optional<double> price,
                              const Record& params, const std::string& client_id, bool again) {
    try {
        if (again) {
            // An earlier sending may have gone through although it failed here: its look-up
            // failed too, or it filled at once and so no longer blocks its id.
            if (auto found = _api->find_order_by_client_id(client_id, order.pair)) {
                return std::move(*found);
            }
        }
        return _api->create_order(order.pair, order.order_type, order.side, amount, price, params);
    } catch (const client::AuthenticationError& e) {
        log_auth_error(e);
        return Record();
    } catch (const client::InsufficientFunds& e) {
        throw InsufficientFundsError(
            redact("Insufficient funds to create " + order.order_type + " " + order.side +
                   " order on market " + order.pair + ". Tried to " + order.side + " amount " +
                   num(amount) + " at rate " + num(order.rate) + ".Message: " + e.what()));
    } catch (const client::InvalidOrder& e) {
        throw ExchangeError(redact("Could not create " + order.order_type + " " + order.side +
                                   " order on market " + order.pair + ". Tried to " + order.side +
                                   " amount " + num(amount) + " at rate " + num(order.rate) +
                                   ". Message: " + e.what()));
    } catch (const client::ClientError&) {
        // Passing faults become TemporaryError / DDosProtection, which the retry wrapper sends
        // again under the same id.
        raise_mapped("place " + order.side + " order", false);
    }
}

}  // namespace tarvel
