// The backtest window without an exchange: Binance's kline files imported into candles.db from
// the window, the market's rules kept there, and the replay and the sweep run on them alone.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "app/backtest/backtest_dialog.h"
#include "app/backtest/sweep_view.h"
#include "app/charts/charts.h"
#include "backtest/candle_store.h"
#include "support/temp_dir.h"

namespace tarvel {
namespace backtest_dialog_test {

constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kDay = 86'400'000;
constexpr std::int64_t kJan15 = 1'736'899'200'000;  // 2025-01-15 00:00 UTC

// A day of minute candles swinging 3 % around 1000, in the columns of Binance's kline files (its
// times in milliseconds, which the import tells from the newer files' microseconds row by row).
std::string day_csv() {
    std::string rows;
    double last = 1000.0;
    for (int i = 0; i < 1440; ++i) {
        const double next = std::round(1000.0 * (1.0 + 0.03 * std::sin(2 * M_PI * (i + 1) / 120)));
        const std::int64_t t = kJan15 + i * kMinute;
        rows += std::to_string(t) + "," + std::to_string(last) + "," +
                std::to_string(std::max(last, next) + 1) + "," +
                std::to_string(std::min(last, next) - 1) + "," + std::to_string(next) + ",1," +
                std::to_string(t + kMinute - 1) + ",1000,1,0,0,0\n";
        last = next;
    }
    return rows;
}

SettingsInput worked_settings() {
    SettingsInput s;
    s.first_step = 1;
    s.order_step = 2;
    s.step_plus = 1;
    s.martingale = 50;
    s.order_size = 10;
    s.profit = 1;
    s.reload = 0.5;
    s.open_orders = 2;
    s.interval = 2;
    s.limit_in_percent = false;
    s.balance_limit = 1000;
    s.base = "BTC";
    s.stake = "USDT";
    return s;
}

class OfflineBacktest : public ::testing::Test {
  protected:
    void write(const std::string& name, const std::string& text) {
        std::ofstream(dir.path() / name, std::ios::binary) << text;
    }
    // The dialog's threads come back; bounded in real time, never a fixed sleep.
    static bool wait(BacktestDialog& dialog) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (dialog.running() && std::chrono::steady_clock::now() < until) {
            QApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        QApplication::processEvents();
        return !dialog.running();
    }
    bool day_held() {
        backtest::CandleStore store(dir.path() / backtest::CandleStore::kFileName);
        return store.missing("binance", "BTC/USDT", "1m", kJan15, kJan15 + kDay).empty();
    }

    testing::TempDir dir;
    testing::ScopedCwd cwd{dir.path()};
};

TEST_F(OfflineBacktest, AKlineFileImportedFromTheWindowRunsWithoutTheExchange) {
    BacktestDialog dialog(nullptr, "binance", "BTC/USDT", worked_settings());
    // Nothing held and nothing to ask: the window says what to do.
    dialog.run();
    ASSERT_TRUE(wait(dialog));
    EXPECT_TRUE(dialog.status->text().startsWith("candles.db lacks the candles from "))
        << dialog.status->text().toStdString();
    EXPECT_TRUE(dialog.status->text().contains("Import kline files"));

    write("BTCUSDT-1m-2025-01-15.csv", day_csv());
    dialog.import_files({dir.path() / "BTCUSDT-1m-2025-01-15.csv"});
    ASSERT_TRUE(wait(dialog));
    EXPECT_EQ(dialog.status->text(),
              "Imported 1440 candles of BTC/USDT from 2025-01-15 00:00 UTC to 2025-01-16 00:00 "
              "UTC into candles.db: the range is set to their days");
    EXPECT_EQ(dialog.from_edit->date(), QDate(2025, 1, 15));
    EXPECT_EQ(dialog.to_edit->date(), QDate(2025, 1, 15));
    EXPECT_TRUE(day_held());

    // The candles are there, the market's rules are not: refused, saying which.
    dialog.run();
    ASSERT_TRUE(wait(dialog));
    EXPECT_TRUE(dialog.status->text().startsWith(
        "The market's rules of BTC/USDT (price tick, amount step, minimum order) are not known "
        "without the exchange"))
        << dialog.status->text().toStdString();

    // Rules kept from an earlier connection: the replay runs on the file's day alone.
    backtest::CandleStore(dir.path() / backtest::CandleStore::kFileName)
        .store_rules("binance", "BTC/USDT", {1, 0.001, 0.001, 10});
    dialog.run();
    ASSERT_TRUE(wait(dialog));
    ASSERT_TRUE(dialog.status->text().startsWith("Done in")) << dialog.status->text().toStdString();
    EXPECT_TRUE(dialog.summary->text().contains("1440"));
    EXPECT_GT(dialog.chart->candle_count(), 0);
    EXPECT_GT(dialog.chart->fill_count(), 0);

    // And a sweep over it.
    dialog.tabs->setCurrentIndex(BacktestDialog::kSweepTab);
    dialog.run_sweep();
    ASSERT_TRUE(wait(dialog));
    EXPECT_TRUE(dialog.status->text().startsWith("Done: 25 variants"))
        << dialog.status->text().toStdString();
    EXPECT_EQ(dialog.sweep->heat_map->columns(), 5);
    // Without a page to change there is no form to put a variant on.
    EXPECT_TRUE(dialog.sweep->btn_use->isHidden());

    // Profits below the fees of a round trip: no variant runs, and the window says why once.
    auto& panel = *dialog.sweep;
    panel.y_key->setCurrentIndex(0);  // no second setting
    panel.x_from->setValue(0.05);
    panel.x_to->setValue(0.15);
    panel.x_step->setValue(0.05);
    dialog.run_sweep();
    ASSERT_TRUE(wait(dialog));
    EXPECT_TRUE(dialog.status->text().startsWith(
        "None of the 3 variants could run. The settings cannot be traded: "))
        << dialog.status->text().toStdString();
    ASSERT_EQ(panel.heat_map->columns(), 3);
    EXPECT_EQ(panel.heat_map->cell_text(1, 0), "–");
    EXPECT_FALSE(panel.btn_use->isEnabled());
}

// A truncated file, a file of another pair, an empty one and one that is not there are refused,
// naming the file and what is wrong, and nothing of them reaches candles.db.
TEST_F(OfflineBacktest, BadKlineFilesAreRefusedAndImportNothing) {
    BacktestDialog dialog(nullptr, "binance", "BTC/USDT", worked_settings());
    std::string truncated = day_csv();
    truncated.resize(truncated.size() - 30);
    write("BTCUSDT-1m-2025-01-15.csv", truncated);
    write("ETHUSDT-1m-2025-01-15.csv", day_csv());
    write("BTCUSDT-1m-2025-01-16.csv", "");
    struct Case {
        std::string file;
        std::string says;
    };
    const Case cases[] = {
        {"BTCUSDT-1m-2025-01-15.csv", "line 1440"},
        {"ETHUSDT-1m-2025-01-15.csv", "holds ETHUSDT candles, not BTC/USDT"},
        {"BTCUSDT-1m-2025-01-16.csv", "holds no candles"},
        {"BTCUSDT-1m-2025-01-17.zip", "no such file"},
    };
    for (const auto& c : cases) {
        dialog.import_files({dir.path() / c.file});
        ASSERT_TRUE(wait(dialog));
        const std::string said = dialog.status->text().toStdString();
        EXPECT_NE(said.find(c.file), std::string::npos) << said;
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        EXPECT_FALSE(day_held()) << c.file;
        EXPECT_TRUE(dialog.btn_import->isEnabled());
    }
}

}  // namespace backtest_dialog_test
}  // namespace tarvel
