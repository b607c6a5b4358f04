#include "exchange/stream/order_router.h"

#include <stdexcept>

namespace tarvel::stream {

const char* kind_name(StreamKind kind) {
    return kind == StreamKind::kMarket ? "market" : "user";
}

void OrderRouter::add(const std::string& prefix, Handler handler) {
    if (prefix.empty()) {
        throw std::invalid_argument("an order route needs a client order id prefix");
    }
    auto shared = std::make_shared<const Handler>(std::move(handler));
    std::lock_guard lock(mutex_);
    const auto [it, added] = routes_.insert_or_assign(prefix, std::move(shared));
    if (added) {
        ++lengths_[prefix.size()];
    }
}

void OrderRouter::remove(const std::string& prefix) {
    std::lock_guard lock(mutex_);
    if (routes_.erase(prefix) != 0) {
        if (--lengths_[prefix.size()] == 0) {
            lengths_.erase(prefix.size());
        }
    }
}

bool OrderRouter::dispatch(const OrderUpdate& update) const {
    std::shared_ptr<const Handler> handler;
    {
        std::lock_guard lock(mutex_);
        const std::string& id = update.client_order_id;
        for (const auto& [length, count] : lengths_) {
            if (length > id.size()) {
                continue;
            }
            const auto it = routes_.find(id.substr(0, length));
            if (it != routes_.end()) {
                handler = it->second;
                break;
            }
        }
    }
    if (!handler) {
        ++ignored_;
        return false;
    }
    ++delivered_;
    (*handler)(update);
    return true;
}

}  // namespace tarvel::stream
