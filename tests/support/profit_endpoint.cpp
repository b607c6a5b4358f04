#include "support/profit_endpoint.h"

#include <httplib.h>

#include <mutex>
#include <thread>

namespace tarvel::testing {

struct ProfitEndpoint::Impl {
    httplib::Server server;
    int port = 0;
    std::thread thread;
    mutable std::mutex mutex;
    std::vector<Received> received;
};

ProfitEndpoint::ProfitEndpoint() : impl_(std::make_unique<Impl>()) {
    impl_->server.Post("/profit", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(impl_->mutex);
        impl_->received.push_back({req.body, req.get_header_value("Content-Type"),
                                   req.get_header_value("Authorization")});
        res.set_content("{}", "application/json");
    });
    impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
    impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
    // Requests made before the server loop runs would be refused.
    while (!impl_->server.is_running()) {
        std::this_thread::yield();
    }
}

ProfitEndpoint::~ProfitEndpoint() {
    impl_->server.stop();
    impl_->thread.join();
}

std::string ProfitEndpoint::url() const {
    return "http://127.0.0.1:" + std::to_string(impl_->port);
}

std::vector<ProfitEndpoint::Received> ProfitEndpoint::received() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->received;
}

std::vector<std::string> ProfitEndpoint::bodies() const {
    std::vector<std::string> out;
    for (const auto& r : received()) {
        out.push_back(r.body);
    }
    return out;
}

}  // namespace tarvel::testing
