#pragma once

// The soaks' shared parts: bots laid out over both exchanges of the simulator, each on an
// account of its own, or several on one account and pair beside the user's own trading; a price
// walk that crosses their ladders; exchange faults that follow the
// traffic; what the simulator's own fills say each bot has earned; and the in-process driver
// that runs the bots in lock step with a manual fake clock.
//
// Every choice the driver makes (prices, faults, partial fills, outside cancels) comes from one
// seeded generator. The driver acts only while every bot sleeps on the clock, and the clock moves
// to the next bot's deadline only afterwards, so a run is repeatable but for bots whose pauses
// end at the same moment and then race each other to the simulator, and for the few faults that
// cost real time.
//
// The environment selects the long versions and reproductions:
//   TARVEL_SOAK_SEED             the seed (1)
//   TARVEL_SOAK_ROUNDS           take-profits booked before the market stops (8)
//   TARVEL_SOAK_BOTS             bots (8: every mix of exchange, pair and direction)
//   TARVEL_SOAK_FAULT_RATE       share of requests that meet a fault (0.05; storm 0.10; the
//                                shared kill -9 soak 0.2)
//   TARVEL_SOAK_PARTIAL_FILLS    chance of a partial fill per price move (0.05)
//   TARVEL_SOAK_OUTSIDE_CANCELS  chance of a take-profit cancelled outside per price move (0.01)
//   TARVEL_SOAK_PLACEMENT_LOST=1 also placements carried out whose answer is lost
//   TARVEL_SOAK_FEE_ASSET=BNB    fees paid in BNB where the account has a market for it
//   TARVEL_SOAK_USER_RATE        chance of a hand trade by the user per price move on a shared
//                                account (0.3)
//   TARVEL_SOAK_KILLS            kills of the kill -9 soak (5)
//   TARVEL_SOAK_MOVE_WHILE_DOWN=1  the kill -9 soak moves prices while no process runs (the
//                                shared one always does)
//   TARVEL_SOAK_TIME_SCALE       how much faster than the wall clock the shared kill -9 soak's
//                                clock runs (50)
//   TARVEL_SOAK_WALL_LIMIT       seconds of real time after which a run gives up (480)
//   TARVEL_SOAK_STRICT=1         checks marked as known to fail fail the test too
//   TARVEL_SOAK_LOG_DIR          keeps every bot's full log there
//   TARVEL_SOAK_VERBOSE=1        keeps the console lines of the adapters and the log

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <exchange_sim/simulator.h>

#include "base/clock.h"
#include "core/bot.h"
#include "exchange/exchange.h"
#include "repository/bot_settings_model.h"
#include "settings/settings.h"
#include "support/temp_dir.h"

namespace tarvel::soak {

// --- the environment ---------------------------------------------------------------------

long env_long(const char* name, long fallback);
double env_double(const char* name, double fallback);
bool env_flag(const char* name);

// --- numbers as the simulator writes them --------------------------------------------------

double decimal(const std::string& text);
// Digits after the point of a tick or step ("0.001" -> 3, "1" -> 0).
int decimals_of(const std::string& step);
// Fixed notation with that many digits after the point, whatever the locale.
std::string fixed(double value, int decimals);

// --- bots on the simulator ---------------------------------------------------------------

// One bot's place on the simulator: its exchange, pair and direction, and the account it trades
// on. A bot with a pair of its own on its account owns every order of the account on the pair;
// a bot on a shared account owns those whose client order id begins with its ledger's prefix.
struct BotPlan {
    exchange_sim::Exchange exchange = exchange_sim::Exchange::kBinance;
    std::string base = "BTC";
    std::string quote = "USDT";
    bool is_long = true;
    exchange_sim::Account account;
    // The bot's client order id prefix on a shared account; empty when the pair is its alone.
    std::string prefix;
    bool owns(const exchange_sim::OrderInfo& order) const;

    std::string exchange_id() const;  // "binance" / "okx"
    std::string symbol() const;       // "BTCUSDT" / "BTC-USDT"
    std::string entry_side() const { return is_long ? "BUY" : "SELL"; }
    std::string exit_side() const { return is_long ? "SELL" : "BUY"; }
    // The currency the bot's profit is booked in.
    std::string profit_asset() const { return is_long ? quote : base; }
    std::string label() const;  // "okx ETH/USDT short"
};

// Bot `index` of a soak with an account of its own: exchanges, pairs and directions in turn, so
// that eight bots cover every mix.
BotPlan plan_bot(int index);
// Bot `index` of a soak of shared accounts: bots two by two on one account and pair, a long
// beside a short and two longs in turn, over both exchanges and pairs (four pairs of bots cover
// every mix); the prefix is set once the bot has its id.
BotPlan plan_shared_bot(int index);
// The account's starting balances: far more than any grid uses, so that no balance test binds.
std::map<std::string, std::string> roomy_balances();
// The simulator's default markets (BTC and ETH against USDT on both exchanges, BNB/USDT on
// Binance for third-asset fees); no accounts but the demo ones.
exchange_sim::Config soak_config(bool fees, const std::string& fee_asset = "");
// The grid of every soak bot: 1 % first step, steps growing, martingale 50 %, a first order of
// 10 % of a limit of about 1000 USDT, 1 % profit, reload at 1 %, two open entry orders.
std::shared_ptr<BotSettingsModel> soak_settings(const BotPlan& plan, std::int64_t bot_id,
                                                double interval);
const exchange_sim::Market& market_of(const exchange_sim::Config& config, const BotPlan& plan);

// The orders of the account on the bot's pair that are the bot's, oldest first.
std::vector<exchange_sim::OrderInfo> bot_orders(const exchange_sim::Simulator& sim,
                                                const BotPlan& plan, bool open_only = false);

// --- what the simulator's fills say --------------------------------------------------------

// The prices a soak gave a coin that fees are paid in (BNB), over time, so that a fee paid in it
// can be valued at the price it had when the bot could have seen the fill.
class CoinPrices {
  public:
    void record(const std::string& coin, std::int64_t at_ms, double price);
    // The lowest and highest price of the coin from `from_ms` to `to_ms`, the price in force at
    // `from_ms` included; none when the coin was never recorded.
    std::optional<std::pair<double, double>> band(const std::string& coin, std::int64_t from_ms,
                                                  std::int64_t to_ms) const;

  private:
    std::map<std::string, std::vector<std::pair<std::int64_t, double>>> steps_;
};
// How long after an order's last change its bot may take to see it, and how old the price it
// values a fee at may be: far beyond a few round steps, even through a storm of faults.
constexpr std::int64_t kSeenWithinMs = 300'000;

// Sums over the bot's orders (bot_orders). Once every round of the bot has ended (its last
// take-profit filled, or it stopped flat), these fills are exactly the fills of its completed
// rounds and the bot must have booked, for long, quote received minus quote paid minus fees
// charged in the quote asset; for short, base bought back minus base sold minus fees charged in
// the base asset; and, either way, less the fees paid in a third coin (BNB). Those are valued in
// the quote asset at the coin's price when the fill was seen, divided for a short by the price its
// own order filled at: a value known only within the band of prices the coin had around the
// order's life, kSeenWithinMs before and after it. So the booking must lie within
// [expected_low(), expected_high()]; with the coin's price standing still, that is one figure.
struct FillSums {
    int orders = 0;
    int fills = 0;          // orders with anything executed
    int exit_fills = 0;     // exit-side orders with anything executed: the take-profits
    double expected = 0.0;  // without the fees in a third coin
    double fees = 0.0;      // fees charged in the profit currency
    // Fees paid in a third coin (their amounts, all coins together), and the least and the most
    // they can be worth in the profit currency.
    double third_fees = 0.0;
    double third_low = 0.0;
    double third_high = 0.0;
    double expected_low() const { return expected - third_high; }
    double expected_high() const { return expected - third_low; }
    // Orders cancelled after a part of them had filled, and the base amount that filled.
    int cut_short = 0;
    double cut_short_base = 0.0;
    // What is still open.
    int open = 0;
    std::string text() const;
};
// `prices`: the third coins' prices over time; without them, or for a coin they never recorded,
// the coin's price now (a soak that never moves it).
FillSums sum_fills(const exchange_sim::Simulator& sim, const BotPlan& plan,
                   const CoinPrices* prices = nullptr);
// The base amount the orders of the bot created since `since_ms` have put into its position
// (entry fills less exit fills).
double held_since(const exchange_sim::Simulator& sim, const BotPlan& plan, std::int64_t since_ms);
// Every order of the bot, oldest first, one line each with all the simulator keeps of it, into
// a file (a long run's record, beside the bots' logs).
void write_orders(const exchange_sim::Simulator& sim, const BotPlan& plan,
                  const std::filesystem::path& file);
// A short list of the account's orders on the pair, newest last, for failure texts.
std::string orders_text(const exchange_sim::Simulator& sim, const BotPlan& plan, bool open_only,
                        std::size_t last = 8);

// A booked profit and the fills' figure agree to a few units of the last decimal the exchanges
// write (8 places), far below one amount step of the markets used.
constexpr double kProfitTolerance = 5e-8;

// How the bot's booked profit stands against its fills: "" when it agrees; "b-third-fee" when it
// agrees with the fills but for the fees paid in a third coin, which it left out; else "b".
std::string profit_check(double booked, const FillSums& sums);
// What the fills make, as a figure or a range, for failure texts.
std::string fills_figure(const FillSums& sums);

// What a bot has put at stake of its own, by its orders on the simulator: a long never sells (or
// offers in an open exit order) more base than its entries bought, net of the base fees they
// paid; a short never spends (or offers to spend) more quote than its entries brought, net of
// the quote fees. On a shared account the free balance covers anything, so this is what keeps a
// bot off the coins of the others and of the user. Gives "" or what went beyond.
std::string own_funds_problem(const exchange_sim::Simulator& sim, const BotPlan& plan);

// --- findings ------------------------------------------------------------------------------

// What the checks found. Each finding belongs to a check:
//   a       a held position without exactly one standing take-profit for it
//   a-partial  the same, where the position comes only from partly filled entry orders
//   b       a bot's booked profit differs from its fills
//   b-partial  the same, for a bot some of whose entry orders the soak filled in part
//   b-third-fee  the booked profit equals the fills but for the fees paid in a third coin (BNB),
//           which the booking left out
//   c       an open order that no bot knows, or two alike where one belongs
//   own-funds  a long sold (or offered) more base than its entries bought, or a short spent (or
//           offered) more quote than its entries brought
//   cancel-other  a bot tried to cancel an order of another bot or of the user
//   cancel-unowned  an order ended cancelled, and neither its owner nor the soak cancelled it
//   stuck   a round that can go nowhere (flat with nothing open) for a bound of steps, or a bot
//           that does not stop after Stop once its take-profit has filled
//   ended   a worker that ended by itself while trading
//   hang    a worker that neither sleeps nor ends within a generous real-time bound
//   target  fewer rounds booked than asked for within the run's bounds
class Findings {
  public:
    // The same key found again counts once more instead of repeating its text.
    void add(const std::string& check, const std::string& key, const std::string& text);
    int count(const std::string& check) const;
    int total() const;
    std::set<std::string> checks() const;
    std::string report() const;

  private:
    struct Item {
        std::string check;
        std::string text;
        int times = 1;
    };
    std::vector<Item> items_;
    std::map<std::string, std::size_t> index_;
};

// Fails the running test for every finding of a check that is not known to fail. When only
// known-failing checks found something, the test is skipped, naming them and the fault behind
// each. TARVEL_SOAK_STRICT=1 fails on every finding.
void judge(const Findings& findings, const std::map<std::string, std::string>& known_failing);

// --- a shared account ----------------------------------------------------------------------

// The user, trading by hand through the simulator's control API on a pair that bots share:
// limit orders on either side around the price (some exactly alike a bot's open order), market
// orders, partial and whole fills and cancels of the user's own orders, none with a client order
// id of ours.
class HandTrader {
  public:
    HandTrader(exchange_sim::Account account, exchange_sim::Market market);
    // One hand trade; `bots_open` are the bots' open orders on the pair, to copy now and then.
    void act(exchange_sim::Simulator& sim, std::mt19937_64& rng,
             const std::vector<exchange_sim::OrderInfo>& bots_open);
    const exchange_sim::Account& account() const { return account_; }
    const std::string& symbol() const { return market_.symbol; }
    // The user's orders that the user cancelled.
    const std::set<std::string>& cancelled() const { return cancelled_; }
    int placed() const { return placed_; }
    int copies() const { return copies_; }
    int fills() const { return fills_; }
    int cancels() const { return static_cast<int>(cancelled_.size()); }

  private:
    exchange_sim::Account account_;
    exchange_sim::Market market_;
    std::set<std::string> cancelled_;
    int placed_ = 0;
    int copies_ = 0;
    int fills_ = 0;
};

// Who cancelled what on the shared accounts. The simulator does not say who cancelled an order,
// and the bots of one account reach it with the same key: a bot's own word is its "Try cancel
// ... #id" line, which it writes before every cancel it sends, and the soak knows the cancels it
// made itself (the user's, and a bot's take-profit cancelled from outside).
class CancelWitness {
  public:
    // Takes the order ids of the "Try cancel" lines among a bot's log lines.
    void read_lines(const std::string& prefix, const std::vector<std::string>& lines);
    void by_hand(const std::string& api_key, const std::string& order_id);
    bool tried(const std::string& prefix, const std::string& order_id) const;
    bool cancelled_by_hand(const std::string& api_key, const std::string& order_id) const;
    // Every order id a bot tried to cancel, with the line that says so.
    const std::map<std::string, std::string>& tries(const std::string& prefix) const;

  private:
    std::map<std::string, std::map<std::string, std::string>> tries_;
    std::set<std::string> by_hand_;
};

// Who owns an order of a shared account: a bot's prefix, "user" for an order placed by hand,
// or "" for an order of nobody the soak knows.
std::string owner_of(const exchange_sim::OrderInfo& order, const std::vector<BotPlan>& plans);

// On every shared account: a bot tried to cancel only its own orders, and every order that ended
// cancelled was cancelled by its owner (or by the soak from outside). `excused` lets an order
// whose cancel cannot be witnessed (the line lost with a killed process) pass; it gives the
// reason, or "".
void check_cancels(const exchange_sim::Simulator& sim, const std::vector<BotPlan>& plans,
                   const CancelWitness& witness, Findings& findings,
                   const std::function<std::string(const exchange_sim::OrderInfo&)>& excused = {});

// --- figures -------------------------------------------------------------------------------

struct Figures {
    std::string soak;
    std::uint64_t seed = 0;
    int bots = 0;
    int rounds_target = 0;
    int rounds = 0;    // rounds begun, reloads included
    int bookings = 0;  // take-profits booked
    int fills = 0;
    int partial_fills = 0;
    int outside_cancels = 0;
    int kills = 0;
    // The user's hand trading on shared accounts: orders placed (copies of a bot's among them),
    // fills and cancels.
    int hand_orders = 0;
    int hand_copies = 0;
    int hand_fills = 0;
    int hand_cancels = 0;
    int requests = 0;
    std::map<std::string, int> faults;
    double fake_seconds = 0.0;
    double wall_seconds = 0.0;
    int mismatches = 0;
    int audits = 0;  // bots audited against the exchange at the end
    std::string text() const;
};

// --- the market ----------------------------------------------------------------------------

// A seeded random walk of the markets the bots trade, kept within 15 % of where it began.
class PriceWalk {
  public:
    // `scale`: the market's moves against the others' (a fee coin that drifts slowly).
    void add(const exchange_sim::Config& config, exchange_sim::Exchange exchange,
             const std::string& symbol, double scale = 1.0);
    // One step of every market: a relative move of at most `fraction`, rounded to the tick;
    // `coins` keeps every price set, by "BASE/QUOTE".
    void step(exchange_sim::Simulator& sim, std::mt19937_64& rng, double fraction = 0.003,
              CoinPrices* coins = nullptr);

  private:
    struct Walk {
        exchange_sim::Exchange exchange;
        std::string symbol;
        std::string base;
        std::string quote;
        double scale = 1.0;
        double tick = 0.01;
        int decimals = 2;
        double start = 0.0;
        double price = 0.0;
    };
    std::vector<Walk> walks_;
};

// Faults that follow the traffic: for every request the simulator saw since the last look, with
// the given chance, one fault is queued for a later request to the same endpoint. Which faults an
// endpoint can get:
//   every request   429 rate limited, 5xx
//   reads           a slow answer dropped, a dropped connection, and now and then a time-out
//                   past the client's own limit
//   cancels         carried out with the answer dropped or sent too late for the client
//   storm           also 418 banned, rejected credentials, clock skew, an unknown exchange
//                   error, and time-outs and dropped connections on every endpoint
// An order placement is never carried out behind a lost answer unless `placement_lost` is set.
class FaultFeed {
  public:
    FaultFeed(double rate, bool storm, bool placement_lost, int client_timeout_ms);
    void feed(exchange_sim::Simulator& sim, std::mt19937_64& rng);
    const std::map<std::string, int>& injected() const { return injected_; }
    int requests() const { return requests_; }

  private:
    exchange_sim::Fault pick(const std::string& endpoint, bool rate_limit, std::mt19937_64& rng,
                             std::string* label) const;

    double rate_;
    bool storm_;
    bool placement_lost_;
    int client_timeout_ms_;
    std::map<std::string, int> seen_;
    std::map<std::string, int> injected_;
    // Per endpoint: the faulted requests still queued, whether 429s are among them, and the
    // fake time before which no new 429 is queued.
    struct Queued {
        int pending = 0;
        bool limited = false;
        std::int64_t quiet_until_ms = 0;
    };
    std::map<std::string, Queued> queued_;
    int requests_ = 0;
};

// The adapters and the logger print a console line for every order; a soak sends standard
// output nowhere while it runs (TARVEL_SOAK_VERBOSE=1 keeps it).
class QuietStdout {
  public:
    QuietStdout();
    ~QuietStdout();
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

  private:
    int saved_ = -1;
};

// The last lines of a bot's short log, for failure texts.
std::string log_tail(const Bot& bot, std::size_t lines = 10);

// --- the in-process soak -------------------------------------------------------------------

struct SoakOptions {
    std::string name = "market";
    std::uint64_t seed = 1;
    int bots = 8;
    // Take-profits booked in total before the market stops.
    int rounds = 8;
    // Share of requests that meet a fault.
    double fault_rate = 0.05;
    bool storm = false;
    bool placement_lost = false;
    // Chances per price move: a partial fill of an open order of a bot, an outside cancel of a
    // bot's take-profit order.
    double partial_fills = 0.05;
    double outside_cancels = 0.01;
    bool fees = true;
    std::string fee_asset;
    // Bots two by two on shared accounts (plan_shared_bot), beside the user's hand trading on
    // their pair: every check then takes each bot's own orders, by client order id.
    bool shared = false;
    // Chance of one hand trade by the user per price move on each shared account.
    double user_rate = 0.3;
    // Round steps a bot may spend holding a position without a take-profit on the exchange, or
    // flat with nothing open, before it counts as wedged: far more than moving a take-profit or
    // getting an order through a run of faults takes.
    int wedge_steps = 60;
    // A net for a run that stops making progress in real time; the market's bound is in fake time.
    double wall_limit_s = 480.0;
    // The accounts' WebSocket streams on (the program's default), the user streams cut now and
    // then and a push lost at `push_loss` per tick while the faults are on. The process needs a
    // QCoreApplication then.
    bool streams = false;
    double push_loss = 0.02;

    // TARVEL_SOAK_SEED, _ROUNDS, _BOTS, _FAULT_RATE, _PARTIAL_FILLS, _OUTSIDE_CANCELS,
    // _PLACEMENT_LOST, _USER_RATE, _FEE_ASSET, _WALL_LIMIT and _STREAMS over these values.
    SoakOptions with_env() const;
};

// N bots on their own accounts (or two by two on shared ones, with the user trading beside them)
// against the simulator in this process, each on its own worker thread, with a manual fake
// clock: the driver moves the market, trades by hand and queues faults while every bot sleeps,
// then wakes the bot whose pause ends first.
//
// A run: trade until the rounds asked for are booked; stop the market and let every bot settle;
// check that each held position has its one take-profit (a) and that every open order is known
// and single (c); ask every bot to stop after its round and fill the standing take-profits until
// all have stopped; then check each bot's booked profit against its fills (b) and that nothing
// is left open (c). All along, no bot puts at stake more than its own orders gave it
// (own-funds); at the end, on shared accounts, no bot tried to cancel what is not its own
// (cancel-other) and nothing was cancelled but by its owner (cancel-unowned).
class InProcessSoak {
  public:
    explicit InProcessSoak(SoakOptions options);
    ~InProcessSoak();
    InProcessSoak(const InProcessSoak&) = delete;
    InProcessSoak& operator=(const InProcessSoak&) = delete;

    void run();
    const Findings& findings() const { return findings_; }
    const Figures& figures() const { return figures_; }

  private:
    struct Lot {
        BotPlan plan;
        std::shared_ptr<Exchange> adapter;
        std::shared_ptr<Bot> bot;
        std::thread worker;
        std::atomic<bool> done{false};
        std::size_t logs_seen = 0;
        int booked = 0;
        int last_round = 0;
        int last_step = 0;
        long steps = 0;
        // The step count at which the bot was first seen holding a position without a
        // take-profit, or flat with nothing open; -1 while it is not.
        long bare_since = -1;
        long bare_part_since = -1;
        long idle_since = -1;
        int partial_entry_fills = 0;
        // Where the bot was when its orders were last looked at.
        long looked_steps = -1;
        std::size_t looked_logs = 0;
        long looks = 0;
        bool ended_seen = false;
        bool finished = false;  // stopped after its last round ended, within the drain's bound
    };

    // What a bot's round holds, as its rows and the simulator's open orders show it.
    struct Holding {
        bool rows = false;     // rows whose orders have filled
        bool partial = false;  // open entry orders filled in part
        // Too little to sell: below the market's minimum amount or cost, so that no take-profit
        // can be placed for it.
        bool dust = false;
    };
    Holding holding(const Lot& lot, const GridModel& grid,
                    const std::vector<exchange_sim::OrderInfo>& open, double held) const;

    int live() const;
    bool all_asleep();
    bool tick();
    void observe();
    void check_open_orders_now(std::size_t index);
    void move_market();
    bool settle(int steps);
    bool check_take_profits(bool report);
    bool check_known_orders(bool report);
    void drain();
    void check_own_funds(std::size_t index, const std::string& at);
    void check_profits();
    // (b) too: a bot that has stopped after its last round passes the audit against the exchange:
    // its rounds and ledger agree with the simulator's own record of its fills.
    void check_audit();
    void check_limits();
    void check_nothing_left_open();
    void stop_workers();
    void check_cancel_witness();
    std::vector<BotPlan> plans() const;
    double fake_seconds() const;

    SoakOptions options_;
    testing::TempDir dir_;
    std::string db_path_;
    std::unique_ptr<testing::ScopedCwd> cwd_;
    std::shared_ptr<FakeClock> clock_;
    std::unique_ptr<ScopedClock> scoped_clock_;
    std::unique_ptr<Settings> settings_;
    exchange_sim::Config config_;
    std::unique_ptr<exchange_sim::Simulator> sim_;
    std::vector<std::unique_ptr<Lot>> lots_;
    std::mt19937_64 rng_;
    PriceWalk walk_;
    CoinPrices coins_;
    // The user on each shared account, and who cancelled what there.
    std::vector<std::unique_ptr<HandTrader>> traders_;
    CancelWitness witness_;
    FaultFeed faults_;
    Findings findings_;
    Figures figures_;
    bool market_on_ = true;
    bool faults_on_ = true;
    // Fake time of the next cut of the user streams.
    double next_stream_cut_s_ = 300.0;
    bool draining_ = false;
    bool hung_ = false;
    std::int64_t start_ms_ = 0;
    std::int64_t next_move_ms_ = 0;
    std::chrono::steady_clock::time_point began_;
};

// The client's request time-out in the soaks: far above what a loopback request takes even under
// the sanitizers, so that only the faults' time-outs pass it.
constexpr int kClientTimeoutMs = 1000;

}  // namespace tarvel::soak
