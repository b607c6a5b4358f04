#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <exchange_sim/simulator.h>

#include "candles.h"
#include "decimal.h"

namespace exchange_sim {

struct MarketState {
    Exchange exchange = Exchange::kBinance;
    Market config;
    Decimal tick, step, min_qty, max_qty, min_notional;
    Decimal price, open_price, high, low;
    Decimal volume_base, volume_quote;
    Decimal last_size;
    std::int64_t list_time = 0;
    // Resting limit orders by price, then id: buys are filled from the highest price down, sells
    // from the lowest up, so a price move touches only the orders it crosses.
    std::set<std::pair<std::int64_t, std::int64_t>> buys;
    std::set<std::pair<std::int64_t, std::int64_t>> sells;
    // Every price set and trade by second: what the candle endpoints answer from.
    PricePath path;
};

struct Fill {
    Decimal price;
    Decimal qty;
    // price x qty as credited or debited, so that myTrades shows what the balances moved by.
    Decimal quote_qty;
    Decimal commission;
    std::string commission_asset;
    std::int64_t trade_id = 0;
    std::int64_t time = 0;
    bool maker = false;
};

enum class OrderStatus { kNew, kPartiallyFilled, kFilled, kCanceled, kExpired };

struct Order {
    Exchange exchange = Exchange::kBinance;
    std::size_t account = 0;
    MarketState* market = nullptr;
    std::int64_t id = 0;
    std::string client_id;
    bool buy = true;
    // "LIMIT", "MARKET", "LIMIT_MAKER" (Binance names; OKX limit and post_only map onto them).
    std::string type = "LIMIT";
    std::string time_in_force = "GTC";
    Decimal price;
    Decimal orig_qty;
    Decimal executed;
    Decimal cumm_quote;
    Decimal orig_quote_qty;
    OrderStatus status = OrderStatus::kNew;
    std::int64_t time = 0;
    std::int64_t update_time = 0;
    // Funds still held for this order, in lock_asset.
    Decimal locked;
    std::string lock_asset;
    // Fees in the asset they were charged in (normally one asset per order).
    std::map<std::string, Decimal> fees;
    std::vector<Fill> fills;
    // OKX: sz as sent, its unit, the tag and the original ordType text.
    std::string okx_sz;
    std::string okx_tgt_ccy;
    std::string okx_tag;
    std::string okx_ord_type;
    bool outside = false;

    bool open() const {
        return status == OrderStatus::kNew || status == OrderStatus::kPartiallyFilled;
    }
};

struct Balances {
    Decimal free;
    Decimal locked;
};

// One trade of an account: a fill of one of its orders.
struct TradeRef {
    const Order* order = nullptr;
    std::size_t fill = 0;
};

struct AccountState {
    Account config;
    std::map<std::string, Balances> balances;
    // Orders of the account in the order they were placed, by symbol and all together.
    std::map<std::string, std::vector<Order*>> by_symbol;
    std::vector<Order*> all;
    // Open orders only, by id and by client id: what openOrders and the duplicate checks read,
    // without walking a long history.
    std::map<std::string, std::map<std::int64_t, Order*>> open;
    std::unordered_map<std::string, Order*> open_by_client_id;
    // Every fill of the account's orders by symbol, in trade id order: what myTrades reads.
    std::map<std::string, std::vector<TradeRef>> trades;
    std::int64_t update_time = 0;
    std::int64_t uid = 0;
};

// Why a placement failed, in terms both exchanges' front ends turn into their own answers.
enum class Reject { kNone, kInsufficient, kWouldTake, kNothingToFill };

struct PlaceRequest {
    bool buy = true;
    std::string type = "LIMIT";  // LIMIT, LIMIT_MAKER, MARKET
    std::string time_in_force = "GTC";
    Decimal price;
    // Base quantity; zero with quote_qty set for MARKET orders by quote amount.
    Decimal qty;
    Decimal quote_qty;
    // OKX market orders without banAmend: a short balance shrinks the order instead of failing.
    bool shrink_to_balance = false;
    std::string client_id;
    // OKX accepts a post-only order that would take and cancels it; Binance refuses it.
    bool cancel_taking_maker = false;
    // Binance makes up a client id when none is sent; OKX leaves it empty.
    bool generate_client_id = true;
    bool outside = false;
    std::string okx_sz, okx_tgt_ccy, okx_tag, okx_ord_type;
};

struct PlaceResult {
    Reject reject = Reject::kNone;
    Order* order = nullptr;
    std::string short_asset;
};

// What changed in the book, for the stream server: an order (placed, filled by `fill`, ended) or
// a market's last price. The pointers are valid only during the call, which runs under the
// simulator's lock.
struct BookEvent {
    enum class Kind { kOrder, kPrice };
    Kind kind = Kind::kOrder;
    const Order* order = nullptr;
    const Fill* fill = nullptr;
    const MarketState* market = nullptr;
};

// The market state behind both exchanges: prices, balances, orders and matching. Not locked
// itself: the Simulator holds one mutex around every call.
class Book {
  public:
    explicit Book(const Config& config);

    const Config& config() const { return config_; }
    void set_fees(const FeeConfig& fees);

    MarketState* market(Exchange exchange, const std::string& symbol);
    std::vector<MarketState*> markets(Exchange exchange);
    std::vector<MarketState*> all_markets();

    // Account by API key, or nullptr.
    AccountState* account(const std::string& api_key);
    std::size_t account_index(const AccountState& account) const;
    AccountState& account_at(std::size_t index) { return *accounts_[index]; }
    std::vector<const AccountState*> accounts() const;
    AccountState& add_account(const Account& account);

    Balances& balance(AccountState& account, const std::string& asset);
    // Assets to show for an account: its own and every asset of its exchange's markets.
    std::set<std::string> assets(const AccountState& account) const;

    PlaceResult place(AccountState& account, MarketState& market, const PlaceRequest& request);
    // Fills an open order by qty (clamped to what remains) at price; maker fill.
    void fill(Order& order, Decimal qty, Decimal price, bool maker);
    void cancel(Order& order);
    // Sets the last price and fills every resting order it crosses.
    void set_price(MarketState& market, Decimal price);

    Order* order(Exchange exchange, std::int64_t id);
    // The open order with this client id, else the latest one with it.
    Order* order_by_client_id(AccountState& account, const std::string& symbol,
                              const std::string& client_id);

    Decimal maker_rate() const { return maker_; }
    Decimal taker_rate() const { return taker_; }
    // Value of an amount of asset in USD-like terms (USDT = 1), through the exchange's markets.
    Decimal usd_value(Exchange exchange, const std::string& asset, Decimal amount);

    std::mt19937_64& random() { return random_; }
    // Told of every order change and price move; empty: nobody listens.
    std::function<void(const BookEvent&)> observer;
    // Fills made since the book was made.
    std::int64_t trades_made() const { return next_trade_id_ - kFirstTradeId; }
    std::string next_client_id();

  private:
    void lock_funds(AccountState& account, Order& order, const std::string& asset, Decimal amount);
    void release_rest(Order& order);
    void charge_fee(AccountState& account, Order& order, Fill& fill, Decimal base_qty,
                    Decimal quote_qty);
    void rest(Order& order);
    void unrest(Order& order);
    void finish(Order& order, OrderStatus status);
    void tell(BookEvent::Kind kind, const Order* order, const Fill* fill,
              const MarketState* market) const {
        if (observer) {
            observer(BookEvent{kind, order, fill, market});
        }
    }

    Config config_;
    Decimal maker_, taker_;
    std::vector<std::unique_ptr<MarketState>> markets_;
    std::map<std::pair<Exchange, std::string>, MarketState*> market_index_;
    std::vector<std::unique_ptr<AccountState>> accounts_;
    std::unordered_map<std::string, std::size_t> account_index_;
    std::unordered_map<std::int64_t, std::unique_ptr<Order>> binance_orders_;
    std::unordered_map<std::int64_t, std::unique_ptr<Order>> okx_orders_;
    std::int64_t next_binance_id_ = 10001;
    std::int64_t next_okx_id_ = 680800019749904384;
    static constexpr std::int64_t kFirstTradeId = 1001;
    std::int64_t next_trade_id_ = kFirstTradeId;
    std::mt19937_64 random_;
};

}  // namespace exchange_sim
