#include "stream_fixture.h"

#include <algorithm>
#include <map>

namespace tarvel::stream::testing {

void Recorder::notify() {
    cv_.notify_all();
}

void Recorder::price(const PriceUpdate& p) {
    {
        std::lock_guard lock(mutex_);
        prices.push_back(p);
    }
    notify();
}

void Recorder::order(const OrderUpdate& o) {
    {
        std::lock_guard lock(mutex_);
        orders.push_back(o);
    }
    notify();
}

void Recorder::balance(const BalanceUpdate& b) {
    {
        std::lock_guard lock(mutex_);
        balances.push_back(b);
    }
    notify();
}

void Recorder::status(const StreamStatus& s) {
    {
        std::lock_guard lock(mutex_);
        statuses.push_back(s);
    }
    notify();
}

bool Recorder::wait(const std::function<bool(const Recorder&)>& pred,
                    std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, bound, [&] { return pred(*this); });
}

bool Recorder::has_price(const std::string& pair, double last) const {
    return std::any_of(prices.begin(), prices.end(),
                       [&](const PriceUpdate& p) { return p.pair == pair && p.last == last; });
}

int Recorder::lives(StreamKind kind) const {
    return static_cast<int>(std::count_if(statuses.begin(), statuses.end(),
                                          [&](const auto& s) { return s.kind == kind && s.live; }));
}

int Recorder::gaps(StreamKind kind) const {
    return static_cast<int>(std::count_if(statuses.begin(), statuses.end(), [&](const auto& s) {
        return s.kind == kind && s.live && s.gap;
    }));
}

int Recorder::losses(StreamKind kind) const {
    return static_cast<int>(std::count_if(statuses.begin(), statuses.end(), [&](const auto& s) {
        return s.kind == kind && !s.live;
    }));
}

std::vector<OrderUpdate> Recorder::orders_copy() const {
    std::lock_guard lock(mutex_);
    return orders;
}

std::vector<StreamStatus> Recorder::statuses_copy() const {
    std::lock_guard lock(mutex_);
    return statuses;
}

std::vector<PriceUpdate> Recorder::prices_copy() const {
    std::lock_guard lock(mutex_);
    return prices;
}

Timing fast_timing() {
    Timing t;
    t.probe_after_ms = 300;
    t.dead_after_ms = 300;
    t.backoff_min_ms = 20;
    t.backoff_max_ms = 200;
    return t;
}

void StreamFixture::SetUp() {
    sim_ = std::make_unique<exchange_sim::Simulator>();
    sim_->start();
    sim_->start_streams();
}

void StreamFixture::TearDown() {
    sim_->stop();
}

exchange_sim::Exchange StreamFixture::sim_exchange(const std::string& exchange) const {
    return exchange == "binance" ? exchange_sim::Exchange::kBinance : exchange_sim::Exchange::kOkx;
}

exchange_sim::Account StreamFixture::account(const std::string& exchange) const {
    return exchange == "binance" ? sim_->binance_account() : sim_->okx_account();
}

std::string StreamFixture::symbol(const std::string& exchange, const std::string& pair) {
    std::string s = pair;
    if (exchange == "binance") {
        s.erase(std::remove(s.begin(), s.end(), '/'), s.end());
    } else {
        std::replace(s.begin(), s.end(), '/', '-');
    }
    return s;
}

std::unique_ptr<StreamHub> StreamFixture::hub(const std::string& exchange, Recorder& recorder,
                                              const std::function<void(StreamOptions&)>& adjust) {
    const exchange_sim::Account a = account(exchange);
    StreamOptions o;
    o.exchange = exchange;
    o.market_url = sim_->streams_url();
    o.user_url = sim_->streams_url();
    o.api_key = a.api_key;
    o.secret = a.secret;
    o.passphrase = a.passphrase;
    o.timing = fast_timing();
    // As the adapter maps them from its markets.
    std::map<std::string, std::string> pairs;
    const auto& config = sim_->config();
    for (const auto& m : exchange == "binance" ? config.binance_markets : config.okx_markets) {
        pairs[m.symbol] = m.base + "/" + m.quote;
    }
    o.pair_of = [pairs](const std::string& s) {
        const auto it = pairs.find(s);
        return it == pairs.end() ? std::string() : it->second;
    };
    if (adjust) {
        adjust(o);
    }
    auto h = std::make_unique<StreamHub>(o);
    h->on_price([&recorder](const PriceUpdate& p) { recorder.price(p); });
    h->on_balance([&recorder](const BalanceUpdate& b) { recorder.balance(b); });
    h->on_status([&recorder](const StreamStatus& s) { recorder.status(s); });
    return h;
}

}  // namespace tarvel::stream::testing
