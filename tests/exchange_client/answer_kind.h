#pragma once

#include <functional>
#include <string>

#include "exchange/client/errors.h"
#include "exchange/client/http.h"

namespace tarvel::client::testing {

// The kind name of the client error that the call raises, "none" when it returns, or the type
// of any other exception (which would be a bug: every failure must be a client error).
inline std::string kind_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const ClientError& e) {
        return e.kind();
    } catch (const std::exception& e) {
        return std::string("foreign exception: ") + e.what();
    }
    return "none";
}

inline HttpResponse response(int status, std::string body) {
    HttpResponse r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

}  // namespace tarvel::client::testing
