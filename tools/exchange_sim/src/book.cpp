#include "book.h"

#include <algorithm>

#include "base/clock.h"

namespace exchange_sim {

namespace {

Decimal min(Decimal a, Decimal b) {
    return a < b ? a : b;
}

}  // namespace

Book::Book(const Config& config) : config_(config), random_(config.seed) {
    set_fees(config.fees);
    const std::int64_t now = tarvel::clock::utc_ms();
    auto add_markets = [&](Exchange exchange, const std::vector<Market>& list) {
        for (const Market& m : list) {
            auto state = std::make_unique<MarketState>();
            state->exchange = exchange;
            state->config = m;
            state->tick = Decimal::parse_or_throw(m.tick_size, m.symbol + " tickSize");
            state->step = Decimal::parse_or_throw(m.step_size, m.symbol + " stepSize");
            state->min_qty = Decimal::parse_or_throw(m.min_qty, m.symbol + " minQty");
            state->max_qty = Decimal::parse_or_throw(m.max_qty, m.symbol + " maxQty");
            state->min_notional =
                Decimal::parse_or_throw(m.min_notional, m.symbol + " minNotional");
            state->price = Decimal::parse_or_throw(m.price, m.symbol + " price");
            state->open_price = state->high = state->low = state->price;
            // Listed a year before the simulator started, as an established pair would be.
            state->list_time = now - 365LL * 86'400'000;
            if (config.record_price_path) {
                state->path.record_price(now, state->price);
            }
            market_index_[{exchange, m.symbol}] = state.get();
            markets_.push_back(std::move(state));
        }
    };
    add_markets(Exchange::kBinance, config.binance_markets);
    add_markets(Exchange::kOkx, config.okx_markets);
    for (const Account& a : config.accounts) {
        add_account(a);
    }
}

void Book::set_fees(const FeeConfig& fees) {
    maker_ = Decimal::parse_or_throw(fees.maker, "fees.maker");
    taker_ = Decimal::parse_or_throw(fees.taker, "fees.taker");
    config_.fees = fees;
}

MarketState* Book::market(Exchange exchange, const std::string& symbol) {
    const auto it = market_index_.find({exchange, symbol});
    return it == market_index_.end() ? nullptr : it->second;
}

std::vector<MarketState*> Book::markets(Exchange exchange) {
    std::vector<MarketState*> out;
    for (const auto& m : markets_) {
        if (m->exchange == exchange) {
            out.push_back(m.get());
        }
    }
    return out;
}

std::vector<MarketState*> Book::all_markets() {
    std::vector<MarketState*> out;
    for (const auto& m : markets_) {
        out.push_back(m.get());
    }
    return out;
}

AccountState* Book::account(const std::string& api_key) {
    const auto it = account_index_.find(api_key);
    return it == account_index_.end() ? nullptr : accounts_[it->second].get();
}

std::size_t Book::account_index(const AccountState& account) const {
    return account_index_.at(account.config.api_key);
}

std::vector<const AccountState*> Book::accounts() const {
    std::vector<const AccountState*> out;
    for (const auto& a : accounts_) {
        out.push_back(a.get());
    }
    return out;
}

AccountState& Book::add_account(const Account& account) {
    if (account.api_key.empty() || account.secret.empty()) {
        throw SimError("an account needs an apiKey and a secret");
    }
    if (account.exchange == Exchange::kOkx && account.passphrase.empty()) {
        throw SimError("an OKX account needs a passphrase");
    }
    if (account_index_.count(account.api_key) != 0) {
        throw SimError("an account with this apiKey exists already");
    }
    auto state = std::make_unique<AccountState>();
    state->config = account;
    for (const auto& [asset, amount] : account.balances) {
        state->balances[asset].free = Decimal::parse_or_throw(amount, "balance of " + asset);
    }
    state->update_time = tarvel::clock::utc_ms();
    state->uid = 354937868 + static_cast<std::int64_t>(accounts_.size()) * 7919;
    account_index_[account.api_key] = accounts_.size();
    accounts_.push_back(std::move(state));
    return *accounts_.back();
}

Balances& Book::balance(AccountState& account, const std::string& asset) {
    return account.balances[asset];
}

std::set<std::string> Book::assets(const AccountState& account) const {
    std::set<std::string> out;
    for (const auto& [asset, b] : account.balances) {
        out.insert(asset);
    }
    for (const auto& m : markets_) {
        if (m->exchange == account.config.exchange) {
            out.insert(m->config.base);
            out.insert(m->config.quote);
        }
    }
    return out;
}

std::string Book::next_client_id() {
    static constexpr char kAlphabet[] =
        "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::string id;
    std::uniform_int_distribution<int> pick(0, 61);
    for (int i = 0; i < 22; ++i) {
        id.push_back(kAlphabet[pick(random_)]);
    }
    return id;
}

void Book::lock_funds(AccountState& account, Order& order, const std::string& asset,
                      Decimal amount) {
    Balances& b = balance(account, asset);
    b.free -= amount;
    b.locked += amount;
    order.locked = amount;
    order.lock_asset = asset;
}

void Book::release_rest(Order& order) {
    if (order.locked.is_zero()) {
        return;
    }
    Balances& b = balance(account_at(order.account), order.lock_asset);
    b.locked -= order.locked;
    b.free += order.locked;
    order.locked = Decimal{};
}

void Book::rest(Order& order) {
    auto& side = order.buy ? order.market->buys : order.market->sells;
    side.insert({order.price.units(), order.id});
}

void Book::unrest(Order& order) {
    auto& side = order.buy ? order.market->buys : order.market->sells;
    side.erase({order.price.units(), order.id});
}

void Book::finish(Order& order, OrderStatus status) {
    AccountState& account = account_at(order.account);
    account.open[order.market->config.symbol].erase(order.id);
    const auto it = account.open_by_client_id.find(order.client_id);
    if (it != account.open_by_client_id.end() && it->second == &order) {
        account.open_by_client_id.erase(it);
    }
    order.status = status;
    order.update_time = tarvel::clock::utc_ms();
    release_rest(order);
    if (status != OrderStatus::kFilled) {
        // A fill tells of itself once the order's numbers are complete.
        tell(BookEvent::Kind::kOrder, &order, nullptr, order.market);
    }
}

PlaceResult Book::place(AccountState& account, MarketState& market, const PlaceRequest& request) {
    PlaceResult result;
    const std::int64_t now = tarvel::clock::utc_ms();
    const std::string& base = market.config.base;
    const std::string& quote = market.config.quote;
    const Decimal last = market.price;

    auto order = std::make_unique<Order>();
    order->exchange = market.exchange;
    order->account = account_index(account);
    order->market = &market;
    order->client_id = request.client_id.empty() && request.generate_client_id ? next_client_id()
                                                                               : request.client_id;
    order->buy = request.buy;
    order->type = request.type;
    order->time_in_force = request.time_in_force;
    order->time = order->update_time = now;
    order->outside = request.outside;
    order->okx_sz = request.okx_sz;
    order->okx_tgt_ccy = request.okx_tgt_ccy;
    order->okx_tag = request.okx_tag;
    order->okx_ord_type = request.okx_ord_type;
    order->orig_quote_qty = request.quote_qty;

    bool fill_now = false;
    bool cancel_now = false;
    Decimal need;
    std::string need_asset = request.buy ? quote : base;
    if (request.type == "MARKET") {
        Decimal qty = request.qty;
        Decimal& free = balance(account, need_asset).free;
        if (qty.is_zero()) {
            Decimal quote_qty = request.quote_qty;
            if (request.buy && request.shrink_to_balance && free < quote_qty) {
                quote_qty = free;
            }
            qty = last.is_zero() ? Decimal{} : (quote_qty / last).floor_to(market.step);
        } else if (request.buy && request.shrink_to_balance && free < Decimal::mul_up(qty, last) &&
                   !last.is_zero()) {
            qty = (free / last).floor_to(market.step);
        }
        if (!request.buy && request.shrink_to_balance && free < qty) {
            qty = free.floor_to(market.step);
        }
        if (qty.is_zero() || qty < market.min_qty) {
            result.reject = Reject::kNothingToFill;
            return result;
        }
        need = request.buy ? Decimal::mul_up(qty, last) : qty;
        order->orig_qty = qty;
        order->price = Decimal{};
        fill_now = true;
    } else {
        order->price = request.price;
        order->orig_qty = request.qty;
        const bool crosses = request.buy ? request.price >= last : request.price <= last;
        if (request.type == "LIMIT_MAKER" && crosses) {
            if (!request.cancel_taking_maker) {
                result.reject = Reject::kWouldTake;
                return result;
            }
            cancel_now = true;
        }
        need = request.buy ? Decimal::mul_up(request.price, request.qty) : request.qty;
        fill_now = crosses && !cancel_now;
    }
    if (balance(account, need_asset).free < need) {
        result.reject = Reject::kInsufficient;
        result.short_asset = need_asset;
        return result;
    }

    Order* o = order.get();
    if (market.exchange == Exchange::kBinance) {
        o->id = next_binance_id_++;
        binance_orders_[o->id] = std::move(order);
    } else {
        o->id = next_okx_id_;
        next_okx_id_ += 1 + static_cast<std::int64_t>(random_() % 97);
        okx_orders_[o->id] = std::move(order);
    }
    account.by_symbol[market.config.symbol].push_back(o);
    account.all.push_back(o);
    account.open[market.config.symbol][o->id] = o;
    if (!o->client_id.empty()) {
        account.open_by_client_id[o->client_id] = o;
    }
    lock_funds(account, *o, need_asset, need);
    tell(BookEvent::Kind::kOrder, o, nullptr, &market);

    if (fill_now) {
        // A taker fill at the last price: the book's side of a crossing order trades there.
        fill(*o, o->orig_qty, last, false);
    } else if (cancel_now) {
        finish(*o, OrderStatus::kCanceled);
    } else if (o->time_in_force == "IOC" || o->time_in_force == "FOK") {
        finish(*o, OrderStatus::kExpired);
    } else {
        rest(*o);
    }
    if (o->type == "MARKET" && o->open()) {
        finish(*o, OrderStatus::kExpired);
    }
    result.order = o;
    return result;
}

void Book::charge_fee(AccountState& account, Order& order, Fill& fill, Decimal base_qty,
                      Decimal quote_qty) {
    const MarketState& m = *order.market;
    const Decimal rate = fill.maker ? maker_ : taker_;
    const std::string received = order.buy ? m.config.base : m.config.quote;
    const Decimal received_amount = order.buy ? base_qty : quote_qty;
    const std::string& chosen = config_.fees.asset;
    if (!chosen.empty() && chosen != received && !rate.is_zero()) {
        const Decimal value = quote_qty * rate;
        std::optional<Decimal> amount;
        if (chosen == m.config.quote) {
            amount = value;
        } else if (chosen == m.config.base) {
            amount = base_qty * rate;
        } else {
            for (const auto& other : markets_) {
                if (other->exchange != m.exchange || other->price.is_zero()) {
                    continue;
                }
                if (other->config.base == chosen && other->config.quote == m.config.quote) {
                    amount = value / other->price;
                    break;
                }
                if (other->config.base == m.config.quote && other->config.quote == chosen) {
                    amount = value * other->price;
                    break;
                }
            }
        }
        if (amount && balance(account, chosen).free >= *amount) {
            balance(account, chosen).free -= *amount;
            fill.commission = *amount;
            fill.commission_asset = chosen;
            order.fees[chosen] += *amount;
            return;
        }
    }
    const Decimal fee = received_amount * rate;
    balance(account, received).free -= fee;
    fill.commission = fee;
    fill.commission_asset = received;
    order.fees[received] += fee;
}

void Book::fill(Order& order, Decimal qty, Decimal price, bool maker) {
    if (!order.open()) {
        return;
    }
    qty = min(qty, order.orig_qty - order.executed);
    if (qty <= Decimal{}) {
        return;
    }
    AccountState& account = account_at(order.account);
    MarketState& m = *order.market;
    const bool completes = order.executed + qty == order.orig_qty;
    const Decimal quote_qty = qty * price;
    const std::int64_t now = tarvel::clock::utc_ms();

    // Take this fill's share of the held funds; what the share holds beyond the cost (a buy that
    // traded below its limit) goes back to free.
    Balances& held = balance(account, order.lock_asset);
    const Decimal cost = order.buy ? quote_qty : qty;
    Decimal share = completes ? order.locked
                              : min(order.locked, order.buy && order.type != "MARKET"
                                                      ? Decimal::mul_up(order.price, qty)
                                                      : cost);
    held.locked -= share;
    order.locked -= share;
    held.free += share - cost;
    if (order.buy) {
        balance(account, m.config.base).free += qty;
    } else {
        balance(account, m.config.quote).free += quote_qty;
    }

    Fill f;
    f.price = price;
    f.qty = qty;
    f.quote_qty = quote_qty;
    f.trade_id = next_trade_id_++;
    f.time = now;
    f.maker = maker;
    charge_fee(account, order, f, qty, quote_qty);
    order.fills.push_back(f);
    account.trades[m.config.symbol].push_back({&order, order.fills.size() - 1});

    order.executed += qty;
    order.cumm_quote += quote_qty;
    order.update_time = now;
    account.update_time = now;
    m.volume_base += qty;
    m.volume_quote += quote_qty;
    m.last_size = qty;
    if (config_.record_price_path) {
        m.path.record_trade(now, price, qty, quote_qty);
    }
    if (completes) {
        if (order.type != "MARKET") {
            unrest(order);
        }
        finish(order, OrderStatus::kFilled);
    } else {
        order.status = OrderStatus::kPartiallyFilled;
    }
    tell(BookEvent::Kind::kOrder, &order, &order.fills.back(), &m);
}

void Book::cancel(Order& order) {
    if (!order.open()) {
        return;
    }
    unrest(order);
    finish(order, OrderStatus::kCanceled);
    account_at(order.account).update_time = order.update_time;
}

void Book::set_price(MarketState& market, Decimal price) {
    market.price = price;
    if (config_.record_price_path) {
        market.path.record_price(tarvel::clock::utc_ms(), price);
    }
    market.high = std::max(market.high, price);
    market.low = std::min(market.low, price);
    tell(BookEvent::Kind::kPrice, nullptr, nullptr, &market);
    // Each fill completes its order, which leaves the book; the erase only guards the loop.
    while (!market.buys.empty() && market.buys.rbegin()->first >= price.units()) {
        const auto top = *market.buys.rbegin();
        Order* o = order(market.exchange, top.second);
        fill(*o, o->orig_qty - o->executed, o->price, true);
        market.buys.erase(top);
    }
    while (!market.sells.empty() && market.sells.begin()->first <= price.units()) {
        const auto top = *market.sells.begin();
        Order* o = order(market.exchange, top.second);
        fill(*o, o->orig_qty - o->executed, o->price, true);
        market.sells.erase(top);
    }
}

Order* Book::order(Exchange exchange, std::int64_t id) {
    auto& orders = exchange == Exchange::kBinance ? binance_orders_ : okx_orders_;
    const auto it = orders.find(id);
    return it == orders.end() ? nullptr : it->second.get();
}

Order* Book::order_by_client_id(AccountState& account, const std::string& symbol,
                                const std::string& client_id) {
    const auto open = account.open_by_client_id.find(client_id);
    if (open != account.open_by_client_id.end() && open->second->market->config.symbol == symbol) {
        return open->second;
    }
    const auto it = account.by_symbol.find(symbol);
    if (it == account.by_symbol.end()) {
        return nullptr;
    }
    Order* latest = nullptr;
    for (auto o = it->second.rbegin(); o != it->second.rend(); ++o) {
        if ((*o)->client_id == client_id) {
            if ((*o)->open()) {
                return *o;
            }
            if (latest == nullptr) {
                latest = *o;
            }
        }
    }
    return latest;
}

Decimal Book::usd_value(Exchange exchange, const std::string& asset, Decimal amount) {
    auto direct = [&](const std::string& a) -> std::optional<Decimal> {
        if (a == "USDT" || a == "USDC" || a == "USD") {
            return Decimal::from_int(1);
        }
        for (const auto& m : markets_) {
            if (m->exchange == exchange && m->config.base == a && m->config.quote == "USDT") {
                return m->price;
            }
        }
        return std::nullopt;
    };
    if (const auto price = direct(asset)) {
        return amount * *price;
    }
    // One hop through another quote asset (an asset listed only against BTC, say).
    for (const auto& m : markets_) {
        if (m->exchange == exchange && m->config.base == asset) {
            if (const auto price = direct(m->config.quote)) {
                return amount * m->price * *price;
            }
        }
    }
    return Decimal{};
}

}  // namespace exchange_sim
