#pragma once

// The soaks' shared parts: bots laid out over both exchanges of the simulator, each on an
// account of its own; a price walk that crosses their ladders; exchange faults that follow the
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
//   TARVEL_SOAK_FAULT_RATE       share of requests that meet a fault (0.05; storm 0.10)
//   TARVEL_SOAK_PARTIAL_FILLS    chance of a partial fill per price move (0.05)
//   TARVEL_SOAK_OUTSIDE_CANCELS  chance of a take-profit cancelled outside per price move (0.01)
//   TARVEL_SOAK_PLACEMENT_LOST=1 also placements carried out whose answer is lost
//   TARVEL_SOAK_KILLS            kills of the kill -9 soak (5)
//   TARVEL_SOAK_MOVE_WHILE_DOWN=1  the kill -9 soak moves prices while no process runs
//   TARVEL_SOAK_WALL_LIMIT       seconds of real time after which a run gives up (480)
//   TARVEL_SOAK_STRICT=1         checks marked as known to fail fail the test too
//   TARVEL_SOAK_LOG_DIR          keeps every bot's full log there
//   TARVEL_SOAK_VERBOSE=1        keeps the console lines of the adapters and the log

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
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
// on. The soaks give every bot a pair of its own on its account, so that the account's orders
// on the pair are exactly the bot's.
struct BotPlan {
    exchange_sim::Exchange exchange = exchange_sim::Exchange::kBinance;
    std::string base = "BTC";
    std::string quote = "USDT";
    bool is_long = true;
    exchange_sim::Account account;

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

// --- what the simulator's fills say --------------------------------------------------------

// Sums over all the orders of a bot's account on its pair. Once every round of the bot has
// ended (its last take-profit filled, or it stopped flat), these fills are exactly the fills of
// its completed rounds and `expected` is what it must have booked: for long, quote received
// minus quote paid minus fees charged in the quote asset; for short, base bought back minus base
// sold minus fees charged in the base asset.
struct FillSums {
    int orders = 0;
    int fills = 0;       // orders with anything executed
    int exit_fills = 0;  // exit-side orders with anything executed: the take-profits
    double expected = 0.0;
    double fees = 0.0;  // fees charged in the profit currency
    // Orders cancelled after a part of them had filled, and the base amount that filled.
    int cut_short = 0;
    double cut_short_base = 0.0;
    // What is still open.
    int open = 0;
    std::string text() const;
};
FillSums sum_fills(const exchange_sim::Simulator& sim, const BotPlan& plan);
// The base amount the orders of the bot created since `since_ms` have put into its position
// (entry fills less exit fills).
double held_since(const exchange_sim::Simulator& sim, const BotPlan& plan, std::int64_t since_ms);
// A short list of the account's orders on the pair, newest last, for failure texts.
std::string orders_text(const exchange_sim::Simulator& sim, const BotPlan& plan, bool open_only,
                        std::size_t last = 8);

// A booked profit and the fills' figure agree to a few units of the last decimal the exchanges
// write (8 places), far below one amount step of the markets used.
constexpr double kProfitTolerance = 5e-8;

// --- findings ------------------------------------------------------------------------------

// What the checks found. Each finding belongs to a check:
//   a       a held position without exactly one standing take-profit for it
//   a-partial  the same, where the position comes only from partly filled entry orders
//   b       a bot's booked profit differs from its fills
//   b-partial  the same, for a bot some of whose entry orders the soak filled in part
//   c       an open order that no bot knows, or two alike where one belongs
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
    int requests = 0;
    std::map<std::string, int> faults;
    double fake_seconds = 0.0;
    double wall_seconds = 0.0;
    int mismatches = 0;
    std::string text() const;
};

// --- the market ----------------------------------------------------------------------------

// A seeded random walk of the markets the bots trade, kept within 15 % of where it began.
class PriceWalk {
  public:
    void add(const exchange_sim::Config& config, exchange_sim::Exchange exchange,
             const std::string& symbol);
    // One step of every market: a relative move of at most `fraction`, rounded to the tick.
    void step(exchange_sim::Simulator& sim, std::mt19937_64& rng, double fraction = 0.003);

  private:
    struct Walk {
        exchange_sim::Exchange exchange;
        std::string symbol;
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
    // Round steps a bot may spend holding a position without a take-profit on the exchange, or
    // flat with nothing open, before it counts as wedged: far more than moving a take-profit or
    // getting an order through a run of faults takes.
    int wedge_steps = 60;
    // A net for a run that stops making progress in real time; the market's bound is in fake time.
    double wall_limit_s = 480.0;

    // TARVEL_SOAK_SEED, _ROUNDS, _BOTS, _FAULT_RATE, _PARTIAL_FILLS, _OUTSIDE_CANCELS,
    // _PLACEMENT_LOST and _WALL_LIMIT over these values.
    SoakOptions with_env() const;
};

// N bots on their own accounts against the simulator in this process, each on its own worker
// thread, with a manual fake clock: the driver moves the market and queues faults while every
// bot sleeps, then wakes the bot whose pause ends first.
//
// A run: trade until the rounds asked for are booked; stop the market and let every bot settle;
// check that each held position has its one take-profit (a) and that every open order is known
// and single (c); ask every bot to stop after its round and fill the standing take-profits until
// all have stopped; then check each bot's booked profit against its fills (b) and that nothing
// is left open (c).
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
    void check_profits();
    void check_limits();
    void check_nothing_left_open();
    void stop_workers();
    double fake_seconds() const;

    SoakOptions options_;
    testing::TempDir dir_;
    std::unique_ptr<testing::ScopedCwd> cwd_;
    std::shared_ptr<FakeClock> clock_;
    std::unique_ptr<ScopedClock> scoped_clock_;
    std::unique_ptr<Settings> settings_;
    exchange_sim::Config config_;
    std::unique_ptr<exchange_sim::Simulator> sim_;
    std::vector<std::unique_ptr<Lot>> lots_;
    std::mt19937_64 rng_;
    PriceWalk walk_;
    FaultFeed faults_;
    Findings findings_;
    Figures figures_;
    bool market_on_ = true;
    bool faults_on_ = true;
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
