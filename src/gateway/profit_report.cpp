#include <curl/curl.h>

#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "gateway/gateway.h"
#include "settings/settings.h"

namespace tarvel {

namespace {

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// The host part of an http(s) URL, without port and brackets.
std::string host_of(const std::string& url) {
    auto start = url.find("://");
    if (start == std::string::npos) {
        return "";
    }
    start += 3;
    auto end = url.find_first_of("/?#", start);
    std::string authority = url.substr(start, end == std::string::npos ? end : end - start);
    if (auto at = authority.rfind('@'); at != std::string::npos) {
        authority = authority.substr(at + 1);
    }
    if (!authority.empty() && authority[0] == '[') {
        return authority.substr(1, authority.find(']') - 1);
    }
    return authority.substr(0, authority.find(':'));
}

bool is_loopback(const std::string& host) {
    return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

size_t discard(char*, size_t size, size_t n, void*) {
    return size * n;
}

struct CurlGlobal {
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

}  // namespace

std::string Gateway::profit_body(double profit, const std::string& pair,
                                 const std::string& strategy, const std::string& exchange,
                                 double price, double amount, double cost, double start_price) {
    nlohmann::ordered_json body;
    body["profit"] = std::stod(float_to_str(profit));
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
        const std::string base = settings_.get_setting("profit_report_url");
        if (base.empty()) {
            say("Profit report not sent: no profit_report_url is set.");
            return;
        }
        const bool https = base.rfind("https://", 0) == 0;
        const bool http = base.rfind("http://", 0) == 0;
        if (!https && !(http && is_loopback(host_of(base)))) {
            say("Profit report not sent: " + base + " is not an https:// address.");
            return;
        }
        std::string url = base;
        while (!url.empty() && url.back() == '/') {
            url.pop_back();
        }
        url += "/profit";
        const std::string body =
            profit_body(profit, pair, strategy, exchange, price, amount, cost, start_price);

        static CurlGlobal global;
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
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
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
