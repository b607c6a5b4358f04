#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "backtest/replay.h"

namespace tarvel::backtest {

// Call once at the start of a program that runs replays on several threads, before anything
// opens a database: SQLite then keeps no process-wide count of its memory, whose lock every
// allocation of every replay's database would otherwise queue for. False when SQLite had
// started already (the replays still run, only less in parallel).
bool prepare_parallel_replays();

// One setting stepped over a range: from, from + step, ... up to `to` (inclusive, within a
// rounding of the step).
struct SweepAxis {
    std::string key;  // a setting's name, as in a settings file ("profit", "open_orders" ...)
    double from = 0.0;
    double to = 0.0;
    double step = 0.0;

    std::vector<double> values() const;
};

// "profit=0.5:2:0.5"; raises BacktestError naming what is wrong (an unknown setting, a step
// that is not above 0, a range that runs backwards, more than 1000 values).
SweepAxis parse_sweep_axis(const std::string& text);
// The setting's names the sweep knows.
const std::vector<std::string>& sweep_keys();
// Sets one setting by its name.
void set_setting(SettingsInput& settings, const std::string& key, double value);
// One setting by its name.
double setting_value(const SettingsInput& settings, const std::string& key);
// The form's field a setting's name stands for.
SettingField setting_field(const std::string& key);
// The number of combinations of the axes' values (1 for no axis).
std::size_t variant_count(const std::vector<SweepAxis>& axes);

struct SweepVariant {
    std::map<std::string, double> values;  // the swept settings' values of this variant
    BacktestResult result;                 // its figures, without rounds, fills and curve
    std::string error;                     // why it could not run (settings refused ...)
};

// Every combination of the axes' values, each a backtest of its own over the same candles, on
// `threads` threads at once (0: one per core). The variants come back in the order of the
// combinations. progress(done, total) after each; return false to stop. `cancel`, when given,
// stops as well once set, the replays under way included, within a moment (a window's Cancel).
// Variants a stop left unfinished say "Cancelled" in their error.
std::vector<SweepVariant> run_sweep(
    const BacktestRequest& base, const std::vector<SweepAxis>& axes, unsigned threads = 0,
    const std::function<bool(std::size_t, std::size_t)>& progress = {},
    const std::atomic<bool>* cancel = nullptr);

// The variants ranked, best first, by profit and by the largest unrealised loss (smallest
// first), as a text table of at most `top` lines each.
std::string sweep_table(const std::vector<SweepVariant>& variants, std::size_t top = 20);

}  // namespace tarvel::backtest
