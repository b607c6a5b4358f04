#pragma once

#include <stdexcept>
#include <string>

namespace tarvel {

// The program's own errors. Each carries only its message text; which exchange answer becomes
// which class is decided by the exchange adapter, per operation.
class TarvelException : public std::runtime_error {
  public:
    explicit TarvelException(const std::string& message) : std::runtime_error(message) {}
    const char* class_name() const noexcept { return name_; }

  protected:
    TarvelException(const std::string& message, const char* name)
        : std::runtime_error(message), name_(name) {}

  private:
    const char* name_ = "TarvelException";
};

#define TARVEL_EXCEPTION(Name, Base)                                                \
    class Name : public Base {                                                      \
      public:                                                                       \
        explicit Name(const std::string& message) : Base(message, #Name) {}         \
                                                                                    \
      protected:                                                                    \
        Name(const std::string& message, const char* name) : Base(message, name) {} \
    }

TARVEL_EXCEPTION(OperationalException, TarvelException);
TARVEL_EXCEPTION(AuthException, TarvelException);
TARVEL_EXCEPTION(DependencyException, TarvelException);
TARVEL_EXCEPTION(PricingError, DependencyException);
TARVEL_EXCEPTION(ExchangeError, DependencyException);
TARVEL_EXCEPTION(InvalidOrderException, ExchangeError);
TARVEL_EXCEPTION(RetryableOrderError, InvalidOrderException);
TARVEL_EXCEPTION(InsufficientFundsError, InvalidOrderException);
TARVEL_EXCEPTION(TemporaryError, ExchangeError);
TARVEL_EXCEPTION(DDosProtection, TemporaryError);

#undef TARVEL_EXCEPTION

}  // namespace tarvel
