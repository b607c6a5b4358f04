// The backtest window's sweep: one or two settings over ranges of values, every variant replayed
// over the candles of candles.db on all cores, its profits as a heat map and ranked, and a
// chosen variant's values put back onto the bot's form.
#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <cmath>
#include <filesystem>
#include <vector>

#include "app/backtest/backtest_dialog.h"
#include "app/backtest/sweep_view.h"
#include "app/figures.h"
#include "backtest/candle_store.h"
#include "backtest/replay.h"
#include "bot_page_fixture.h"
#include "ui_bot_page.h"

namespace tarvel {
namespace {

using testing::BotPageTest;

constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kDay = 86'400'000;

// The day before the fixture's now (2025-06-15 15:06 UTC): minute candles swinging 3 % around
// 1000 every two hours, so that the worked grid completes rounds whose number and profit depend
// on its settings.
std::vector<backtest::Candle> day_of_swings(std::int64_t day_ms) {
    std::vector<backtest::Candle> out;
    double last = 1000.0;
    for (int i = 0; i < 1440; ++i) {
        const double next = std::round(1000.0 * (1.0 + 0.03 * std::sin(2 * M_PI * (i + 1) / 120)));
        backtest::Candle c;
        c.open_ms = day_ms + i * kMinute;
        c.open = last;
        c.close = next;
        c.high = std::max(last, next) + 1;
        c.low = std::min(last, next) - 1;
        c.volume = 1;
        out.push_back(c);
        last = next;
    }
    return out;
}

class SweepDialog : public BotPageTest {
  protected:
    void SetUp() override {
        BotPageTest::SetUp();
        day_ms = clock->now_ms() / kDay * kDay - kDay;
        backtest::CandleStore store(dir.path() / backtest::CandleStore::kFileName);
        store.store("binance", "BTC/USDT", "1m", day_of_swings(day_ms), day_ms, day_ms + kDay);
    }

    // The page's Backtest button, its first run (over the last 30 days, which the store and the
    // simulator lack) over, and the dialog's range the seeded day.
    BacktestDialog& open_dialog(BotPage& page) {
        page.btn_backtest->click();
        EXPECT_TRUE(page.backtest_dialog);
        auto& dialog = *page.backtest_dialog;
        EXPECT_TRUE(drive([&] { return !dialog.running(); }, std::chrono::seconds(60)));
        const QDate day = QDateTime::fromMSecsSinceEpoch(day_ms, Qt::UTC).date();
        dialog.from_edit->setDate(day);
        dialog.to_edit->setDate(day);
        dialog.tabs->setCurrentIndex(BacktestDialog::kSweepTab);
        return dialog;
    }

    static void pick(QComboBox* box, const char* key) {
        box->setCurrentIndex(box->findData(QString::fromLatin1(key)));
    }

    std::int64_t day_ms = 0;
};

// Profit across, open orders up: six variants, each cell the variant's own replay, written and
// coloured as the app writes profits; ranked by profit and by the unrealised loss; the chosen
// cell's values go onto the form.
TEST_F(SweepDialog, TwoSettingsMakeAHeatMapOfTheirVariantsAndOneGoesBackOntoTheForm) {
    auto bot = make_bot();
    auto& page = open_page(bot);
    ASSERT_TRUE(settle(page));
    page.show();
    auto& dialog = open_dialog(page);
    auto& panel = *dialog.sweep;
    EXPECT_EQ(dialog.btn_run->text(), "Run the sweep");

    pick(panel.x_key, "profit");
    panel.x_from->setValue(0.5);
    panel.x_to->setValue(1.5);
    panel.x_step->setValue(0.5);
    pick(panel.y_key, "open_orders");
    panel.y_from->setValue(1);
    panel.y_to->setValue(2);
    panel.y_step->setValue(1);
    EXPECT_TRUE(panel.count_line->text().startsWith("6 variants"))
        << panel.count_line->text().toStdString();
    dialog.btn_run->click();
    ASSERT_TRUE(dialog.running());
    ASSERT_TRUE(drive([&] { return !dialog.running(); }, std::chrono::seconds(120)));
    ASSERT_TRUE(dialog.status->text().startsWith("Done: 6 variants"))
        << dialog.status->text().toStdString();

    const auto& map = *panel.heat_map;
    ASSERT_EQ(map.columns(), 3);
    ASSERT_EQ(map.rows(), 2);
    ASSERT_EQ(panel.variants().size(), 6u);
    // Each cell stands for its values, and writes its own replay's profit.
    const SettingsInput form = dialog.settings();
    int gains = 0;
    for (int c = 0; c < 3; ++c) {
        for (int r = 0; r < 2; ++r) {
            const auto& v = panel.variants()[static_cast<std::size_t>(map.variant_at(c, r))];
            ASSERT_TRUE(v.error.empty()) << v.error;
            EXPECT_DOUBLE_EQ(v.values.at("profit"), 0.5 + 0.5 * c);
            EXPECT_DOUBLE_EQ(v.values.at("open_orders"), 1 + r);
            EXPECT_EQ(map.cell_text(c, r), figure_text(v.result.profit, 2));
            if (v.result.profit > 0.005) {
                ++gains;
                const QColor fill = map.cell_color(c, r);
                EXPECT_GT(fill.green(), fill.red()) << c << "," << r;
            }
        }
    }
    EXPECT_GT(gains, 0);
    // One cell replayed alone gives the same figures: the sweep's variants are plain backtests.
    {
        const auto& v = panel.variants()[static_cast<std::size_t>(map.variant_at(2, 1))];
        backtest::BacktestRequest alone;
        alone.exchange = "binance";
        alone.pair = "BTC/USDT";
        alone.settings = form;
        alone.settings.profit = 1.5;
        alone.settings.open_orders = 2;
        alone.candles = day_of_swings(day_ms);
        alone.rules = {1, 0.001, 0.001, 10};
        alone.fees = backtest::default_fees("binance");
        alone.balance = form.balance.value_or(0.0);
        const auto result = backtest::run_backtest(alone);
        EXPECT_EQ(result.rounds_completed, v.result.rounds_completed);
        EXPECT_DOUBLE_EQ(result.profit, v.result.profit);
    }

    // Ranked by profit, best first and selected; by the unrealised loss, smallest first.
    auto& table = *panel.ranked;
    ASSERT_EQ(table.rowCount(), 6);
    const int profit_col = 4;  // #, the two settings, rounds, profit
    EXPECT_EQ(table.horizontalHeaderItem(profit_col)->text(), "Profit, USDT");
    for (int row = 1; row < 6; ++row) {
        EXPECT_GE(table.item(row - 1, profit_col)->data(Qt::UserRole).toDouble(),
                  table.item(row, profit_col)->data(Qt::UserRole).toDouble());
    }
    EXPECT_EQ(map.selected(), table.item(0, 0)->data(Qt::UserRole).toInt());
    panel.rank_by->setCurrentIndex(1);
    for (int row = 1; row < 6; ++row) {
        EXPECT_LE(table.item(row - 1, profit_col + 2)->data(Qt::UserRole).toDouble(),
                  table.item(row, profit_col + 2)->data(Qt::UserRole).toDouble());
    }

    // A click on the cell of profit 0.5 and one open order, then "Use these settings".
    const QRect cell = map.cell_rect(0, 0);
    QTest::mouseClick(panel.heat_map, Qt::LeftButton, {}, cell.center());
    EXPECT_EQ(map.selected(), map.variant_at(0, 0));
    EXPECT_EQ(table.item(table.currentRow(), 0)->data(Qt::UserRole).toInt(), map.variant_at(0, 0));
    ASSERT_TRUE(panel.btn_use->isVisible());
    ASSERT_TRUE(panel.btn_use->isEnabled());
    panel.btn_use->click();
    EXPECT_DOUBLE_EQ(page.ui->profit_doubleSpinBox->value(), 0.5);
    EXPECT_EQ(page.ui->open_orders_spinBox->value(), 1);
    EXPECT_DOUBLE_EQ(page.ui->orders_step_doubleSpinBox->value(), 2.0);  // not swept: kept
    EXPECT_DOUBLE_EQ(dialog.settings().profit, 0.5);
    EXPECT_EQ(dialog.settings().open_orders, 1);
    EXPECT_TRUE(dialog.status->text().contains("Profit, % 0.5 and Open orders 1 now"))
        << dialog.status->text().toStdString();
}

// The ranges start around the form's values; a range that runs backwards, a step of 0, the same
// setting twice and too many variants are refused, saying so, before anything runs. One setting
// alone makes a single row.
TEST_F(SweepDialog, RangesStartAroundTheFormAndBadOnesAreRefused) {
    auto bot = make_bot();
    auto& page = open_page(bot);
    ASSERT_TRUE(settle(page));
    auto& dialog = open_dialog(page);
    auto& panel = *dialog.sweep;
    // The worked example: profit 1 %, order step 2 %.
    EXPECT_DOUBLE_EQ(panel.x_from->value(), 0.6);
    EXPECT_DOUBLE_EQ(panel.x_to->value(), 1.4);
    EXPECT_DOUBLE_EQ(panel.x_step->value(), 0.2);
    EXPECT_DOUBLE_EQ(panel.y_from->value(), 1.0);
    EXPECT_DOUBLE_EQ(panel.y_to->value(), 3.0);
    EXPECT_DOUBLE_EQ(panel.y_step->value(), 0.5);
    EXPECT_TRUE(panel.count_line->text().startsWith("25 variants"))
        << panel.count_line->text().toStdString();
    EXPECT_EQ(panel.x_key->currentText(), "Profit, %");
    EXPECT_EQ(panel.y_key->currentText(), "Order step, %");

    struct Case {
        std::function<void()> make;
        QString says;
    };
    const std::vector<Case> cases = {
        {[&] { panel.x_to->setValue(0.4); }, "Profit, %: the range runs backwards"},
        {[&] { panel.y_step->setValue(0); }, "Order step, %: the step must be above 0"},
        {[&] { pick(panel.y_key, "profit"); }, "Pick two different settings"},
        {[&] { panel.x_step->setValue(0.01); }, "405 variants are too many: at most 400"},
        {[&] {
             pick(panel.y_key, "martingale");
             panel.y_from->setValue(1);
             panel.y_to->setValue(90);
             panel.y_step->setValue(1);
         },
         "450 variants are too many: at most 400"},
    };
    for (const auto& c : cases) {
        pick(panel.y_key, "order_step");
        panel.set_form(dialog.settings());
        ASSERT_TRUE(panel.problem().isEmpty()) << panel.problem().toStdString();
        c.make();
        EXPECT_TRUE(panel.problem().startsWith(c.says)) << panel.problem().toStdString();
        EXPECT_EQ(panel.count_line->text(), panel.problem());
        EXPECT_FALSE(dialog.btn_run->isEnabled());
        dialog.run_sweep();
        EXPECT_FALSE(dialog.running());
        EXPECT_EQ(dialog.status->text(), panel.problem());
    }

    // Reload alone: one row of cells.
    pick(panel.x_key, "reload");
    pick(panel.y_key, "");
    EXPECT_FALSE(panel.y_from->isEnabled());
    panel.x_from->setValue(0.5);
    panel.x_to->setValue(1.5);
    panel.x_step->setValue(0.5);
    ASSERT_TRUE(panel.problem().isEmpty()) << panel.problem().toStdString();
    dialog.run_sweep();
    ASSERT_TRUE(drive([&] { return !dialog.running(); }, std::chrono::seconds(120)));
    ASSERT_TRUE(dialog.status->text().startsWith("Done: 3 variants"))
        << dialog.status->text().toStdString();
    EXPECT_EQ(panel.heat_map->columns(), 3);
    EXPECT_EQ(panel.heat_map->rows(), 1);
    EXPECT_EQ(panel.ranked->columnCount(), 7);  // #, reload, rounds, profit and loss with percents
}

// Cancel during a sweep stops it, the replays under way included: the window says how many ran,
// and the cells of the others say they did not.
TEST_F(SweepDialog, CancelStopsTheSweep) {
    auto bot = make_bot();
    auto& page = open_page(bot);
    ASSERT_TRUE(settle(page));
    auto& dialog = open_dialog(page);
    auto& panel = *dialog.sweep;
    pick(panel.x_key, "profit");
    panel.x_from->setValue(0.5);
    panel.x_to->setValue(2.45);
    panel.x_step->setValue(0.05);  // 40 values
    pick(panel.y_key, "open_orders");
    panel.y_from->setValue(1);
    panel.y_to->setValue(10);
    panel.y_step->setValue(1);  // 10 values
    ASSERT_TRUE(panel.problem().isEmpty()) << panel.problem().toStdString();
    dialog.run_sweep();
    ASSERT_TRUE(drive([&] { return dialog.status->text().contains("variants done"); },
                      std::chrono::seconds(120)));
    dialog.btn_cancel->click();
    ASSERT_TRUE(drive([&] { return !dialog.running(); }, std::chrono::seconds(60)));
    EXPECT_TRUE(dialog.status->text().startsWith("Cancelled: "))
        << dialog.status->text().toStdString();
    EXPECT_FALSE(dialog.status->text().contains("400 of 400"))
        << dialog.status->text().toStdString();
    int not_run = 0;
    for (int c = 0; c < panel.heat_map->columns(); ++c) {
        for (int r = 0; r < panel.heat_map->rows(); ++r) {
            not_run += panel.heat_map->cell_text(c, r) == "–" ? 1 : 0;
        }
    }
    EXPECT_GT(not_run, 0);
    EXPECT_TRUE(panel.refused_line->text().contains("did not run. Cancelled"))
        << panel.refused_line->text().toStdString();
    EXPECT_TRUE(dialog.btn_run->isEnabled());
}

}  // namespace
}  // namespace tarvel
