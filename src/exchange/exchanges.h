#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "exchange/connection.h"
#include "exchange/exchange.h"

namespace tarvel {

class Settings;

// The registry of exchange adapters: at most one adapter per exchange id for the whole process,
// opened for the exchanges whose stored credentials are marked working.
class Exchanges {
  public:
    static inline const std::vector<std::string> available = {"binance", "okx"};

    Exchanges();

    // Opens the adapters of the configured exchanges with working credentials, in entry order,
    // then marks this registry initialised. An adapter that is not good right after opening
    // marks its credentials as not working, in the entry and in the exchanges table. An exchange
    // whose adapter cannot be opened at all is logged and left without one; the registry is
    // marked initialised whatever happens, so that nobody waits in get() forever.
    void init(const Settings& settings);
    // init() on a background daemon thread.
    void start_init(const Settings& settings);
    bool inited() const;

    // The adapter of the exchange id, or nullptr when the exchange has no working credentials
    // or its adapter cannot be opened (logged). Waits (printing the flag once a second) until
    // init() has ended.
    std::shared_ptr<Exchange> get(const std::string& exchange_id);

    // A new adapter of the right variant; not registered, no refresher. streams: false keeps
    // its streams off whatever the setting says (an adapter made for one read).
    static std::shared_ptr<Exchange> exchange_init(const std::string& exchange_name,
                                                   const std::string& public_key,
                                                   const std::string& secret,
                                                   const std::string& password,
                                                   bool streams = true);
    // True when the credentials open an adapter and read the balance. Never raises.
    static bool key_test(const std::string& exchange_name, const std::string& public_key,
                         const std::string& secret, const std::string& password);

    // The adapters opened so far, shared by every registry object.
    static std::vector<std::shared_ptr<Exchange>> exchanges();

    // How adapters reach the exchanges (see Exchange's constructor): empty for the production
    // hosts; tests point it at the simulator.
    static void set_connection(const Record& connection);
    static Record connection();
    // Takes the `exchange_connection` setting (ConnectionSetting): its options for the adapters
    // and the key test from now on, and no adapter for an exchange whose part is wrong (one
    // console line each saying why).
    static void configure_connection(const std::string& setting_text);
    // "Invalid connection setting: ..." for an exchange that gets no adapter, or "".
    static std::string connection_problem(const std::string& exchange_id);
    // Where the exchanges are reached, for the window (ConnectionSetting::where).
    static std::string connection_where();

    // A fresh start forgets the registered adapters; only tests need this.
    static void reset_shared_state();

  private:
    struct State;

    static std::shared_ptr<Exchange> lookup(State& state, const std::string& exchange_id);
    static void run_init(State& state, const Settings& settings);

    // Shared with the init thread, which may outlive this object's owner.
    std::shared_ptr<State> state_;
};

}  // namespace tarvel
