#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarvel::client {

// One trade of the account: a fill of one of its orders, as the exchange's own statement has it
// (Binance GET /api/v3/myTrades, OKX GET /api/v5/trade/fills and fills-history). The decimal
// texts are the exchange's, untouched; the numbers are read from them.
struct TradeRecord {
    std::string id;               // Binance trade id / OKX tradeId
    std::string order_id;         // Binance orderId / OKX ordId
    std::string client_order_id;  // OKX clOrdId; Binance's trades carry none ("")
    std::string symbol;           // "BTC/USDT"
    std::string side;             // "buy" / "sell"
    bool maker = false;
    std::int64_t timestamp = 0;  // UTC ms
    std::string price_text, amount_text, cost_text, fee_text;
    double price = 0.0;
    double amount = 0.0;  // base
    double cost = 0.0;    // quote: Binance quoteQty; OKX fillPx x fillSz, computed exactly
    // What the trade paid, positive (OKX writes a charge negative and a rebate positive: a
    // rebate is a negative fee here).
    double fee = 0.0;
    std::string fee_currency;
    std::string info;  // the raw entry, as JSON text
};

// Trades per request page of each exchange.
inline constexpr int kBinanceTradesPage = 1000;
inline constexpr int kOkxFillsPage = 100;
// How far back OKX keeps an account's fills: fills the last 3 days, fills-history 3 months.
inline constexpr std::int64_t kOkxRecentFillsMs = 3LL * 24 * 3600 * 1000;
inline constexpr std::int64_t kOkxFillsHistoryMs = 90LL * 24 * 3600 * 1000;

}  // namespace tarvel::client
