#include "backtest/sweep.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <thread>

#include <sqlite3.h>

#include "backtest/results.h"
#include "base/display_number.h"

namespace tarvel::backtest {

namespace {

constexpr std::size_t kMostValues = 1000;
constexpr std::size_t kMostVariants = 100'000;

}  // namespace

bool prepare_parallel_replays() {
    return sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
}

const std::vector<std::string>& sweep_keys() {
    static const std::vector<std::string> keys = {
        "first_step", "order_step", "step_plus",   "order_size", "martingale",
        "profit",     "reload",     "open_orders", "interval",   "balance_limit"};
    return keys;
}

void set_setting(SettingsInput& s, const std::string& key, double value) {
    if (key == "first_step") {
        s.first_step = value;
    } else if (key == "order_step") {
        s.order_step = value;
    } else if (key == "step_plus") {
        s.step_plus = value;
    } else if (key == "order_size") {
        s.order_size = value;
    } else if (key == "martingale") {
        s.martingale = value;
    } else if (key == "profit") {
        s.profit = value;
    } else if (key == "reload") {
        s.reload = value;
    } else if (key == "open_orders") {
        s.open_orders = static_cast<int>(std::lround(value));
    } else if (key == "interval") {
        s.interval = value;
    } else if (key == "balance_limit") {
        s.balance_limit = value;
    } else {
        throw BacktestError("Unknown setting \"" + key + "\"");
    }
}

double setting_value(const SettingsInput& s, const std::string& key) {
    if (key == "first_step") {
        return s.first_step;
    }
    if (key == "order_step") {
        return s.order_step;
    }
    if (key == "step_plus") {
        return s.step_plus;
    }
    if (key == "order_size") {
        return s.order_size;
    }
    if (key == "martingale") {
        return s.martingale;
    }
    if (key == "profit") {
        return s.profit;
    }
    if (key == "reload") {
        return s.reload;
    }
    if (key == "open_orders") {
        return s.open_orders;
    }
    if (key == "interval") {
        return s.interval;
    }
    if (key == "balance_limit") {
        return s.balance_limit;
    }
    throw BacktestError("Unknown setting \"" + key + "\"");
}

SettingField setting_field(const std::string& key) {
    static const std::map<std::string, SettingField> fields = {
        {"first_step", SettingField::FIRST_STEP}, {"order_step", SettingField::ORDER_STEP},
        {"step_plus", SettingField::STEP_PLUS},   {"order_size", SettingField::ORDER_SIZE},
        {"martingale", SettingField::MARTINGALE}, {"profit", SettingField::PROFIT},
        {"reload", SettingField::RELOAD},         {"open_orders", SettingField::OPEN_ORDERS},
        {"interval", SettingField::INTERVAL},     {"balance_limit", SettingField::BALANCE_LIMIT},
    };
    const auto it = fields.find(key);
    if (it == fields.end()) {
        throw BacktestError("Unknown setting \"" + key + "\"");
    }
    return it->second;
}

std::size_t variant_count(const std::vector<SweepAxis>& axes) {
    std::size_t count = 1;
    for (const auto& axis : axes) {
        count *= axis.values().size();
    }
    return count;
}

std::vector<double> SweepAxis::values() const {
    std::vector<double> out;
    const double count = std::floor((to - from) / step + 1e-9);
    for (double i = 0; i <= count && out.size() <= kMostValues; ++i) {
        // Each value from the start, so that steps like 0.1 do not add up their rounding.
        out.push_back(std::round((from + i * step) * 1e10) / 1e10);
    }
    return out;
}

SweepAxis parse_sweep_axis(const std::string& text) {
    const auto eq = text.find('=');
    const auto bad = [&](const std::string& why) {
        return BacktestError("--sweep \"" + text + "\": " + why +
                             " (KEY=FROM:TO:STEP, e.g. profit=0.5:2:0.5)");
    };
    if (eq == std::string::npos) {
        throw bad("no KEY=");
    }
    SweepAxis axis;
    axis.key = text.substr(0, eq);
    const auto& keys = sweep_keys();
    if (std::find(keys.begin(), keys.end(), axis.key) == keys.end()) {
        std::string known;
        for (const auto& k : keys) {
            known += (known.empty() ? "" : ", ") + k;
        }
        throw bad("unknown setting \"" + axis.key + "\"; one of " + known);
    }
    const std::string range = text.substr(eq + 1);
    double parts[3];
    std::size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        const auto colon = i < 2 ? range.find(':', at) : range.size();
        if (colon == std::string::npos) {
            throw bad("expected FROM:TO:STEP");
        }
        const std::string part = range.substr(at, colon - at);
        std::size_t used = 0;
        try {
            parts[i] = std::stod(part, &used);
        } catch (const std::exception&) {
            used = 0;
        }
        if (used == 0 || used != part.size() || !std::isfinite(parts[i])) {
            throw bad("\"" + part + "\" is not a number");
        }
        at = colon + 1;
    }
    axis.from = parts[0];
    axis.to = parts[1];
    axis.step = parts[2];
    if (!(axis.step > 0.0)) {
        throw bad("the step must be above 0");
    }
    if (axis.to < axis.from) {
        throw bad("TO lies below FROM");
    }
    if ((axis.to - axis.from) / axis.step >= static_cast<double>(kMostValues)) {
        throw bad("more than " + std::to_string(kMostValues) + " values");
    }
    return axis;
}

std::vector<SweepVariant> run_sweep(const BacktestRequest& base, const std::vector<SweepAxis>& axes,
                                    unsigned threads,
                                    const std::function<bool(std::size_t, std::size_t)>& progress,
                                    const std::atomic<bool>* cancel) {
    // Every combination, the first axis changing slowest.
    std::vector<SweepVariant> variants(1);
    for (const SweepAxis& axis : axes) {
        std::vector<SweepVariant> next;
        for (const auto& v : variants) {
            for (const double value : axis.values()) {
                SweepVariant more = v;
                more.values[axis.key] = value;
                next.push_back(std::move(more));
                if (next.size() > kMostVariants) {
                    throw BacktestError("The sweep has more than " + std::to_string(kMostVariants) +
                                        " combinations");
                }
            }
        }
        variants = std::move(next);
    }
    if (threads == 0) {
        threads = std::max(1u, std::thread::hardware_concurrency());
    }
    threads = static_cast<unsigned>(std::min<std::size_t>(threads, variants.size()));
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
    std::atomic<bool> stop{false};
    std::mutex progress_mutex;
    const auto stopped = [&] { return stop.load() || (cancel != nullptr && cancel->load()); };
    const auto work = [&] {
        for (;;) {
            const std::size_t i = next.fetch_add(1);
            if (i >= variants.size()) {
                return;
            }
            SweepVariant& v = variants[i];
            if (stopped()) {
                v.error = "Cancelled";
                continue;
            }
            try {
                SettingsInput settings = base.settings;
                for (const auto& [key, value] : v.values) {
                    set_setting(settings, key, value);
                }
                // The candles (months of them) are read where they lie, not copied for each
                // variant.
                v.result = run_backtest(base, settings, [&](double) { return !stopped(); });
                // Hundreds of variants over months keep their figures only.
                v.result.rounds = {};
                v.result.fills = {};
                v.result.equity = {};
                if (v.result.cancelled) {
                    v.error = "Cancelled";
                    continue;
                }
            } catch (const std::exception& e) {
                v.error = e.what();
            }
            const std::size_t finished = done.fetch_add(1) + 1;
            if (progress) {
                std::lock_guard lock(progress_mutex);
                if (!progress(finished, variants.size())) {
                    stop = true;
                }
            }
        }
    };
    // Each replay has its own clock, exchange and bot; they meet only in the process's database
    // connection, which they use little.
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) {
        pool.emplace_back(work);
    }
    work();
    for (auto& t : pool) {
        t.join();
    }
    return variants;
}

std::string sweep_table(const std::vector<SweepVariant>& variants, std::size_t top) {
    std::vector<const SweepVariant*> ran;
    std::size_t refused = 0;
    for (const auto& v : variants) {
        if (v.error.empty()) {
            ran.push_back(&v);
        } else {
            ++refused;
        }
    }
    const auto line = [](const SweepVariant& v) {
        std::string settings;
        for (const auto& [key, value] : v.values) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%s=%g", key.c_str(), value);
            settings += (settings.empty() ? "" : " ") + std::string(buf);
        }
        const auto& r = v.result;
        char buf[256];
        std::snprintf(buf, sizeof buf, "%-40s %8d %14s %9s %14s %9s\n", settings.c_str(),
                      r.rounds_completed, display_fixed(r.profit, 6).c_str(),
                      (display_fixed(r.profit_percent, 2) + "%").c_str(),
                      display_fixed(r.max_drawdown, 6).c_str(),
                      (display_fixed(r.max_drawdown_percent, 2) + "%").c_str());
        return std::string(buf);
    };
    char header[256];
    std::snprintf(header, sizeof header, "%-40s %8s %14s %9s %14s %9s\n", "Settings", "Rounds",
                  "Profit", "", "Unreal. loss", "");
    std::string out;
    for (const bool by_profit : {true, false}) {
        auto ranked = ran;
        std::stable_sort(ranked.begin(), ranked.end(), [&](const auto* a, const auto* b) {
            return by_profit ? a->result.profit > b->result.profit
                             : a->result.max_drawdown < b->result.max_drawdown;
        });
        out += by_profit ? "By profit\n" : "\nBy largest unrealised loss\n";
        out += header;
        for (std::size_t i = 0; i < ranked.size() && i < top; ++i) {
            out += line(*ranked[i]);
        }
    }
    if (refused > 0) {
        out += "\n" + std::to_string(refused) + " of " + std::to_string(variants.size()) +
               " combinations could not run:\n";
        std::size_t shown = 0;
        for (const auto& v : variants) {
            if (!v.error.empty() && shown++ < 5) {
                std::string settings;
                for (const auto& [key, value] : v.values) {
                    settings += key + "=" + display_fixed(value, 6) + " ";
                }
                out += "  " + settings + ": " + v.error.substr(0, v.error.find('\n', 40)) + "\n";
            }
        }
    }
    return out;
}

}  // namespace tarvel::backtest
