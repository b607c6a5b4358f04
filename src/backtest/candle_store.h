#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "exchange/client/candles.h"

namespace tarvel {
class Exchange;
}

namespace tarvel::client {
class Client;
}

namespace tarvel::backtest {

using client::Candle;

// A market's trading rules as a backtest needs them: the price tick, the amount step and the
// minimums of an order (its amount in the base coin, its cost in the quote coin).
struct MarketRulesValues {
    double tick = 0.0;
    double step = 0.0;
    double min_amount = 0.0;
    double min_cost = 0.0;
};

// Raised for a candle file that cannot be opened, read or written.
class StoreError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The candles read from the exchanges, kept in a database file of their own (candles.db in the
// working directory), so that a second backtest over the same range asks the exchange nothing.
// The store also remembers which ranges it holds completely (an exchange has no candles where a
// market was halted, and asking again would not bring them) and each market's rules, for
// backtests without a network. One thread at a time uses a store.
class CandleStore {
  public:
    static constexpr const char* kFileName = "candles.db";

    explicit CandleStore(const std::filesystem::path& file = kFileName);
    ~CandleStore();
    CandleStore(const CandleStore&) = delete;
    CandleStore& operator=(const CandleStore&) = delete;

    // Stores the candles (replacing those of the same open times) and marks [from_ms, to_ms)
    // as held completely, in one transaction.
    void store(const std::string& exchange, const std::string& pair, const std::string& interval,
               const std::vector<Candle>& candles, std::int64_t from_ms, std::int64_t to_ms);
    // The candles of [from_ms, to_ms), oldest first.
    std::vector<Candle> load(const std::string& exchange, const std::string& pair,
                             const std::string& interval, std::int64_t from_ms, std::int64_t to_ms);
    // The parts of [from_ms, to_ms) the store does not hold completely, oldest first.
    std::vector<std::pair<std::int64_t, std::int64_t>> missing(const std::string& exchange,
                                                               const std::string& pair,
                                                               const std::string& interval,
                                                               std::int64_t from_ms,
                                                               std::int64_t to_ms);

    void store_rules(const std::string& exchange, const std::string& pair,
                     const MarketRulesValues& rules);
    std::optional<MarketRulesValues> rules(const std::string& exchange, const std::string& pair);

  private:
    struct Db;
    std::unique_ptr<Db> db_;
};

// The candles of [from_ms, to_ms): what the store lacks is read from the exchange (page by page,
// with progress over the whole range) and stored, then everything comes from the store.
std::vector<Candle> cached_candle_range(CandleStore& store, client::Client& client,
                                        const std::string& pair, const std::string& interval,
                                        std::int64_t from_ms, std::int64_t to_ms,
                                        const client::CandleProgress& progress = {});

// The same through an exchange adapter (the window's), its errors the adapter's own.
std::vector<Candle> cached_candle_range(CandleStore& store, Exchange& adapter,
                                        const std::string& pair, const std::string& interval,
                                        std::int64_t from_ms, std::int64_t to_ms,
                                        const client::CandleProgress& progress = {});

// A market's rules from its market record (the client's, or the adapter's MarketRules::record):
// the price and amount precisions (steps) and the minimum amount and cost (0 where none).
MarketRulesValues market_rules_values(const nlohmann::ordered_json& market);

}  // namespace tarvel::backtest
