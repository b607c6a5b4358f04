#pragma once

#include <stdexcept>
#include <string>

namespace tarvel::client {

// The client's error kinds. The adapter tests them in a fixed order with dynamic_cast / catch
// clauses, so the class tree is the contract; kind() gives the kind's name for its messages.
// Messages never carry a secret, a signature or a pass phrase: they are built from the exchange's
// own error text, the HTTP status and the request's method and path (never its query).
class ClientError : public std::runtime_error {
  public:
    explicit ClientError(const std::string& message) : ClientError(message, "client error") {}
    const char* kind() const noexcept { return kind_; }

    // The exchange's own error code as text ("-2010", "51008"), empty when there is none.
    const std::string& code() const noexcept { return code_; }
    // HTTP status of the answer, 0 when no answer came.
    int http_status() const noexcept { return http_status_; }
    void set_origin(std::string code, int http_status) {
        code_ = std::move(code);
        http_status_ = http_status;
    }

  protected:
    ClientError(const std::string& message, const char* kind)
        : std::runtime_error(message), kind_(kind) {}

  private:
    const char* kind_;
    std::string code_;
    int http_status_ = 0;
};

#define TARVEL_CLIENT_ERROR(Name, Base, KindName)                                   \
    class Name : public Base {                                                      \
      public:                                                                       \
        explicit Name(const std::string& message) : Base(message, KindName) {}      \
                                                                                    \
      protected:                                                                    \
        Name(const std::string& message, const char* kind) : Base(message, kind) {} \
    }

// The exchange answered, and the answer is an error (or cannot be read).
TARVEL_CLIENT_ERROR(ExchangeError, ClientError, "exchange-reported error");
TARVEL_CLIENT_ERROR(AuthenticationError, ExchangeError, "authentication error");
TARVEL_CLIENT_ERROR(InsufficientFunds, ExchangeError, "insufficient-funds error");
TARVEL_CLIENT_ERROR(InvalidOrder, ExchangeError, "invalid-order error");
TARVEL_CLIENT_ERROR(NotSupported, ExchangeError, "not-supported error");
// The request failed, timed out or never reached the exchange; its outcome may be unknown.
TARVEL_CLIENT_ERROR(NetworkError, ClientError, "network error");
TARVEL_CLIENT_ERROR(DDoSProtection, NetworkError, "DDoS-protection error");
TARVEL_CLIENT_ERROR(RateLimitExceeded, DDoSProtection, "rate-limit error");

#undef TARVEL_CLIENT_ERROR

// The kinds as values, for the exchanges' error tables.
enum class Kind {
    kExchange,
    kAuthentication,
    kInsufficientFunds,
    kInvalidOrder,
    kNotSupported,
    kNetwork,
    kDDoSProtection,
    kRateLimit,
};

// Throws the error of that kind with the exchange's code and the HTTP status attached.
[[noreturn]] void raise_error(Kind kind, const std::string& message, const std::string& code = "",
                              int http_status = 0);

}  // namespace tarvel::client
