#include "backtest/in_process_transport.h"

#include <algorithm>
#include <atomic>
#include <cctype>

#include <exchange_sim/simulator.h>

#include "exchange/client/errors.h"

namespace tarvel::backtest {

InProcessTransport::InProcessTransport(exchange_sim::Simulator& simulator, std::string base_url)
    : simulator_(simulator), base_url_(std::move(base_url)) {}

std::string InProcessTransport::fresh_base_url() {
    static std::atomic<unsigned> count{0};
    return "http://127.0.0.1:9/in-process/" + std::to_string(count.fetch_add(1) + 1);
}

client::HttpResponse InProcessTransport::perform(const client::HttpRequest& request) {
    if (request.url.compare(0, base_url_.size(), base_url_) != 0) {
        throw client::NetworkError(request.label + ": not an address of the in-process exchange");
    }
    const std::string target = request.url.substr(base_url_.size());
    const auto q = target.find('?');
    exchange_sim::InProcessRequest in;
    in.method = request.method;
    in.path = q == std::string::npos ? target : target.substr(0, q);
    in.query = q == std::string::npos ? std::string() : target.substr(q + 1);
    in.body = request.body;
    for (const auto& line : request.headers) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        in.headers[line.substr(0, colon)] = std::move(value);
    }
    exchange_sim::InProcessReply reply = simulator_.handle(in);
    if (reply.dropped) {
        throw client::NetworkError(request.label + ": request failed (the connection closed)");
    }
    client::HttpResponse out;
    out.status = reply.status;
    out.body = std::move(reply.body);
    for (auto& [name, value] : reply.headers) {
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        out.headers[std::move(lower)] = std::move(value);
    }
    return out;
}

}  // namespace tarvel::backtest
