#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace tarvel::history {

// Amounts per coin ("BTC" -> 0.0001).
using CoinAmounts = std::map<std::string, double>;
// Last prices by pair symbol ("BTC/USDT" -> 41000.0), as the adapters' caches hold them.
using Prices = std::map<std::string, double>;

// One round of a bot, as its row in trade.db holds it (see RoundModel).
struct Round {
    std::int64_t bot_id = 0;
    std::int64_t round = 0;  // 0: the summary of the rounds an older version booked
    std::string pair;
    std::string strategy;         // "LONG" / "SHORT"
    std::int64_t started_at = 0;  // UTC ms; 0 when not known (the summary)
    std::int64_t ended_at = 0;    // UTC ms; 0 while it runs
    // "" while it runs, "take_profit", "sell_all", "forced_stop", "carried", "abandoned",
    // "summary".
    std::string end_kind;
    std::int64_t entries_filled = 0;
    double bought = 0.0, bought_cost = 0.0, bought_price = 0.0;  // base, quote, quote per base
    double sold = 0.0, sold_cost = 0.0, sold_price = 0.0;
    CoinAmounts fees;         // as paid, per coin
    std::string fees_text;    // the same, as the JSON object stored
    double fees_value = 0.0;  // in the quote coin
    double profit = 0.0;      // in profit_coin
    std::string profit_coin;
    double profit_quote = 0.0;
    double profit_percent = 0.0;
    std::vector<std::string> orders;  // client order ids
    bool running() const { return end_kind.empty(); }
};

// Sums over a list of rounds; the profit sums per booked coin (a bot books one coin).
struct RoundTotals {
    int rounds = 0;
    std::int64_t entries_filled = 0;
    double bought = 0.0, bought_cost = 0.0, sold = 0.0, sold_cost = 0.0;
    CoinAmounts fees;
    double fees_value = 0.0;
    CoinAmounts profit;  // per booked coin
    double profit_quote = 0.0;
};

struct RoundList {
    std::vector<Round> rounds;  // newest first (the running round, if any, on top)
    RoundTotals totals;
};

// One order of a round as the bot's ledger holds it, with what it filled and paid.
struct Fill {
    std::int64_t bot_id = 0;
    std::int64_t round = 0;
    std::string client_id;
    std::string exchange_id;
    std::string role;  // "entry", "take_profit", "exit"
    std::int64_t row = 0;
    std::string pair;
    std::string side;  // "buy" / "sell"
    std::string type;  // "limit" / "market"
    std::string state;
    double price = 0.0;   // as ordered (0 for a market order)
    double amount = 0.0;  // as ordered
    double filled = 0.0;
    double cost = 0.0;     // quote
    double average = 0.0;  // cost / filled
    CoinAmounts fees;
    std::string fees_text;
    double fee_value = 0.0;       // of the fees in coins other than the pair's, in quote
    std::int64_t created_at = 0;  // UTC ms
    std::int64_t updated_at = 0;
};

struct ProfitPoint {
    std::int64_t at = 0;  // UTC ms the round ended
    std::int64_t round = 0;
    double profit = 0.0;      // the round's, in the bot's booked coin
    double cumulative = 0.0;  // from the first round on
};

// Realised profit over the usual periods. The summary of an older version's rounds counts in
// `all` only (its rounds' dates are not known), and in no count of rounds.
struct PeriodSums {
    double today = 0.0, days7 = 0.0, days30 = 0.0, all = 0.0;
    int rounds_today = 0, rounds7 = 0, rounds30 = 0, rounds_all = 0;
};

struct BotSummary {
    std::int64_t id = 0;
    std::string name;  // "BTC_USDT_LONG_BINANCE", as the bot names its logs
    std::string exchange;
    std::string pair;
    std::string base, quote;
    std::string strategy;  // "LONG" / "SHORT"
    std::string state;     // stored state name ("RUNNING", ...)
    std::string profit_coin;
    double total_profit = 0.0;  // the bot's own total (what its page shows)
    // The current round's position: long, the base it holds (bought less sold less the base
    // fees); short, the base it sold and has not bought back. position_cost: the quote it put in
    // (long) or holds from its sales (short), net of the round's quote fees.
    double position = 0.0;
    double position_cost = 0.0;
    double price = 0.0;           // the pair's price given; 0 when none was
    double position_value = 0.0;  // position x price, quote
    // What closing the position at the price would book, in the profit coin (third-coin fees
    // left out); 0 without a price.
    double unrealised = 0.0;
    PeriodSums realised;             // in the profit coin
    std::int64_t running_round = 0;  // 0 when no round holds a row
};

// One day's rounds (the summary of an older version's rounds is on no day).
struct DayFigures {
    std::string day;  // "YYYY-MM-DD" in the query's time zone
    int rounds = 0;
    CoinAmounts profit;          // per booked coin
    double profit_valued = 0.0;  // in the query's coin, at the given prices
};

struct DashboardQuery {
    std::int64_t now_ms = 0;        // 0: the clock's now
    std::int64_t utc_offset_s = 0;  // the user's time zone: where "today" and the days begin
    std::string value_coin = "USDT";
    Prices prices;
    int days = 30;  // days of figures per day, today included
};

struct Dashboard {
    std::vector<BotSummary> bots;                // by id
    std::map<std::string, PeriodSums> realised;  // per booked coin
    PeriodSums realised_valued;                  // all of it in value_coin at the prices
    double position_value = 0.0;                 // in value_coin
    double unrealised_valued = 0.0;              // in value_coin
    std::string value_coin;
    // Coins that the prices could not value in value_coin: their figures are left out of the
    // valued sums.
    std::vector<std::string> not_valued;
    std::vector<DayFigures> days;  // oldest first, `days` of them, today last
};

// The price of one coin in another from the given prices: the direct pair, the inverse pair, or
// through USDT; none when they do not tell.
std::optional<double> value_in(const std::string& coin, const std::string& in,
                               const Prices& prices);

// Reads the history from trade.db on a connection of its own, read only, so that it can run on
// any thread (a worker of the screens) while the bots write: each call sees the file as its last
// commit left it. One object per thread; calls on one object must not overlap.
class History {
  public:
    // Opens the file (sqlite path, not URL); DatabaseError when it cannot be opened, or when it
    // lacks the tables (a file this version has not opened yet: db::init_db and a first query
    // make them, and bring an older file's rounds over).
    explicit History(const std::string& path);
    ~History();
    History(const History&) = delete;
    History& operator=(const History&) = delete;

    RoundList rounds(std::int64_t bot_id);
    // The round's orders, oldest first; those refused or never placed are left out, since they
    // traded nothing.
    std::vector<Fill> fills(std::int64_t bot_id, std::int64_t round);
    // Every order of the bot with something filled, created from..to (UTC ms, to exclusive; 0
    // for open ends), oldest first.
    std::vector<Fill> bot_fills(std::int64_t bot_id, std::int64_t from_ms = 0,
                                std::int64_t to_ms = 0);
    // Every order of the bot entered from..to, traded or not, refused ones left out (the audit's
    // list of what to look for on the exchange).
    std::vector<Fill> bot_orders(std::int64_t bot_id, std::int64_t from_ms, std::int64_t to_ms);
    // Every client order id the bot's ledger holds, of any time.
    std::vector<std::string> bot_client_ids(std::int64_t bot_id);
    // The bot's exchange and pair ("binance", "BTC/USDT"); none for a bot that is not stored.
    std::optional<std::pair<std::string, std::string>> bot_market(std::int64_t bot_id);
    // The ended rounds' profits in the order they ended, summed up.
    std::vector<ProfitPoint> cumulative_profit(std::int64_t bot_id);
    Dashboard dashboard(const DashboardQuery& query);

    // Rows for the CSV export: every round of the bots (bot_id 0: all) that ended from..to
    // (running rounds are left out), oldest first.
    std::vector<Round> ended_rounds(std::int64_t bot_id, std::int64_t from_ms, std::int64_t to_ms);

    // Every bot's name as its logs carry it ("BTC_USDT_LONG_BINANCE"), by id.
    std::map<std::int64_t, std::string> bot_names();
    // The bot a command line names: by its id ("7") or its name ("BTC_USDT_LONG_BINANCE", any
    // case); none when no bot, or more than one, has that name.
    std::optional<std::int64_t> find_bot(const std::string& id_or_name);

  private:
    sqlite3* db_ = nullptr;
};

}  // namespace tarvel::history
