#include <curl/curl.h>

#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "exchange/client/curl_memory.h"
#include "gateway/gateway.h"
#include "settings/settings.h"

namespace tarvel {

namespace {

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

// One part of a parsed URL, empty when the URL has none.
std::string part(CURLU* url, CURLUPart which) {
    char* text = nullptr;
    if (curl_url_get(url, which, &text, 0) != CURLUE_OK || text == nullptr) {
        return "";
    }
    std::string out(text);
    curl_free(text);
    return out;
}

// ASCII only: a locale's own case rules (Turkish dotless i) must not decide what a host is.
std::string ascii_lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// 127.0.0.0/8 as four decimal parts without leading zeros. The URL parser has already turned
// every numeric form it knows ("127.1", "0x7f000001", "2130706433", "0177.0.0.1") into this
// form; a host it left alone, such as "127.0.0.08", is a name that a resolver would be asked
// about, so it is not taken for an address here either.
bool is_canonical_127(const std::string& host) {
    int parts = 0;
    int first = -1;
    std::size_t i = 0;
    while (true) {
        std::size_t j = i;
        int value = 0;
        while (j < host.size() && j - i < 3 && host[j] >= '0' && host[j] <= '9') {
            value = value * 10 + (host[j] - '0');
            ++j;
        }
        const std::size_t length = j - i;
        if (length == 0 || value > 255 || (length > 1 && host[i] == '0')) {
            return false;
        }
        if (++parts == 1) {
            first = value;
        }
        if (j == host.size()) {
            break;
        }
        if (host[j] != '.' || parts == 4) {
            return false;
        }
        i = j + 1;
    }
    return parts == 4 && first == 127;
}

// The host as the URL parser gives it: IPv6 in brackets and in its shortest form.
bool is_loopback(const std::string& host) {
    return ascii_lower(host) == "localhost" || host == "[::1]" || is_canonical_127(host);
}

// Where a report for the base URL goes: the parsed "/profit" URL, or the reason why it goes
// nowhere. The handle is what the HTTP client connects to, so the host checked here is the
// host the request reaches.
struct Target {
    Url url;
    bool loopback_http = false;
    std::string refusal;
};

Target target_of(const std::string& base) {
    Target t;
    if (base.empty()) {
        t.refusal = "no profit_report_url is set.";
        return t;
    }
    Url url(curl_url());
    if (!url) {
        t.refusal = "the URL parser could not start.";
        return t;
    }
    if (const CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0);
        rc != CURLUE_OK) {
        // The text itself is not echoed: it may hold user info or a token.
        t.refusal =
            std::string("profit_report_url is not a valid URL (") + curl_url_strerror(rc) + ").";
        return t;
    }
    const std::string scheme = ascii_lower(part(url.get(), CURLUPART_SCHEME));
    const std::string host = part(url.get(), CURLUPART_HOST);
    // Scheme and host only: user info, path and query stay out of the console.
    const std::string shown = scheme + "://" + host;
    if (scheme == "http") {
        if (!is_loopback(host)) {
            t.refusal = shown +
                        " is not an https:// address, and plain http:// goes only to a loopback "
                        "address (127.0.0.0/8, [::1] or localhost).";
            return t;
        }
        t.loopback_http = true;
    } else if (scheme != "https") {
        t.refusal = shown + " is not an https:// address.";
        return t;
    }
    std::string path = part(url.get(), CURLUPART_PATH);
    while (!path.empty() && path.back() == '/') {
        path.pop_back();
    }
    path += "/profit";
    if (curl_url_set(url.get(), CURLUPART_PATH, path.c_str(), 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_FRAGMENT, nullptr, 0) != CURLUE_OK) {
        t.refusal = "profit_report_url is not a valid URL.";
        return t;
    }
    t.url = std::move(url);
    return t;
}

size_t discard(char*, size_t size, size_t n, void*) {
    return size * n;
}

struct CurlGlobal {
    CurlGlobal() { client::curl_memory::init_curl(); }
};

}  // namespace

Gateway::ProfitTarget Gateway::profit_target(const std::string& base) {
    Target t = target_of(base);
    if (!t.url) {
        return {"", t.refusal};
    }
    return {part(t.url.get(), CURLUPART_URL), ""};
}

std::string Gateway::profit_body(double profit, const std::string& pair,
                                 const std::string& strategy, const std::string& exchange,
                                 double price, double amount, double cost, double start_price) {
    nlohmann::ordered_json body;
    // The profit as the screens show it, read back; no locale decides either step.
    body["profit"] = read_double(float_to_str(profit)).value_or(profit);
    body["pair"] = pair;
    body["strategy"] = strategy;
    body["exchange"] = exchange;
    body["price"] = price;
    body["amount"] = amount;
    body["cost"] = cost;
    body["start_price"] = start_price;
    return body.dump();
}

void Gateway::send_profit(double profit, const std::string& pair, const std::string& strategy,
                          const std::string& exchange, double price, double amount, double cost,
                          double start_price) {
    try {
        static CurlGlobal global;
        const std::string base = settings_.get_setting("profit_report_url");
        if (base.empty()) {
            // No server is set: reporting is off, which is nothing to repeat after every round.
            return;
        }
        const Target target = target_of(base);
        if (!target.url) {
            say("Profit report not sent: " + target.refusal);
            return;
        }
        const std::string body =
            profit_body(profit, pair, strategy, exchange, price, amount, cost, start_price);

        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(),
                                                                 &curl_easy_cleanup);
        if (!curl) {
            say("Profit report not sent: the HTTP client could not start.");
            return;
        }
        curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
        const std::string token = settings_.get_setting("profit_report_token");
        if (!token.empty()) {
            headers = curl_slist_append(headers, ("Authorization: Bearer " + token).c_str());
        }
        std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_guard(
            headers, &curl_slist_free_all);
        CURL* h = curl.get();
        curl_easy_setopt(h, CURLOPT_CURLU, target.url.get());
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, target.loopback_http ? "http" : "https");
        if (target.loopback_http) {
            // A proxy from the environment would carry the clear-text report and its token off
            // this machine.
            curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
        }
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, kTimeoutMs);
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, kTimeoutMs);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &discard);
        const CURLcode rc = curl_easy_perform(h);
        if (rc != CURLE_OK) {
            say(std::string("Profit report failed: ") + curl_easy_strerror(rc));
        }
    } catch (const std::exception& e) {
        say(std::string("Profit report failed: ") + e.what());
    }
}

}  // namespace tarvel
