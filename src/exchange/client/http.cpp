#include "exchange/client/http.h"
#include "base/text.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <functional>
#include <memory>

#include <curl/curl.h>

#include "exchange/client/answer.h"
#include "exchange/client/errors.h"

namespace tarvel::client {

namespace {

constexpr std::size_t kMaxIdleHandles = 16;
constexpr std::size_t kMaxBodyBytes = 64u << 20;
constexpr long kMaxRequestTimeoutMs = 30'000;

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(ascii_lower(c)); });
    return out;
}

bool is_dotted_quad_127(std::string_view host) {
    int parts = 0;
    std::size_t i = 0;
    int first = -1;
    while (i <= host.size()) {
        std::size_t j = i;
        int value = 0;
        while (j < host.size() && std::isdigit(static_cast<unsigned char>(host[j])) != 0) {
            value = value * 10 + (host[j] - '0');
            if (j - i >= 3 || value > 255) {
                return false;
            }
            ++j;
        }
        if (j == i) {
            return false;
        }
        if (parts == 0) {
            first = value;
        }
        ++parts;
        if (j == host.size()) {
            break;
        }
        if (host[j] != '.') {
            return false;
        }
        i = j + 1;
    }
    return parts == 4 && first == 127;
}

struct Body {
    std::string* text;
    bool too_large = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* body = static_cast<Body*>(user);
    const size_t n = size * count;
    if (body->text->size() + n > kMaxBodyBytes) {
        body->too_large = true;
        return 0;
    }
    body->text->append(data, n);
    return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* headers = static_cast<std::map<std::string, std::string>*>(user);
    const size_t n = size * count;
    std::string_view line(data, n);
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
            value.remove_prefix(1);
        }
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n' ||
                                  value.back() == ' ' || value.back() == '\t')) {
            value.remove_suffix(1);
        }
        (*headers)[lower(line.substr(0, colon))] = std::string(value);
    } else if (line.rfind("HTTP/", 0) == 0) {
        // A new status line (after 100 Continue, say) starts a new header block.
        headers->clear();
    }
    return n;
}

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

bool is_loopback_host(std::string_view host) {
    const std::string h = lower(host);
    return h == "localhost" || h == "[::1]" || is_dotted_quad_127(h);
}

std::string checked_base_url(std::string_view url) {
    const auto refuse = [&](const std::string& why) -> std::string {
        // User info may hold a password: it never reaches the message.
        std::string shown(url);
        const auto at = shown.find('@');
        const auto start = shown.find("://");
        if (at != std::string::npos) {
            const std::size_t from = start == std::string::npos ? 0 : start + 3;
            shown.replace(from, at > from ? at - from : 0, "***");
        }
        throw ClientError("Refused REST base URL \"" + answer::excerpt(shown) + "\": " + why);
    };
    const auto sep = url.find("://");
    if (sep == std::string_view::npos) {
        return refuse("expected https://host or, for a loopback host, http://host");
    }
    const std::string scheme = lower(url.substr(0, sep));
    if (scheme != "https" && scheme != "http") {
        return refuse("only https:// is allowed (http:// on loopback hosts)");
    }
    std::string_view rest = url.substr(sep + 3);
    if (rest.find_first_of("?#@ \t\r\n\\") != std::string_view::npos) {
        return refuse("no user info, query, fragment or blanks are allowed");
    }
    const auto slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    std::string path = slash == std::string_view::npos ? "" : std::string(rest.substr(slash));
    while (!path.empty() && path.back() == '/') {
        path.pop_back();
    }
    std::string_view host = authority;
    std::string_view port;
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) {
            return refuse("malformed IPv6 host");
        }
        host = authority.substr(0, close + 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') {
                return refuse("malformed host");
            }
            port = after.substr(1);
        }
    } else {
        const auto colon = authority.find(':');
        if (colon != std::string_view::npos) {
            host = authority.substr(0, colon);
            port = authority.substr(colon + 1);
        }
    }
    if (host.empty()) {
        return refuse("no host");
    }
    for (char c : host) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) == 0 && c != '.' && c != '-' && c != '[' && c != ']' && c != ':') {
            return refuse("malformed host");
        }
    }
    if (authority.find(':') != std::string_view::npos && authority.front() != '[' && port.empty()) {
        return refuse("empty port");
    }
    if (!port.empty()) {
        if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) {
                return std::isdigit(static_cast<unsigned char>(c)) != 0;
            })) {
            return refuse("malformed port");
        }
        const int p = std::stoi(std::string(port));
        if (p < 1 || p > 65535) {
            return refuse("port out of range");
        }
    }
    if (scheme == "http" && !is_loopback_host(host)) {
        return refuse("plain http:// is allowed only for loopback hosts; use https://");
    }
    std::string out = scheme + "://" + lower(host);
    if (!port.empty()) {
        out += ":" + std::string(port);
    }
    return out + path;
}

std::string HttpResponse::header(const std::string& lower_name) const {
    const auto it = headers.find(lower_name);
    return it == headers.end() ? std::string() : it->second;
}

double HttpResponse::retry_after_seconds(double fallback) const {
    const std::string text = header("retry-after");
    if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c)) != 0;
        })) {
        return fallback;
    }
    return static_cast<double>(std::stol(text));
}

namespace {

struct TestRouting {
    std::mutex mutex;
    std::atomic<bool> on{false};
    std::vector<std::string> connect_to;
    std::string ca_file;
};

TestRouting& test_routing() {
    static auto* routing = new TestRouting();
    return *routing;
}

}  // namespace

void set_test_routing(std::vector<std::string> connect_to, std::string ca_file) {
    auto& r = test_routing();
    std::lock_guard lock(r.mutex);
    r.connect_to = std::move(connect_to);
    r.ca_file = std::move(ca_file);
    r.on = !r.connect_to.empty() || !r.ca_file.empty();
}

HttpTransport::HttpTransport(TransportOptions options) : options_(std::move(options)) {
    global_init();
    options_.request_timeout_ms = std::clamp(options_.request_timeout_ms, 1L, kMaxRequestTimeoutMs);
    options_.connect_timeout_ms =
        std::clamp(options_.connect_timeout_ms, 1L, options_.request_timeout_ms);
}

HttpTransport::~HttpTransport() {
    for (void* h : idle_) {
        curl_easy_cleanup(static_cast<CURL*>(h));
    }
}

void* HttpTransport::acquire() {
    {
        std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            void* h = idle_.back();
            idle_.pop_back();
            return h;
        }
    }
    return curl_easy_init();
}

void HttpTransport::release(void* handle) {
    {
        std::lock_guard lock(mutex_);
        if (idle_.size() < kMaxIdleHandles) {
            idle_.push_back(handle);
            return;
        }
    }
    curl_easy_cleanup(static_cast<CURL*>(handle));
}

HttpResponse HttpTransport::perform(const HttpRequest& request) {
    CURL* curl = static_cast<CURL*>(acquire());
    if (curl == nullptr) {
        throw NetworkError(request.label + ": could not set up the HTTP client");
    }
    // The handle goes back to the pool with its open connection whatever happens below.
    std::unique_ptr<CURL, std::function<void(CURL*)>> guard(curl, [this](CURL* c) { release(c); });
    curl_easy_reset(curl);

    HttpResponse response;
    Body body{&response.body};
    std::array<char, CURL_ERROR_SIZE> error{};
    curl_slist* list = nullptr;
    bool headers_ok = true;
    // "Expect:" turns off 100-continue, which would cost a round trip on every POST.
    std::vector<std::string> all_headers = request.headers;
    all_headers.emplace_back("Expect:");
    for (const auto& h : all_headers) {
        curl_slist* appended = curl_slist_append(list, h.c_str());
        if (appended == nullptr) {
            headers_ok = false;
            break;
        }
        list = appended;
    }
    std::unique_ptr<curl_slist, SlistDeleter> headers(list);
    if (!headers_ok) {
        throw NetworkError(request.label + ": out of memory for request headers");
    }

    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
#else
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS, CURLPROTO_HTTP | CURLPROTO_HTTPS);
#endif
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, options_.connect_timeout_ms);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, options_.request_timeout_ms);
    // Compressed answers: Binance's exchange information alone is megabytes of JSON. gzip is
    // what both exchanges serve; brotli would cost a server far more time per answer.
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
    curl_easy_setopt(curl, CURLOPT_USERAGENT, options_.user_agent.c_str());
    if (options_.direct) {
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    std::unique_ptr<curl_slist, SlistDeleter> routes;
    std::string ca_file;
    if (test_routing().on.load()) {
        auto& r = test_routing();
        std::lock_guard lock(r.mutex);
        for (const auto& entry : r.connect_to) {
            routes.reset(curl_slist_append(routes.release(), entry.c_str()));
        }
        ca_file = r.ca_file;
    }
    if (routes) {
        curl_easy_setopt(curl, CURLOPT_CONNECT_TO, routes.get());
    }
    if (!ca_file.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response.headers);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error.data());
    if (request.method == "GET") {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.c_str());
        if (request.method != "POST") {
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }
    }

    const CURLcode rc = curl_easy_perform(curl);
    // The pool outlives this call: the handle must not point at our stack any more.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    if (routes) {
        curl_easy_setopt(curl, CURLOPT_CONNECT_TO, nullptr);
    }
    if (rc != CURLE_OK) {
        if (body.too_large) {
            throw NetworkError(request.label + ": answer larger than " +
                               std::to_string(kMaxBodyBytes >> 20) + " MiB");
        }
        std::string detail = error[0] != '\0' ? std::string(error.data()) : curl_easy_strerror(rc);
        // curl's texts name hosts and ports, not queries; make sure of it all the same.
        if (detail.find('?') != std::string::npos ||
            detail.find("signature") != std::string::npos) {
            detail = curl_easy_strerror(rc);
        }
        if (rc == CURLE_OPERATION_TIMEDOUT) {
            throw NetworkError(request.label + ": request timed out (" + detail + ")");
        }
        throw NetworkError(request.label + ": request failed (" + detail + ")");
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    response.status = static_cast<int>(status);
    return response;
}

}  // namespace tarvel::client
