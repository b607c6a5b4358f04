#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

struct curl_slist;

namespace tarvel::client {

// Checks and normalises a REST base URL ("https://api.binance.com", "http://127.0.0.1:8080").
// https:// is taken for any host; plain http:// only for loopback hosts (127.0.0.0/8, localhost,
// [::1]), since keys and signed requests must never cross a network in clear text. Anything
// else (another scheme, user info, a query, a fragment, a malformed host) raises ClientError.
// The result has no trailing slash.
std::string checked_base_url(std::string_view url);
bool is_loopback_host(std::string_view host);

struct HttpRequest {
    std::string method;  // "GET", "POST", "DELETE"
    std::string url;     // whole URL with its query
    std::vector<std::string> headers;
    std::string body;
    // Names the request in error texts ("binance GET /api/v3/account"): never the query, which
    // carries the signature.
    std::string label;
};

struct HttpResponse {
    int status = 0;
    std::string body;
    // Header names in lower case.
    std::map<std::string, std::string> headers;

    std::string header(const std::string& lower_name) const;
    // Retry-After in whole seconds, as both exchanges send it; fallback when it is missing or
    // not a number of seconds.
    double retry_after_seconds(double fallback) const;
};

struct TransportOptions {
    long connect_timeout_ms = 10'000;
    // Whole request, connection included; capped at 30 s.
    long request_timeout_ms = 30'000;
    std::string user_agent = "tarvel/2";
    // Loopback hosts are reached directly even when the environment names a proxy.
    bool direct = false;
};

// Tests only, never the program: reach named hosts at loopback stand-ins (curl's CONNECT_TO
// entries, "testnet.binance.vision:443:127.0.0.1:40123") and trust the certificate authority in
// `ca_file` instead of the system's, so that a test can check what goes to a real host name
// without the internet. Empty values turn it off. Process-wide.
void set_test_routing(std::vector<std::string> connect_to, std::string ca_file);

// What carries a request to the exchange and its answer back. The live program sends over
// HTTP(S); a backtest hands requests to the exchange simulator in the same process, so that
// every layer above this one (signing, budgets, answer readers, error mapping) is the live one.
// Implementations are called from many threads at once.
class Transport {
  public:
    virtual ~Transport() = default;
    // Any HTTP status is an answer; only a failure to get one raises NetworkError.
    virtual HttpResponse perform(const HttpRequest& request) = 0;
};

// Blocking HTTP(S) over libcurl's easy interface. Handles are kept in a small pool and reused,
// so that connections stay alive between calls, and each call has a handle of its own, so that
// many threads can call one transport at once. A handle is set up once with everything that is
// the same for every request (time-outs, TLS checks, protocols, the user agent); a call sets only
// what is its own (URL, method, headers, body), so that the common case costs no set-up at all.
// TLS peers and host names are always verified.
class HttpTransport final : public Transport {
  public:
    explicit HttpTransport(TransportOptions options = {});
    ~HttpTransport();
    HttpTransport(const HttpTransport&) = delete;
    HttpTransport& operator=(const HttpTransport&) = delete;

    // Any HTTP status is an answer; only a failure to get one raises NetworkError.
    HttpResponse perform(const HttpRequest& request) override;

    const TransportOptions& options() const { return options_; }

    // Handles kept for later calls: at least as many as calls were under way at once, so that a
    // client shared by a few dozen bot threads does not close and open connections all the time.
    static constexpr std::size_t kMaxIdleHandles = 64;

  private:
    struct Handle;
    using HandlePtr = std::unique_ptr<Handle>;

    struct HeadersDeleter {
        void operator()(curl_slist* list) const;
    };

    HandlePtr acquire();
    void release(HandlePtr handle);

    TransportOptions options_;
    // The headers every request sends, made once and shared (read only) by all calls: libcurl
    // would otherwise format its User-Agent and Accept-Encoding lines anew for every request.
    std::unique_ptr<curl_slist, HeadersDeleter> fixed_headers_;
    std::mutex mutex_;
    std::vector<HandlePtr> idle_;
};

}  // namespace tarvel::client
