#include "exchange/exchanges.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>

#include "base/clock.h"
#include "base/logging.h"
#include "exceptions/exceptions.h"
#include "exchange/binance.h"
#include "exchange/okx.h"
#include "repository/exchange_model.h"
#include "settings/settings.h"

namespace tarvel {

namespace {

// Process-wide, never destroyed: refreshers and init threads outlive main's objects.
struct Registry {
    std::mutex mutex;
    std::vector<std::shared_ptr<Exchange>> adapters;
    // One opening at a time per exchange id, so that two threads asking at once for an exchange
    // without an adapter end with one adapter, while other ids open in parallel.
    std::map<std::string, std::shared_ptr<std::mutex>> opening;
    Record connection = Record::object();
    std::map<std::string, std::string> connection_problems;
    std::string connection_where;
};

Registry& registry() {
    static auto* r = new Registry();
    return *r;
}

std::shared_ptr<Exchange> registered(const std::string& exchange_id) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    for (const auto& adapter : r.adapters) {
        if (adapter->id() == exchange_id) {
            return adapter;
        }
    }
    return nullptr;
}

std::shared_ptr<std::mutex> opening_lock(const std::string& exchange_id) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto& slot = r.opening[exchange_id];
    if (!slot) {
        slot = std::make_shared<std::mutex>();
    }
    return slot;
}

}  // namespace

struct Exchanges::State {
    std::atomic<bool> inited{false};
    std::mutex settings_mutex;
    std::shared_ptr<const Settings> settings;

    std::shared_ptr<const Settings> current_settings() {
        std::lock_guard lock(settings_mutex);
        return settings;
    }
};

Exchanges::Exchanges() : state_(std::make_shared<State>()) {}

bool Exchanges::inited() const {
    return state_->inited.load();
}

void Exchanges::init(const Settings& settings) {
    run_init(*state_, settings);
}

void Exchanges::start_init(const Settings& settings) {
    std::shared_ptr<State> state = state_;
    // The store's state is process-wide; a copy of the handle is all the thread needs.
    auto copy = std::make_shared<const Settings>(settings);
    std::thread([state, copy] { run_init(*state, *copy); }).detach();
}

void Exchanges::run_init(State& state, const Settings& settings) {
    // Marks the registry initialised on every way out, so that get() never waits forever.
    struct MarkInited {
        State& state;
        ~MarkInited() { state.inited = true; }
    } mark{state};
    {
        std::lock_guard lock(state.settings_mutex);
        state.settings = std::make_shared<const Settings>(settings);
    }
    for (const auto& entry : settings.exchanges()) {
        if (!entry->good_key()) {
            continue;
        }
        try {
            const auto adapter = lookup(state, entry->name());
            if (adapter && !adapter->good()) {
                entry->set_good_key(false);
                ExchangeModel::update_status(entry->name(), false);
            }
        } catch (const std::exception& e) {
            logging::error("Unable to open the exchange " + entry->name() +
                           ". Reason: " + e.what());
        }
    }
}

std::shared_ptr<Exchange> Exchanges::lookup(State& state, const std::string& exchange_id) {
    if (auto adapter = registered(exchange_id)) {
        return adapter;
    }
    const auto settings = state.current_settings();
    if (!settings) {
        return nullptr;
    }
    const auto entry = settings->get_exchange(exchange_id);
    if (!entry || !entry->good_key()) {
        return nullptr;
    }
    if (!connection_problem(exchange_id).empty()) {
        // Said once when the setting was read; the keys panel shows it too.
        return nullptr;
    }
    const auto lock = opening_lock(exchange_id);
    std::lock_guard opening(*lock);
    // Another thread may have opened it while this one waited.
    if (auto adapter = registered(exchange_id)) {
        return adapter;
    }
    const auto values = entry->snapshot();
    auto adapter =
        exchange_init(exchange_id, values.public_key, values.secret_key, values.password);
    adapter->run_refresher();
    auto& r = registry();
    std::lock_guard guard(r.mutex);
    r.adapters.push_back(adapter);
    return adapter;
}

std::shared_ptr<Exchange> Exchanges::get(const std::string& exchange_id) {
    while (!state_->inited.load()) {
        console_line("False");
        clock::sleep_for(1);
    }
    try {
        return lookup(*state_, exchange_id);
    } catch (const std::exception& e) {
        // The callers treat a missing adapter as an exchange that cannot be used.
        logging::error("Unable to open the exchange " + exchange_id + ". Reason: " + e.what());
        return nullptr;
    }
}

std::shared_ptr<Exchange> Exchanges::exchange_init(const std::string& exchange_name,
                                                   const std::string& public_key,
                                                   const std::string& secret,
                                                   const std::string& password, bool streams) {
    if (const auto problem = connection_problem(exchange_name); !problem.empty()) {
        // Never the production host instead: that is where real money is.
        throw OperationalException(problem);
    }
    Record options = connection();
    if (!streams) {
        options["streams"] = false;
        if (options.contains(exchange_name) && options[exchange_name].is_object()) {
            options[exchange_name]["streams"] = false;
        }
    }
    if (exchange_name == "binance") {
        return std::make_shared<Binance>(exchange_name, public_key, secret, options);
    }
    if (exchange_name == "okx") {
        return std::make_shared<Okx>(exchange_name, public_key, secret, password, options);
    }
    return std::make_shared<Exchange>(exchange_name, public_key, secret, "", options);
}

bool Exchanges::key_test(const std::string& exchange_name, const std::string& public_key,
                         const std::string& secret, const std::string& password) {
    // Error texts are the client's and the adapter's, which never carry a secret; the mask is a
    // second line of defence for a secret echoed by a stranger's server.
    const auto masked = [&](const std::string& text) {
        return mask_secrets(text, {secret, password});
    };
    try {
        // One balance read: no streams to open for it.
        const auto adapter = exchange_init(exchange_name, public_key, secret, password, false);
        adapter->balances_t();
        return true;
    } catch (const client::AuthenticationError& e) {
        console_line(masked(std::string("AuthenticationError: ") + e.what()));
        return false;
    } catch (const std::exception& e) {
        console_line(masked(e.what()));
        return false;
    } catch (...) {
        console_line("key test failed");
        return false;
    }
}

std::vector<std::shared_ptr<Exchange>> Exchanges::exchanges() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.adapters;
}

void Exchanges::set_connection(const Record& connection) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.connection = connection.is_object() ? connection : Record::object();
    r.connection_problems.clear();
    r.connection_where.clear();
}

void Exchanges::configure_connection(const std::string& setting_text) {
    const auto setting = ConnectionSetting::parse(setting_text, available);
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        r.connection = setting.options;
        r.connection_problems = setting.problems;
        r.connection_where = setting.where();
    }
    // A text that is wrong for every exchange says so once.
    std::vector<std::string> said;
    for (const auto& entry : setting.problems) {
        const std::string& problem = entry.second;
        if (std::find(said.begin(), said.end(), problem) == said.end()) {
            said.push_back(problem);
            console_line(problem);
        }
    }
}

std::string Exchanges::connection_problem(const std::string& exchange_id) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    const auto it = r.connection_problems.find(exchange_id);
    return it == r.connection_problems.end() ? std::string() : it->second;
}

std::string Exchanges::connection_where() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.connection_where;
}

Record Exchanges::connection() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.connection;
}

void Exchanges::reset_shared_state() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.adapters.clear();
}

}  // namespace tarvel
