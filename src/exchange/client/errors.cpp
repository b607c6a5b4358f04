#include "exchange/client/errors.h"

namespace tarvel::client {

namespace {

template <typename E>
[[noreturn]] void raise_as(const std::string& message, const std::string& code, int status) {
    E error(message);
    error.set_origin(code, status);
    throw error;
}

}  // namespace

void raise_error(Kind kind, const std::string& message, const std::string& code, int http_status) {
    switch (kind) {
        case Kind::kAuthentication:
            raise_as<AuthenticationError>(message, code, http_status);
        case Kind::kInsufficientFunds:
            raise_as<InsufficientFunds>(message, code, http_status);
        case Kind::kInvalidOrder:
            raise_as<InvalidOrder>(message, code, http_status);
        case Kind::kNotSupported:
            raise_as<NotSupported>(message, code, http_status);
        case Kind::kNetwork:
            raise_as<NetworkError>(message, code, http_status);
        case Kind::kDDoSProtection:
            raise_as<DDoSProtection>(message, code, http_status);
        case Kind::kRateLimit:
            raise_as<RateLimitExceeded>(message, code, http_status);
        case Kind::kExchange:
            break;
    }
    raise_as<ExchangeError>(message, code, http_status);
}

}  // namespace tarvel::client
