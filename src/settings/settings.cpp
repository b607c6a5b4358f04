#include "settings/settings.h"
#include "base/text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "base/logging.h"
#include "repository/exchange_model.h"
#include "repository/settings_model.h"
#include "settings/credential_cipher.h"

namespace tarvel {

namespace {

struct Shared {
    mutable std::shared_mutex map_mutex;
    std::map<std::string, std::string> map;
    mutable std::mutex exchanges_mutex;
    std::vector<std::shared_ptr<ExchangeEntry>> exchanges;
};

Shared& shared() {
    static auto* s = new Shared();  // worker threads may read it while the process ends
    return *s;
}

std::string lower(std::string_view v) {
    std::string out(v);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(ascii_lower(c)); });
    return out;
}

std::string title(const std::string& name) {
    std::string out = lower(name);
    bool start = true;
    for (auto& c : out) {
        if (std::isalpha(static_cast<unsigned char>(c))) {
            if (start) {
                c = static_cast<char>(ascii_upper(static_cast<unsigned char>(c)));
            }
            start = false;
        } else {
            start = true;
        }
    }
    return out;
}

}  // namespace

bool str2bool(std::string_view v) {
    const auto l = lower(v);
    return l == "yes" || l == "true" || l == "t" || l == "1";
}

Settings::Settings() {
    load_settings();
}

void Settings::reset_shared_state() {
    {
        std::unique_lock lock(shared().map_mutex);
        shared().map.clear();
    }
    std::lock_guard lock(shared().exchanges_mutex);
    shared().exchanges.clear();
}

void Settings::load_settings() {
    SettingsModel::remove_duplicates();
    auto rows = SettingsModel::get_settings();
    std::unique_lock lock(shared().map_mutex);
    for (const auto& row : rows) {
        shared().map[row->name] = row->value;
    }
}

std::string Settings::get_setting(const std::string& name) const {
    std::shared_lock lock(shared().map_mutex);
    auto it = shared().map.find(name);
    return it == shared().map.end() ? std::string() : it->second;
}

void Settings::set(const std::string& name, const std::string& value) {
    std::unique_lock lock(shared().map_mutex);
    shared().map[name] = value;
}

void Settings::save(const std::string& name, const std::string& value) {
    SettingsModel::save(name, value);
}

std::int64_t Settings::time_last_profit() {
    const auto text = get_setting("time_last_profit");
    if (text.empty()) {
        SettingsModel::save("time_last_profit", "100");
        set("time_last_profit", "100");
        return 100;
    }
    std::int64_t value = 0;
    const auto* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc{} || ptr != end) {
        // A hand-edited row that is not a whole number: use the default, keep the row.
        return 100;
    }
    return value;
}

bool Settings::bool_setting(const char* name) {
    const auto text = get_setting(name);
    if (text.empty()) {
        SettingsModel::save(name, "True");
        set(name, "True");
        return true;
    }
    return str2bool(text);
}

bool Settings::full_log() {
    return bool_setting("full_log");
}
bool Settings::send_profit() {
    return bool_setting("send_profit");
}

void Settings::set_time_last_profit(std::int64_t s) {
    const auto text = std::to_string(s);
    save("time_last_profit", text);
    set("time_last_profit", text);
}

void Settings::set_full_log(bool s) {
    save("full_log", s ? "True" : "False");
    set("full_log", s ? "True" : "False");
}

void Settings::set_send_profit(bool s) {
    save("send_profit", s ? "True" : "False");
    set("send_profit", s ? "True" : "False");
}

void Settings::set_exchange(const ExchangeModel& exchange) {
    // Both texts fail together when the installation secret changed: one warning per row.
    bool lost = false;
    auto decipher = [&](const std::string& text) {
        if (text.empty()) {
            return std::string();
        }
        auto plain = CredentialCipher::decrypt(text, cipher_password());
        lost = lost || !plain;
        return plain ? *plain : std::string();
    };
    const std::string secret = decipher(exchange.secret_key);
    const std::string password = decipher(exchange.password);
    if (lost) {
        warn_undecipherable(exchange.name);
    }
    std::lock_guard lock(shared().exchanges_mutex);
    for (const auto& entry : shared().exchanges) {
        if (entry->name() == exchange.name) {
            entry->assign(exchange.public_key, secret, password, exchange.good_key);
            return;
        }
    }
    shared().exchanges.push_back(std::make_shared<ExchangeEntry>(ExchangeEntry::Values{
        exchange.name, exchange.public_key, secret, password, exchange.good_key}));
}

std::shared_ptr<ExchangeEntry> Settings::get_exchange(const std::string& name) const {
    std::lock_guard lock(shared().exchanges_mutex);
    for (const auto& entry : shared().exchanges) {
        if (entry->name() == name) {
            return entry;
        }
    }
    return nullptr;
}

std::vector<std::shared_ptr<ExchangeEntry>> Settings::exchanges() const {
    std::lock_guard lock(shared().exchanges_mutex);
    return shared().exchanges;
}

std::vector<std::string> Settings::working_exchanges() const {
    std::vector<std::string> out;
    for (const auto& entry : exchanges()) {
        if (entry->good_key()) {
            out.push_back(title(entry->name()));
        }
    }
    return out;
}

std::string Settings::cipher_password() const {
    return md5_hex(get_setting("secret_key"));
}

std::string Settings::encrypt_exchange_secret(const std::string& key) const {
    return CredentialCipher::encrypt(key, cipher_password());
}

std::string Settings::decrypt_exchange_secret(const std::string& key,
                                              const std::string& exchange_name) const {
    auto plain = CredentialCipher::decrypt(key, cipher_password());
    if (!plain) {
        warn_undecipherable(exchange_name);
        return "";
    }
    return *plain;
}

void Settings::warn_undecipherable(const std::string& exchange_name) {
    logging::warning("The stored credentials of " +
                     (exchange_name.empty() ? std::string("an exchange") : exchange_name) +
                     " cannot be deciphered; enter them again.");
}

}  // namespace tarvel
