#include "settings/exchange_entry.h"

namespace tarvel {

ExchangeEntry::ExchangeEntry(Values v)
    : name_(std::move(v.name)),
      public_key_(std::move(v.public_key)),
      secret_key_(std::move(v.secret_key)),
      password_(std::move(v.password)),
      good_key_(v.good_key) {}

std::string ExchangeEntry::public_key() const {
    std::lock_guard lock(mutex_);
    return public_key_;
}

std::string ExchangeEntry::secret_key() const {
    std::lock_guard lock(mutex_);
    return secret_key_;
}

std::string ExchangeEntry::password() const {
    std::lock_guard lock(mutex_);
    return password_;
}

void ExchangeEntry::set_public_key(std::string v) {
    std::lock_guard lock(mutex_);
    public_key_ = std::move(v);
}

void ExchangeEntry::set_secret_key(std::string v) {
    std::lock_guard lock(mutex_);
    secret_key_ = std::move(v);
}

void ExchangeEntry::set_password(std::string v) {
    std::lock_guard lock(mutex_);
    password_ = std::move(v);
}

void ExchangeEntry::assign(const std::string& public_key, const std::string& secret_key,
                           const std::string& password, bool good_key) {
    std::lock_guard lock(mutex_);
    public_key_ = public_key;
    secret_key_ = secret_key;
    password_ = password;
    good_key_ = good_key;
}

ExchangeEntry::Values ExchangeEntry::snapshot() const {
    std::lock_guard lock(mutex_);
    return {name_, public_key_, secret_key_, password_, good_key_};
}

}  // namespace tarvel
