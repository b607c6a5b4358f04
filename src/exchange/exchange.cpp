#include "exchange/exchange.h"
#include "base/text.h"
#include "exchange/order_feed.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <thread>

#include "base/clock.h"
#include "base/logging.h"
#include "base/number_format.h"
#include "exceptions/exceptions.h"
#include "exchange/client/request_budget.h"
#include "exchange/common.h"
#include "exchange/stream/stream_hub.h"

namespace tarvel {

namespace {

// Process-wide state that detached refreshers keep reading until the process ends, so it is
// never destroyed (no static destructor may run under a live worker).
struct ListenedPairs {
    std::mutex mutex;
    std::vector<std::string> pairs;
    // Moves with every change of the list, so that an adapter knows when to filter it again.
    std::atomic<std::uint64_t> version{1};
};

ListenedPairs& listened() {
    static auto* pairs = new ListenedPairs();
    return *pairs;
}

// A cache's map with the number its readers take from each entry (a price's "last", a balance's
// "free"; 0.0 where the entry has none), found by key in a hash index: the map is an ordered
// record, whose look-up walks its keys one by one, and every bot reads it on every step.
struct CacheEntry {
    CacheEntry(Record map_in, const char* field) : map(std::move(map_in)) {
        if (!map.is_object()) {
            return;
        }
        numbers.reserve(map.size());
        for (auto it = map.begin(); it != map.end(); ++it) {
            double number = 0.0;
            if (it.value().is_object()) {
                const auto value = it.value().find(field);
                if (value != it.value().end() && value->is_number()) {
                    number = value->get<double>();
                }
            }
            numbers.emplace(it.key(), number);
        }
    }

    Record map;
    std::unordered_map<std::string, double> numbers;
};

// The one empty map that every adapter's cache stands for until its first fetch returns.
struct SharedInitial {
    explicit SharedInitial(const char* field_in) : field(field_in) {}
    const char* field;
    std::mutex mutex;
    std::shared_ptr<const CacheEntry> entry =
        std::make_shared<const CacheEntry>(Record::object(), field);
};

SharedInitial& initial_tickers() {
    static auto* initial = new SharedInitial("last");
    return *initial;
}

SharedInitial& initial_balances() {
    static auto* initial = new SharedInitial("free");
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

// A placement refused for the market's rules; create_order reloads them and may send it once
// more. It never leaves create_order: what the caller sees is the ExchangeError of the refusal.
class MarketRulesRefusal : public ExchangeError {
  public:
    using ExchangeError::ExchangeError;
};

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
    // A backtest's exchange simulator in the same process, in place of the network.
    std::string in_process;
    text("in_process", in_process);
    if (!in_process.empty()) {
        options.transport = client::registered_transport(in_process);
        if (!options.transport) {
            throw OperationalException("No in-process exchange named " + in_process);
        }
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

namespace {
thread_local bool t_console_quiet = false;
}  // namespace

void set_console_quiet_for_thread(bool quiet) {
    t_console_quiet = quiet;
}

void console_line(const std::string& text) {
    if (t_console_quiet) {
        return;
    }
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

    std::shared_ptr<const CacheEntry> get() const {
        std::lock_guard lock(mutex_);
        if (attached_) {
            std::lock_guard shared(initial_.mutex);
            return initial_.entry;
        }
        return own_;
    }

    // The map alone, sharing the entry's life.
    std::shared_ptr<const Record> map() const {
        auto entry = get();
        if (!entry) {
            return nullptr;
        }
        const Record* map = &entry->map;
        return std::shared_ptr<const Record>(std::move(entry), map);
    }

    // A null map stands for "none" (an authentication error).
    void replace(std::shared_ptr<const Record> map) {
        replace(map ? std::make_shared<const CacheEntry>(*map, initial_.field) : nullptr);
    }

    void replace(Record map) {
        replace(std::make_shared<const CacheEntry>(std::move(map), initial_.field));
    }

    void replace(std::shared_ptr<const CacheEntry> entry) {
        {
            std::lock_guard lock(mutex_);
            attached_ = false;
            own_.swap(entry);
        }
        // The old map is freed here, outside the lock that every price and balance reading takes.
    }

    void insert_if_absent(const std::string& key, const Record& value) {
        std::lock_guard lock(mutex_);
        if (attached_) {
            std::lock_guard shared(initial_.mutex);
            insert_into(initial_.entry, key, value);
        } else {
            insert_into(own_, key, value);
        }
    }

  private:
    void insert_into(std::shared_ptr<const CacheEntry>& entry, const std::string& key,
                     const Record& value) const {
        if (!entry || entry->map.contains(key)) {
            return;
        }
        Record copy = entry->map;
        copy[key] = value;
        entry = std::make_shared<const CacheEntry>(std::move(copy), initial_.field);
    }

    SharedInitial& initial_;
    mutable std::mutex mutex_;
    bool attached_ = true;
    std::shared_ptr<const CacheEntry> own_;
};

// One read at a time, shared. A caller gets the outcome of a read that began at or after its
// call: one already under way when it came may have been sent before what the caller waits for
// (a fill), so it waits for that read to end and takes the next one, which it shares with every
// caller that came while the first was still under way. So callers that come together make two
// requests between them at the most, whatever their number, and none of them gets an answer
// older than its own call.
//
// While the reader pauses on the clock (a request budget, a back-off), the callers waiting for
// it pause on the clock until the same time, rather than on a lock: where the time is simulated,
// a thread that waits for another's pause is pausing too, and is seen to.
class Exchange::SharedRead {
  public:
    template <typename Read>
    bool run(const Read& read) {
        std::unique_lock lock(mutex_);
        // The reads that begin from now on are recent enough; the first of them is `wanted`.
        const std::uint64_t wanted = started_ + 1;
        while (finished_ < wanted) {
            if (!running_) {
                running_ = true;
                ++started_;
                lock.unlock();
                bool outcome = false;
                try {
                    ReaderClock reader(*this);
                    outcome = read();
                } catch (...) {
                    finish(lock, false);
                    throw;
                }
                finish(lock, outcome);
                return outcome;
            }
            ++waiting_;
            const std::int64_t until = reader_pauses_until_;
            if (until != 0 && until > clock::utc_ms()) {
                lock.unlock();
                clock::sleep_for(static_cast<double>(until - clock::utc_ms()) / 1000.0);
                lock.lock();
            } else {
                done_.wait(lock);  // the read ends, or its reader begins a pause
            }
            --waiting_;
        }
        return outcome_;
    }

    Exchange::SharedReads counts() const {
        std::lock_guard lock(mutex_);
        return {started_, waiting_};
    }

  private:
    // The reader's clock while it reads: the clock it had, telling the waiting callers when a
    // pause begins and ends.
    class ReaderClock final : public Clock {
      public:
        explicit ReaderClock(SharedRead& read) : read_(read), outer_(clock::thread_clock()) {
            clock::set_thread_clock(this);
        }
        ~ReaderClock() override { clock::set_thread_clock(outer_); }
        ReaderClock(const ReaderClock&) = delete;
        ReaderClock& operator=(const ReaderClock&) = delete;

        std::int64_t now_ms() override {
            Outer outer(*this);
            return clock::utc_ms();
        }

        void sleep_for(double seconds) override {
            Outer outer(*this);
            const std::int64_t until =
                clock::utc_ms() +
                static_cast<std::int64_t>(std::ceil(std::max(seconds, 0.0) * 1e3));
            read_.reader_pause(until);
            struct End {
                SharedRead& read;
                ~End() { read.reader_pause(0); }
            } end{read_};
            clock::sleep_for(seconds);
        }

      private:
        // The clock the thread had, for one call.
        struct Outer {
            explicit Outer(ReaderClock& c) : self(c) { clock::set_thread_clock(c.outer_); }
            ~Outer() { clock::set_thread_clock(&self); }
            ReaderClock& self;
        };

        SharedRead& read_;
        Clock* outer_;
    };

    void reader_pause(std::int64_t until) {
        std::lock_guard lock(mutex_);
        reader_pauses_until_ = until;
        done_.notify_all();
    }

    void finish(std::unique_lock<std::mutex>& lock, bool outcome) {
        lock.lock();
        running_ = false;
        finished_ = started_;
        outcome_ = outcome;
        reader_pauses_until_ = 0;
        done_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable done_;
    bool running_ = false;
    std::uint64_t started_ = 0;
    std::uint64_t finished_ = 0;
    bool outcome_ = false;
    int waiting_ = 0;
    // While the reader pauses on the clock: the time (UTC ms) its pause ends; 0 otherwise.
    std::int64_t reader_pauses_until_ = 0;
};

// The balances pushed on the live user connection, and which connection the cache follows.
struct Exchange::BalanceFeed {
    std::mutex mutex;
    // The hub's count of user connections when the cache was read on the live one it follows
    // since; 0: the cache is a REST read alone.
    std::uint64_t connection = 0;
    // While a REST read is under way, the pushes that came meanwhile: they may be newer than its
    // answer and are laid over it.
    bool reading = false;
    std::map<std::string, stream::BalanceUpdate> during_read;
};

namespace {

// A coin's entry as the balance read makes it; a coin the account no longer holds goes, as the
// read leaves out what is zero.
void apply_push(Record& map, const stream::BalanceUpdate& update) {
    if (!map.is_object()) {
        return;
    }
    if (update.total == 0.0 && update.free == 0.0 && update.used == 0.0) {
        map.erase(update.coin);
        return;
    }
    Record entry(Record::value_t::object);
    auto& fields = entry.get_ref<Record::object_t&>();
    fields.reserve(3);
    fields.emplace_back("free", update.free);
    fields.emplace_back("used", update.used);
    fields.emplace_back("total", update.total);
    map[update.coin] = std::move(entry);
}

}  // namespace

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
      _market_index(index_markets(_markets, client::PrecisionMode::kTickSize)),
      _tickers(std::make_unique<Cache>(initial_tickers())),
      _balances(std::make_unique<Cache>(initial_balances())),
      tickers_read_(std::make_unique<SharedRead>()),
      balance_read_(std::make_unique<SharedRead>()),
      balance_feed_(std::make_unique<BalanceFeed>()) {
    construct(name, public_key, secret_key, password, connection, class_ft_has);
}

Exchange::~Exchange() {
    // Its thread reads the markets; it ends before they go. The feed's routes end with it.
    if (order_feed_) {
        order_feed_->attach(nullptr);
    }
    streams_.reset();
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
    order_feed_ = std::make_unique<OrderFeed>(lower(name));
    start_streams(name, public_key, secret_key, password, connection);
}

void Exchange::start_streams(const std::string& name, const std::string& public_key,
                             const std::string& secret_key, const std::string& password,
                             const Record& connection) {
    const std::string id = lower(name);
    // The exchange's own object overrides the shared value, as for the client's options.
    const auto setting = [&](const char* key) -> Record {
        if (!connection.is_object()) {
            return Record();
        }
        if (connection.contains(id) && connection[id].is_object() && connection[id].contains(key)) {
            return connection[id][key];
        }
        return connection.contains(key) ? connection[key] : Record();
    };
    // On unless the setting turns them off: the exchanges push fills within moments, where
    // polling finds them a step later and spends the account's request weight on it.
    const Record on = setting("streams");
    if (on.is_boolean() && !on.get<bool>()) {
        return;
    }
    const bool asked = on.is_boolean();
    stream::StreamOptions options;
    options.exchange = id;
    const Record url = setting("stream_url");
    const Record base = setting("base_url");
    const Record demo = setting("demo_trading");
    if (url.is_string()) {
        options.market_url = options.user_url = url.get<std::string>();
    } else if (id == "okx" && demo.is_boolean() && demo.get<bool>()) {
        options.market_url = options.user_url = "wss://wspap.okx.com:8443";
    } else if (base.is_string() && !base.get<std::string>().empty()) {
        // The streams of the network the REST calls go to, never production's prices and keys
        // beside a test network's orders.
        const std::string host = lower(base.get<std::string>());
        if (host.find("testnet.binance.vision") != std::string::npos) {
            options.market_url = "wss://stream.testnet.binance.vision";
            options.user_url = "wss://ws-api.testnet.binance.vision";
        } else if (host.find("demo-api.binance.com") != std::string::npos) {
            options.market_url = "wss://demo-stream.binance.com:9443";
            options.user_url = "wss://demo-ws-api.binance.com";
        } else if (host.find("api.binance.com") == std::string::npos &&
                   host.find("www.okx.com") == std::string::npos) {
            // A host of our own (the simulator) says where its streams are, or has none.
            if (asked) {
                logging::warning("Streams of " + name + " are off: no stream_url for " +
                                 base.get<std::string>());
            }
            return;
        }
    }
    const Record timing = setting("stream_timing");
    if (timing.is_object()) {
        const auto read = [&](const char* key, int& out) {
            if (timing.contains(key) && timing[key].is_number_integer() &&
                timing[key].get<int>() > 0) {
                out = timing[key].get<int>();
            }
        };
        read("probe_after_ms", options.timing.probe_after_ms);
        read("dead_after_ms", options.timing.dead_after_ms);
        read("backoff_min_ms", options.timing.backoff_min_ms);
        read("backoff_max_ms", options.timing.backoff_max_ms);
    }
    options.api_key = public_key;
    options.secret = secret_key;
    options.passphrase = password;
    // The markets map names each pair's exchange symbol under "id"; the reverse map is made
    // again when a load brings another map. Called on the streams' thread only.
    struct SymbolIndex {
        std::shared_ptr<const Record> markets;
        std::unordered_map<std::string, std::string> pairs;
    };
    auto symbols = std::make_shared<SymbolIndex>();
    options.pair_of = [this, symbols](const std::string& symbol) {
        std::shared_ptr<const Record> markets;
        {
            std::lock_guard lock(markets_mutex_);
            markets = _markets;
        }
        if (markets && markets != symbols->markets) {
            symbols->markets = markets;
            symbols->pairs.clear();
            for (auto it = markets->begin(); it != markets->end(); ++it) {
                const auto found = it->find("id");
                if (found != it->end() && found->is_string()) {
                    symbols->pairs[found->get<std::string>()] = it.key();
                }
            }
        }
        const auto it = symbols->pairs.find(symbol);
        return it == symbols->pairs.end() ? std::string() : it->second;
    };
    try {
        streams_ = std::make_unique<stream::StreamHub>(std::move(options));
        streams_->on_balance([this](const stream::BalanceUpdate& u) { balance_pushed(u); });
        streams_->start();
        order_feed_->attach(streams_.get());
    } catch (const std::exception& e) {
        streams_.reset();
        logging::warning(redact("Streams of " + name + " are off: " + e.what()));
    }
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

bool Exchange::_load_markets() {
    _last_markets_attempt = clock::utc_seconds();
    try {
        auto loaded = std::make_shared<const Record>(_api->load_markets());
        std::shared_ptr<const Record> before;
        {
            std::lock_guard lock(markets_mutex_);
            before = _markets;
        }
        // The same rules keep the map and the index that readers already hold, and the
        // generation with them.
        if (*loaded != *before) {
            auto index = index_markets(loaded, precisionMode());
            std::lock_guard lock(markets_mutex_);
            _markets = std::move(loaded);
            _market_index = std::move(index);
            ++_markets_generation;
        }
        ++_markets_loads;
        _last_markets_load = clock::utc_seconds();
        if (_ft_has.value("needs_trading_fees", false)) {
            auto fees = std::make_shared<const Record>(fetch_trading_fees());
            std::lock_guard lock(markets_mutex_);
            _trading_fees = std::move(fees);
        }
        return true;
    } catch (const client::AuthenticationError& e) {
        log_auth_error(e);
    } catch (const client::ClientError& e) {
        logging::error_with_trace("Unable to initialize markets.",
                                  std::runtime_error(redact(e.what())));
    }
    return false;
}

void Exchange::markets_refresh() {
    const std::int64_t now = clock::utc_seconds();
    if (now < _last_markets_load.load() + kMarketsReloadSeconds ||
        now < _last_markets_attempt.load() + kMarketsRetrySeconds) {
        return;
    }
    std::lock_guard reload(reload_mutex_);
    _load_markets();
}

std::shared_ptr<const Exchange::MarketIndex> Exchange::reload_markets_after(
    std::uint64_t seen_loads) {
    {
        std::lock_guard reload(reload_mutex_);
        if (_markets_loads.load() == seen_loads) {
            _load_markets();
        }
    }
    std::lock_guard lock(markets_mutex_);
    return _market_index;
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

// --- market rules ---------------------------------------------------------------------------

namespace {

constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int kMostExactPower = 22;  // 10^22 is the last power of ten a double holds exactly
// Multiples of the amount step are counted in digits up to 10^15 on the fast path of the cut:
// any decimal of at most 15 significant digits reads as a double that writes back as that
// decimal, and whole numbers below 2^53 are exact doubles.
constexpr std::uint64_t kDigitsLimit = 1'000'000'000'000'000;  // 10^15

constexpr double kTwoTo52 = 4503599627370496.0;

// floor(t) for 0 <= t < 2^52: cutting toward zero is the floor of a value that is not negative,
// and such whole numbers are exact both as an integer and as a double. No library call and no
// branch on the fraction, which is a coin toss from row to row.
inline double floor_below_2_52(double t) {
    return static_cast<double>(static_cast<std::int64_t>(t));
}

MarketRules::Limit read_limit(const Record& market, const char* kind, const char* bound) {
    if (!market.is_object()) {
        return {};
    }
    const auto limits = market.find("limits");
    if (limits == market.end() || !limits->is_object()) {
        return {};
    }
    const auto of_kind = limits->find(kind);
    if (of_kind == limits->end() || !of_kind->is_object()) {
        return {};
    }
    const auto value = of_kind->find(bound);
    if (value == of_kind->end() || !value->is_number()) {
        return {};
    }
    return {true, value->get<double>()};
}

MarketRules::Bounds read_bounds(const Record& market, const char* kind) {
    return {read_limit(market, kind, "min"), read_limit(market, kind, "max")};
}

// The amount cut the exact way: the amount's shortest decimal text cut to whole steps in decimal
// arithmetic, read back.
double truncate_by_text(double amount, double step, client::PrecisionMode mode) {
    return read_decimal(
        client::decimal_to_precision(amount, step, mode, client::Rounding::kTruncate));
}

// x rounded to ten decimal places, decimal rounding of the double's exact value with ties to
// even, read back: fixed to_chars rounds exactly that way.
double ten_places_by_text(double x) {
    std::array<char, 400> buf{};
    const auto out =
        std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::fixed, 10);
    return read_decimal(std::string(buf.data(), out.ptr));
}

// The same as ten_places_by_text, by exact arithmetic on doubles where the value allows it.
//
// With p = |x| x 10^10 rounded, the exact product is p + e where e = fma(|x|, 10^10, -p) (the
// error of a product is a double, and fma gives it exactly while nothing underflows). For
// p < 2^52 the ulp u of p is at most 1/2, so f = p - floor(p) is exact, a multiple of u in
// [0, 1), and |e| <= u/2. The exact fraction is f + e: when f < 1/2 it is at most 1/2 - u/2,
// when f > 1/2 at least 1/2 + u/2, so only f = 1/2 needs e, and e = 0 there is a true tie, taken
// to the even neighbour. The rounded count N is below 2^53 and 10^10 is exact, so N / 10^10 is
// the double nearest N x 10^-10, which is the double that reading the ten-place text gives.
double ten_places(double x) {
    const double magnitude = std::fabs(x);
    if (!(magnitude < 4e5) || !(magnitude > 1e-200)) {
        return ten_places_by_text(x);
    }
    const double p = magnitude * 1e10;
    const double whole = floor_below_2_52(p);
    const double f = p - whole;
    double n = whole;
    if (f > 0.5) {
        n += 1.0;
    } else if (f == 0.5) {
        const double e = std::fma(magnitude, 1e10, -p);
        if (e > 0.0 || (e == 0.0 && std::fmod(whole, 2.0) != 0.0)) {
            n += 1.0;
        }
    }
    return std::copysign(n / 1e10, x);
}

// The floored remainder of price by step: what std::fmod gives, plus the step where the signs
// differ. For a positive price and step with a quotient below 2^52 it is found with one fma:
// for the true integer quotient q the remainder price - q x step lies in [0, step) and is a
// double (a remainder always is), so fma(-q, step, price) is exact; for any other q the exact
// value lies below 0 or at or above step, and its rounding stays on that side (rounding keeps
// the sign of a value that is not 0 and never crosses the double `step`). So a result in
// [0, step) proves q right, whatever estimate of it (here by the step's reciprocal) was taken,
// and anything else goes to std::fmod.
double floored_remainder(double price, double step, double reciprocal) {
    const double estimate = price * reciprocal;
    if (price > 0.0 && step > 0.0 && estimate < kTwoTo52) {
        double q = floor_below_2_52(estimate);
        double r = std::fma(-q, step, price);
        if (r < 0.0) {
            q -= 1.0;
            r = std::fma(-q, step, price);
        } else if (r >= step) {
            q += 1.0;
            r = std::fma(-q, step, price);
        }
        if (r >= 0.0 && r < step) {
            return r;
        }
    }
    double m = std::fmod(price, step);
    if (m != 0.0 && ((m < 0.0) != (step < 0.0))) {
        m += step;
    }
    return m;
}

}  // namespace

MarketRules::MarketRules(const Record& market, client::PrecisionMode mode)
    : record(&market),
      amount(read_bounds(market, "amount")),
      price(read_bounds(market, "price")),
      cost(read_bounds(market, "cost")),
      mode_(mode) {
    try {
        const Record& precision = market.at("precision");
        amount_precision_ = precision_value(precision.value("amount", Record()));
        price_precision_ = precision_value(precision.value("price", Record()));
    } catch (const std::exception&) {
        // A record without a readable precision fails each rounding, as reading it there does.
        readable_ = false;
    }
    prepare();
}

MarketRules::MarketRules(const Record& amount_precision, const Record& price_precision,
                         client::PrecisionMode mode)
    : mode_(mode),
      amount_precision_(precision_value(amount_precision)),
      price_precision_(precision_value(price_precision)) {
    prepare();
}

void MarketRules::prepare() {
    if (price_precision_ && mode_ == client::PrecisionMode::kTickSize) {
        price_reciprocal_ = 1.0 / *price_precision_;
    }
    if (price_precision_ && mode_ != client::PrecisionMode::kTickSize) {
        const double places = std::min(*price_precision_, 400.0);
        const int count = places >= 1.0 ? static_cast<int>(places) : 0;
        for (int i = 0; i < count; ++i) {
            price_scale_ *= 10.0;
        }
    }
    if (!amount_precision_) {
        return;
    }
    // The step as the decimal text's digits and scale, as the text cut reads it.
    const double value = *amount_precision_;
    if (mode_ == client::PrecisionMode::kDecimalPlaces) {
        if (!std::isfinite(value)) {
            return;
        }
        const long places = std::lround(value);
        if (places > kMostExactPower || places < -14) {
            return;
        }
        if (places > 0) {
            amount_step_ = {true,
                            1,
                            static_cast<int>(places),
                            kPowersOfTen[places],
                            kPowersOfTen[places],
                            static_cast<double>(kDigitsLimit)};
        } else {
            const double digits = kPowersOfTen[-places];
            amount_step_ = {true,
                            static_cast<std::uint64_t>(digits),
                            0,
                            1.0,
                            1.0 / digits,
                            static_cast<double>(kDigitsLimit / static_cast<std::uint64_t>(digits))};
        }
        return;
    }
    if (!std::isfinite(value) || !(value > 0.0)) {
        return;
    }
    const std::string text = plain_decimal(value);
    std::uint64_t digits = 0;
    int scale = 0;
    bool point = false;
    for (const char c : text) {
        if (c == '.') {
            point = true;
            continue;
        }
        if (c < '0' || c > '9' || digits >= kDigitsLimit) {
            return;
        }
        digits = digits * 10 + static_cast<std::uint64_t>(c - '0');
        if (point) {
            ++scale;
        }
    }
    if (digits == 0 || digits >= kDigitsLimit || scale > kMostExactPower) {
        return;
    }
    amount_step_ = {true,
                    digits,
                    scale,
                    kPowersOfTen[scale],
                    kPowersOfTen[scale] / static_cast<double>(digits),
                    static_cast<double>(kDigitsLimit / digits)};
}

double MarketRules::truncate_amount(double value) const {
    if (!readable_) {
        (void)record->at("precision").value("amount", Record());
    }
    if (!amount_precision_) {
        return value;
    }
    // The text cut counts whole steps T = D x 10^-s in the amount's shortest decimal text V: the
    // result is the double nearest floor(V / T) x T. With multiples k x T below 10^15 in digits,
    // the double nearest k x T is (k x D) / 10^s, one division of exact doubles. Find k with
    // RN(k T) <= a < RN((k + 1) T) for the amount a (a positive double). Then floor(V / T) = k
    // and the result is RN(k T):
    // - if RN(k T) < a, then k T < a < (k + 1) T, and no multiple of T reads as a (rounding is
    //   monotonic); V reads as a, so it lies strictly between k T and (k + 1) T as well;
    // - if RN(k T) = a, k T is a decimal of at most 15 significant digits that reads as a (k is
    //   at least 1, so a is at least T and a normal double). Two such decimals never read as the
    //   same double, and the shortest text V has no more digits than k T, so V is k T.
    // Negative amounts are cut toward zero by the same count on their magnitude.
    const Step& t = amount_step_;
    const double a = std::fabs(value);
    if (t.exact && a > 0.0 && a < 1e300) {
        const double q = a * t.per_amount;  // an estimate of a / T; k is checked below
        // Counts k up to `most` keep k x D at or below 10^15: whole doubles, multiplied exactly.
        const double most = t.most;
        if (q < most - 2.0) {
            const double d = static_cast<double>(t.digits);
            const auto nearest = [&](double k) { return k * d / t.power; };
            double k = floor_below_2_52(q);
            double low = nearest(k);
            while (low > a && k > 0.0) {
                k -= 1.0;
                low = nearest(k);
            }
            double high = nearest(k + 1.0);
            while (high <= a && k + 2.0 <= most) {
                k += 1.0;
                low = high;
                high = nearest(k + 1.0);
            }
            if (low <= a && a < high) {
                if (value < 0.0) {
                    return low == 0.0 ? 0.0 : -low;
                }
                return low;
            }
        }
    }
    return truncate_by_text(value, *amount_precision_, mode_);
}

double MarketRules::round_price_up(double value) const {
    if (!readable_) {
        (void)record->at("precision").value("price", Record());
    }
    if (!price_precision_ || *price_precision_ == 0.0) {
        return value;
    }
    if (mode_ == client::PrecisionMode::kTickSize) {
        const double step = *price_precision_;
        const double m = floored_remainder(value, step, price_reciprocal_);
        if (m == 0.0) {
            return value;
        }
        return ten_places(value - m + step);
    }
    return std::ceil(value * price_scale_) / price_scale_;
}

double Exchange::truncate_amount(double amount, const Record& precision,
                                 client::PrecisionMode mode) {
    return MarketRules(precision, Record(), mode).truncate_amount(amount);
}

double Exchange::round_price_up(double price, const Record& precision, client::PrecisionMode mode) {
    return MarketRules(Record(), precision, mode).round_price_up(price);
}

std::shared_ptr<const Exchange::MarketIndex> Exchange::index_markets(
    std::shared_ptr<const Record> markets, client::PrecisionMode mode) {
    auto index = std::make_shared<MarketIndex>();
    if (markets->is_object()) {
        index->by_pair.reserve(markets->size());
        for (auto it = markets->begin(); it != markets->end(); ++it) {
            // An entry that is not a record holds no market to trade on.
            if (it.value().is_object()) {
                index->by_pair.try_emplace(it.key(), it.value(), mode);
            }
        }
    }
    index->markets = std::move(markets);
    return index;
}

std::shared_ptr<const Exchange::MarketIndex> Exchange::market_index() {
    std::shared_ptr<const MarketIndex> current;
    {
        std::lock_guard lock(markets_mutex_);
        current = _market_index;
    }
    if (!current->markets->empty()) {
        return current;
    }
    markets();  // loads them while they are missing, as every read of the markets does
    std::lock_guard lock(markets_mutex_);
    return _market_index;
}

const MarketRules& Exchange::rules_of(const MarketIndex& index, const std::string& pair) const {
    const auto it = index.by_pair.find(pair);
    if (it != index.by_pair.end()) {
        return it->second;
    }
    // A pair the exchange does not list fails as reading its record in the map does (so does an
    // entry that is no record); that failure belongs to the caller.
    (void)market_of(*index.markets, pair).at("precision");
    throw std::out_of_range("no market record of " + pair);
}

std::shared_ptr<const MarketRules> Exchange::market_rules(const std::string& pair) {
    auto index = market_index();
    const auto it = index->by_pair.find(pair);
    if (it == index->by_pair.end()) {
        return nullptr;
    }
    return std::shared_ptr<const MarketRules>(index, &it->second);
}

bool Exchange::has_markets() const {
    std::lock_guard lock(markets_mutex_);
    return !_markets->empty();
}

double Exchange::amount_to_precision(const std::string& pair, double amount) {
    const auto index = market_index();
    return rules_of(*index, pair).truncate_amount(amount);
}

double Exchange::price_to_precision(const std::string& pair, double price) {
    const auto index = market_index();
    return rules_of(*index, pair).round_price_up(price);
}

// --- price and balance caches -------------------------------------------------------------

void Exchange::reset_shared_state() {
    client::RequestBudget::reset_all();
    {
        auto& l = listened();
        std::lock_guard lock(l.mutex);
        l.pairs.clear();
        ++l.version;
    }
    for (SharedInitial* initial : {&initial_tickers(), &initial_balances()}) {
        std::lock_guard lock(initial->mutex);
        initial->entry = std::make_shared<const CacheEntry>(Record::object(), initial->field);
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
                if (!tickers_from_stream()) {
                    tickers_refresh(false);
                }
                // Due every 61 s also while the user stream feeds the balances: a push that was
                // lost leaves a coin wrong for no longer than that.
                balance_refresh(false);
            } catch (const std::exception& e) {
                console_line(redact(e.what()));
            }
        }
        try {
            markets_refresh();
        } catch (const std::exception& e) {
            console_line(redact(e.what()));
        }
        clock::sleep_for(1);
    }
}

void Exchange::add_pair_listen(const std::string& pair) {
    auto& l = listened();
    std::lock_guard lock(l.mutex);
    if (std::find(l.pairs.begin(), l.pairs.end(), pair) == l.pairs.end()) {
        l.pairs.push_back(pair);
        ++l.version;
    }
}

std::vector<std::string> Exchange::listened_pairs() {
    auto& l = listened();
    std::lock_guard lock(l.mutex);
    return l.pairs;
}

std::shared_ptr<const std::vector<std::string>> Exchange::own_pairs() {
    std::shared_ptr<const MarketIndex> index;
    {
        std::lock_guard lock(markets_mutex_);
        index = _market_index;
    }
    auto& l = listened();
    // Read before the list: a pair listened meanwhile is then seen by the next call too.
    const std::uint64_t version = l.version.load();
    std::lock_guard lock(own_pairs_mutex_);
    if (own_pairs_ && own_pairs_listened_ == version && own_pairs_index_ == index) {
        return own_pairs_;
    }
    auto pairs = std::make_shared<std::vector<std::string>>();
    for (auto& pair : listened_pairs()) {
        // The listened pairs are every exchange's; without markets the client sorts them out.
        if (index->markets->empty() || index->by_pair.count(pair) != 0) {
            pairs->push_back(std::move(pair));
        }
    }
    // The same pairs keep their list, so that a pair listened for another exchange does not
    // count as new here.
    if (!own_pairs_ || *own_pairs_ != *pairs) {
        own_pairs_ = std::move(pairs);
    }
    own_pairs_listened_ = version;
    own_pairs_index_ = std::move(index);
    return own_pairs_;
}

bool Exchange::tickers_from_stream() {
    if (!streams_) {
        return false;
    }
    if (market_index()->markets->empty()) {
        return false;  // nothing known to stream
    }
    const auto pairs = own_pairs();
    streams_->watch(*pairs);
    if (pairs->empty() || !streams_->market_live()) {
        return false;
    }
    Record map = Record::object();
    for (const auto& pair : *pairs) {
        const auto price = streams_->price(pair);
        if (!price || !(price->last > 0.0)) {
            return false;
        }
        map[pair] = Record{{"symbol", pair},
                           {"timestamp", price->time_ms > 0 ? Record(price->time_ms) : Record()},
                           {"last", price->last},
                           {"info", {{"stream", price->symbol}}}};
    }
    _tickers->replace(std::move(map));
    _last_tickers_refresh = clock::utc_seconds();
    std::lock_guard lock(own_pairs_mutex_);
    stream_priced_ = pairs;
    return true;
}

std::shared_ptr<const Record> Exchange::tickers() const {
    return _tickers->map();
}

std::shared_ptr<const Record> Exchange::balances() const {
    return _balances->map();
}

void Exchange::tickers_refresh(bool require_update) {
    if (!require_update && !(_last_tickers_refresh.load() + 30 < clock::utc_seconds())) {
        return;
    }
    if (streams_ && streams_->market_live()) {
        // The stream prices every pair listened here: get_price reads its pushes, current as
        // any read would be.
        const auto pairs = own_pairs();
        std::lock_guard lock(own_pairs_mutex_);
        if (stream_priced_ == pairs) {
            return;
        }
    }
    tickers_read_->run([this] { return read_tickers(); });
}

Exchange::SharedReads Exchange::ticker_reads() const {
    return tickers_read_->counts();
}

Exchange::SharedReads Exchange::balance_reads() const {
    return balance_read_->counts();
}

bool Exchange::read_tickers() {
    console_line("exchange tickers_refresh");
    try {
        const auto fetch = retrier("_fetch_tickers", [this](const std::vector<std::string>& s) {
            return _fetch_tickers(s);
        });
        Record fetched = fetch(*own_pairs());
        if (fetched.is_null()) {
            _tickers->replace(std::shared_ptr<const CacheEntry>());
        } else {
            _tickers->replace(std::move(fetched));
        }
        _last_tickers_refresh = clock::utc_seconds();
        return true;
    } catch (const std::exception& e) {
        logging::info("Tickers refresh error:" + redact(e.what()));
        return false;
    }
}

bool Exchange::balance_refresh(bool require_update) {
    if (!require_update && !(_last_balance_refresh.load() + 60 < clock::utc_seconds())) {
        return true;
    }
    if (require_update && balances_follow_stream()) {
        return _balances->get() != nullptr;
    }
    return balance_read_->run([this] { return read_balances(); });
}

bool Exchange::balance_read() {
    return balance_read_->run([this] { return read_balances(); });
}

namespace {

// The hub's count of user connections while one is live; 0 while none is.
std::uint64_t live_user_connection(stream::StreamHub* hub) {
    if (hub == nullptr || !hub->user_live()) {
        return 0;
    }
    return hub->counters().user_connects;
}

}  // namespace

bool Exchange::balances_follow_stream() const {
    if (!streams_ || !streams_->user_live()) {
        return false;
    }
    std::lock_guard lock(balance_feed_->mutex);
    return balance_feed_->connection != 0 &&
           balance_feed_->connection == live_user_connection(streams_.get());
}

void Exchange::balance_pushed(const stream::BalanceUpdate& update) {
    auto& feed = *balance_feed_;
    std::lock_guard lock(feed.mutex);
    if (feed.reading) {
        feed.during_read[update.coin] = update;
    }
    if (feed.connection == 0) {
        return;
    }
    const auto current = _balances->get();
    if (!current) {
        return;
    }
    Record map = current->map;
    apply_push(map, update);
    _balances->replace(std::move(map));
}

bool Exchange::read_balances() {
    auto& feed = *balance_feed_;
    // A read that begins on a live user connection, which stays the same until it ends, is
    // followed by that connection's pushes: from then on they keep the cache current.
    std::uint64_t connection = 0;
    if (streams_) {
        std::lock_guard lock(feed.mutex);
        feed.reading = true;
        feed.during_read.clear();
        connection = live_user_connection(streams_.get());
    }
    const auto store = [this](Record map) {
        if (map.is_null()) {
            _balances->replace(std::shared_ptr<const CacheEntry>());
        } else {
            _balances->replace(std::move(map));
        }
        _last_balance_refresh = clock::utc_seconds();
    };
    console_line("exchange balance_refresh");
    std::optional<Record> fetched;
    try {
        const auto fetch = retrier("_fetch_balance", [this] { return _fetch_balance(); });
        fetched = fetch();
    } catch (const std::exception& e) {
        logging::info("Balance refresh error:" + redact(e.what()));
    }
    const bool came = fetched && !fetched->is_null();
    if (streams_) {
        std::lock_guard lock(feed.mutex);
        feed.reading = false;
        if (came) {
            for (const auto& [coin, update] : feed.during_read) {
                apply_push(*fetched, update);
            }
            const std::uint64_t now = live_user_connection(streams_.get());
            feed.connection = connection != 0 && connection == now ? now : 0;
        } else if (fetched) {
            feed.connection = 0;
        }
        feed.during_read.clear();
        if (fetched) {
            store(std::move(*fetched));
        }
    } else if (fetched) {
        store(std::move(*fetched));
    }
    return came;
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
    if (streams_ && streams_->market_live()) {
        if (const auto price = streams_->price(pair); price && price->last > 0.0) {
            return price->last;
        }
    }
    const auto current = _tickers->get();
    if (!current) {
        return 0.0;
    }
    const auto it = current->numbers.find(pair);
    if (it != current->numbers.end()) {
        return it->second;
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
    const auto it = current->numbers.find(currency);
    return it == current->numbers.end() ? 0.0 : it->second;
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

Record Exchange::observed(Record orders) {
    if (orders.is_array()) {
        for (const auto& order : orders) {
            order_feed_->observe(order);
        }
    } else {
        order_feed_->observe(orders);
    }
    return orders;
}

Record Exchange::open_orders(const std::string& pair) {
    return observed(
        retrier("open_orders", [this](const std::string& p) { return _open_orders(p); })(pair));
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
    return observed(retrier("fetch_orders", [this](const std::string& p, std::int64_t s) {
        return _fetch_orders(p, s);
    })(pair, since_ms));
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

std::optional<Record> Exchange::find_order_by_client_id(const std::string& client_order_id,
                                                        const std::string& pair) {
    try {
        auto found = _api->find_order_by_client_id(client_order_id, pair);
        not_banned();
        if (found) {
            order_feed_->observe(*found);
        }
        return found;
    } catch (const client::AuthenticationError& e) {
        log_auth_error(e);
        throw ExchangeError(
            redact(std::string("look-up of order ") + client_order_id + " failed: " + e.what()));
    } catch (const client::ClientError&) {
        // Throttling and bans as every call maps them; the rest says only that the look-up
        // failed, which its callers take as "not known yet".
        raise_mapped("look up order " + client_order_id, true);
    } catch (const std::exception& e) {
        throw ExchangeError(
            redact(std::string("look-up of order ") + client_order_id + " failed: " + e.what()));
    }
}

Record Exchange::fetch_order(const std::string& id, const std::string& pair, const Record& params) {
    return observed(
        retrier("fetch_order", [this](const std::string& i, const std::string& p, const Record& x) {
            return _fetch_order(i, p, x);
        })(id, pair, params));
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
        return observed(_api->cancel_order(id, pair, extra));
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
        // Counts the sendings of every stage, so that each one after the first looks the id up
        // before it sends: one that seemed to fail may stand on the exchange all the same.
        int attempt = 0;
        const auto place = [&](const OrderRequest& sent, double sent_amount,
                               std::optional<double> sent_price) {
            return retrier("create_order", [&] {
                return _place_order(sent, sent_amount, sent_price, placement, client_id,
                                    attempt++ > 0);
            })();
        };
        try {
            return observed(place(order, amount, price));
        } catch (const MarketRulesRefusal& refusal) {
            const std::uint64_t seen_loads = _markets_loads.load();
            return observed(
                place_on_fresh_rules(order, amount, price, refusal.what(), seen_loads, place));
        }
    } catch (const client::AuthenticationError& e) {
        log_auth_error(e);
        return Record();
    } catch (const client::ClientError&) {
        raise_mapped("place " + order.side + " order", false);
    }
}

Record Exchange::place_on_fresh_rules(
    const OrderRequest& order, double amount, std::optional<double> price,
    const std::string& refusal, std::uint64_t seen_loads,
    const std::function<Record(const OrderRequest&, double, std::optional<double>)>& place) {
    // The exchange's rules have moved on from the markets map (a new tick or lot size): the
    // order is cut and raised as the rules are now, as a bot that read them would have made it,
    // and sent once more. Once only: a refusal after that is the order's own.
    const auto index = reload_markets_after(seen_loads);
    const auto found = index->by_pair.find(order.pair);
    if (found == index->by_pair.end()) {
        throw ExchangeError(refusal);
    }
    const MarketRules& rules = found->second;
    const double fresh_amount = rules.truncate_amount(order.amount);
    const std::optional<double> fresh_price =
        price ? std::optional<double>(rules.round_price_up(*price)) : std::nullopt;
    if (fresh_amount == amount && fresh_price == price) {
        // Rules that cut and raise the order as before give the exchange nothing new to judge.
        throw ExchangeError(refusal);
    }
    OrderRequest fresh = order;
    fresh.rate = fresh_price.value_or(order.rate);
    logging::info("Market rules of " + order.pair + " reloaded after a refusal; placing the " +
                  order.order_type + " " + order.side + " order again with amount " +
                  num(fresh_amount) + " at rate " + num(fresh.rate) + ".");
    try {
        return place(fresh, fresh_amount, fresh_price);
    } catch (const MarketRulesRefusal& again) {
        throw ExchangeError(again.what());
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
        const std::string message =
            redact("Could not create " + order.order_type + " " + order.side + " order on market " +
                   order.pair + ". Tried to " + order.side + " amount " + num(amount) +
                   " at rate " + num(order.rate) + ". Message: " + e.what());
        if (_api->refused_by_market_rules(e)) {
            throw MarketRulesRefusal(message);
        }
        throw ExchangeError(message);
    } catch (const client::ClientError&) {
        // Passing faults become TemporaryError / DDosProtection, which the retry wrapper sends
        // again under the same id.
        raise_mapped("place " + order.side + " order", false);
    }
}

}  // namespace tarvel
