#pragma once

#include <atomic>
#include <mutex>
#include <string>

namespace tarvel {

// The deciphered credentials of one exchange, held by the settings store and shared by
// reference: the exchange registry and the keys panel see an update in place at once. Texts are
// read and written whole under the entry's lock.
class ExchangeEntry {
  public:
    struct Values {
        std::string name;
        std::string public_key;
        std::string secret_key;
        std::string password;
        bool good_key = false;
    };

    explicit ExchangeEntry(Values v);

    const std::string& name() const { return name_; }
    std::string public_key() const;
    std::string secret_key() const;
    std::string password() const;
    bool good_key() const { return good_key_; }

    void set_public_key(std::string v);
    void set_secret_key(std::string v);
    void set_password(std::string v);
    void set_good_key(bool v) { good_key_ = v; }
    // Replaces the credentials in one step, so that a reader never sees half an update.
    void assign(const std::string& public_key, const std::string& secret_key,
                const std::string& password, bool good_key);
    Values snapshot() const;

  private:
    const std::string name_;
    mutable std::mutex mutex_;
    std::string public_key_;
    std::string secret_key_;
    std::string password_;
    std::atomic<bool> good_key_;
};

}  // namespace tarvel
