#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "settings/exchange_entry.h"

namespace tarvel {

class ExchangeModel;

// True when the text in lower case is "yes", "true", "t" or "1".
bool str2bool(std::string_view v);

// The global settings store. The name/value map and the list of exchange entries are shared by
// every instance; readers on worker threads and writers on the GUI thread meet here, so both are
// guarded.
class Settings {
  public:
    static constexpr const char* version = "2.0.3";

    Settings();

    void load_settings();
    // The value in memory, or the empty text.
    std::string get_setting(const std::string& name) const;
    // Memory only.
    void set(const std::string& name, const std::string& value);
    // Table only.
    static void save(const std::string& name, const std::string& value);

    // Typed readers: a missing setting is stored with its default at the first read.
    std::int64_t time_last_profit();
    bool full_log();
    bool send_profit();
    void set_time_last_profit(std::int64_t s);
    void set_full_log(bool s);
    void set_send_profit(bool s);

    // Loads or refreshes (in place) the exchange entry of a stored exchange row.
    void set_exchange(const ExchangeModel& exchange);
    std::shared_ptr<ExchangeEntry> get_exchange(const std::string& name) const;
    std::vector<std::shared_ptr<ExchangeEntry>> exchanges() const;
    // Names of the entries with working keys, in entry order, in title case ("Binance").
    std::vector<std::string> working_exchanges() const;

    std::string encrypt_exchange_secret(const std::string& key) const;
    // The plain text; a text that cannot be deciphered gives the empty text and one warning
    // naming the exchange (never the text itself).
    std::string decrypt_exchange_secret(const std::string& key,
                                        const std::string& exchange_name = "") const;

    // Forgets the shared map and entries. Only a fresh start does this; tests use it between
    // cases that run in one process.
    static void reset_shared_state();

  private:
    std::string cipher_password() const;
    static void warn_undecipherable(const std::string& exchange_name);
    bool bool_setting(const char* name);
};

}  // namespace tarvel
