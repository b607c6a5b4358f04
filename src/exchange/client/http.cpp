#include "exchange/client/http.h"
#include "base/text.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <charconv>
#include <memory>

#include <curl/curl.h>

#include "exchange/client/answer.h"
#include "exchange/client/curl_memory.h"
#include "exchange/client/errors.h"

namespace tarvel::client {

namespace {

constexpr std::size_t kMaxBodyBytes = 64u << 20;
constexpr long kMaxRequestTimeoutMs = 30'000;
constexpr const char* kAcceptEncoding = "gzip, deflate";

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

// Where a request's answer goes while libcurl reads it.
struct Answer {
    HttpResponse* response;
    bool too_large = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* answer = static_cast<Answer*>(user);
    std::string& text = answer->response->body;
    const size_t n = size * count;
    if (text.size() + n > kMaxBodyBytes) {
        answer->too_large = true;
        return 0;
    }
    text.append(data, n);
    return n;
}

// The Content-Length of an answer (of a compressed one, the least its text will take): the body's
// room is made at once instead of growing a page of orders through a dozen copies, with the
// padding behind it that lets the answer reader read it in place.
void reserve_body(std::string_view value, std::string& body) {
    std::size_t length = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
    if (ec == std::errc{} && end == value.data() + value.size() && length <= kMaxBodyBytes) {
        body.reserve(length + answer::kReadPadding);
    }
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* answer = static_cast<Answer*>(user);
    auto& headers = answer->response->headers;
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
        std::string name = lower(line.substr(0, colon));
        if (name == "content-length") {
            reserve_body(value, answer->response->body);
        }
        headers[std::move(name)] = std::string(value);
    } else if (line.rfind("HTTP/", 0) == 0) {
        // A new status line (after 100 Continue, say) starts a new header block.
        headers.clear();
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
    // Counts the changes, so that a pooled handle set up under other routing is set up again.
    std::atomic<unsigned> generation{0};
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
    ++r.generation;
}

// A pooled handle and what it was set up with.
struct HttpTransport::Handle {
    explicit Handle(CURL* easy) : curl(easy) {}
    ~Handle() { curl_easy_cleanup(curl); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    CURL* curl = nullptr;
    // The test routing in force when the handle was set up; a mismatch means set up again.
    unsigned routing_generation = 0;
    // CONNECT_TO entries must stay alive while the handle uses them.
    std::unique_ptr<curl_slist, SlistDeleter> routes;
    // The last request's own header lines as libcurl's list, kept for the next request that
    // sends the same lines (a signed Binance request's key), and the list's last entry.
    std::vector<std::string> header_lines;
    std::unique_ptr<curl_slist, SlistDeleter> header_list;
    curl_slist* header_last = nullptr;
};

namespace {

// The options every request of a transport shares. Strings are copied by libcurl.
void set_up(CURL* curl, const TransportOptions& options) {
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
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, options.connect_timeout_ms);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, options.request_timeout_ms);
    // Compressed answers: Binance's exchange information alone is megabytes of JSON. gzip is
    // what both exchanges serve; brotli would cost a server far more time per answer.
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, kAcceptEncoding);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, options.user_agent.c_str());
    if (options.direct) {
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
}

}  // namespace

void HttpTransport::HeadersDeleter::operator()(curl_slist* list) const {
    curl_slist_free_all(list);
}

HttpTransport::HttpTransport(TransportOptions options) : options_(std::move(options)) {
    curl_memory::init_curl();
    options_.request_timeout_ms = std::clamp(options_.request_timeout_ms, 1L, kMaxRequestTimeoutMs);
    options_.connect_timeout_ms =
        std::clamp(options_.connect_timeout_ms, 1L, options_.request_timeout_ms);
    // Given as headers, these lines are sent as they are; the options of the same name (set on
    // every handle too) then only keep libcurl decoding what the server compressed.
    // "Expect:" turns off 100-continue, which would cost a round trip on every POST.
    for (const std::string& line :
         {"User-Agent: " + options_.user_agent, std::string("Accept-Encoding: ") + kAcceptEncoding,
          std::string("Expect:")}) {
        curl_slist* list = curl_slist_append(fixed_headers_.release(), line.c_str());
        if (list == nullptr) {
            throw NetworkError("out of memory for the HTTP client's headers");
        }
        fixed_headers_.reset(list);
    }
}

HttpTransport::~HttpTransport() = default;

HttpTransport::HandlePtr HttpTransport::acquire() {
    HandlePtr handle;
    {
        std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            handle = std::move(idle_.back());
            idle_.pop_back();
        }
    }
    auto& routing = test_routing();
    if (handle && handle->routing_generation == routing.generation.load()) {
        return handle;
    }
    if (handle) {
        // Set up under other test routing: everything from the start, the connection kept.
        curl_easy_reset(handle->curl);
        handle->routes.reset();
    } else {
        CURL* curl = curl_easy_init();
        if (curl == nullptr) {
            return nullptr;
        }
        handle = std::make_unique<Handle>(curl);
    }
    set_up(handle->curl, options_);
    std::lock_guard lock(routing.mutex);
    handle->routing_generation = routing.generation.load();
    if (routing.on.load()) {
        for (const auto& entry : routing.connect_to) {
            handle->routes.reset(curl_slist_append(handle->routes.release(), entry.c_str()));
        }
        if (handle->routes) {
            curl_easy_setopt(handle->curl, CURLOPT_CONNECT_TO, handle->routes.get());
        }
        if (!routing.ca_file.empty()) {
            curl_easy_setopt(handle->curl, CURLOPT_CAINFO, routing.ca_file.c_str());
        }
    }
    return handle;
}

void HttpTransport::release(HandlePtr handle) {
    std::lock_guard lock(mutex_);
    if (idle_.size() < kMaxIdleHandles) {
        idle_.push_back(std::move(handle));
    }
    // Otherwise the handle closes its connection as it goes.
}

HttpResponse HttpTransport::perform(const HttpRequest& request) {
    HandlePtr handle = acquire();
    if (!handle) {
        throw NetworkError(request.label + ": could not set up the HTTP client");
    }
    CURL* curl = handle->curl;

    HttpResponse response;
    Answer answer{&response, false};
    std::array<char, CURL_ERROR_SIZE> error{};
    // The request's own headers, then the shared ones: the last own entry points at them for
    // the call and lets go before its list is freed.
    if (request.headers != handle->header_lines) {
        handle->header_list.reset();
        handle->header_last = nullptr;
        handle->header_lines.clear();
        std::unique_ptr<curl_slist, SlistDeleter> list;
        curl_slist* end = nullptr;
        for (const auto& h : request.headers) {
            curl_slist* appended = curl_slist_append(list.get(), h.c_str());
            if (appended == nullptr) {
                release(std::move(handle));
                throw NetworkError(request.label + ": out of memory for request headers");
            }
            list.release();
            list.reset(appended);
            end = end == nullptr ? appended : end->next;
        }
        handle->header_list = std::move(list);
        handle->header_last = end;
        handle->header_lines = request.headers;
    }
    curl_slist* const own = handle->header_list.get();
    curl_slist* const last = handle->header_last;
    struct Join {
        curl_slist* last;
        Join(curl_slist* own_last, curl_slist* shared) : last(own_last) {
            if (last != nullptr) {
                last->next = shared;
            }
        }
        ~Join() { undo(); }
        // Before the handle goes back to the pool, whose next user may free or change its list.
        void undo() {
            if (last != nullptr) {
                last->next = nullptr;
                last = nullptr;
            }
        }
        Join(const Join&) = delete;
        Join& operator=(const Join&) = delete;
    } join(last, fixed_headers_.get());
    curl_slist* headers = own != nullptr ? own : fixed_headers_.get();

    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error.data());
    if (request.method == "GET") {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, nullptr);
    } else {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.c_str());
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST,
                         request.method != "POST" ? request.method.c_str() : nullptr);
    }

    const CURLcode rc = curl_easy_perform(curl);
    join.undo();
    // The pool outlives this call: the handle must not point at our stack any more.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, nullptr);
    long status = 0;
    if (rc == CURLE_OK) {
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    }
    // The handle goes back to the pool with its open connection whatever happened; libcurl
    // closes a connection that a failure left unusable.
    release(std::move(handle));
    if (rc != CURLE_OK) {
        if (answer.too_large) {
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
    response.status = static_cast<int>(status);
    return response;
}

}  // namespace tarvel::client
