// The bot page's live side against the simulator: the status line and the buttons, the
// "Live trade" tab following a worker through a round, the commands of the drop-down reaching
// the worker, and the "Logs" tab.
#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStringList>
#include <QTabWidget>
#include <QTableWidget>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "app/backtest/backtest_dialog.h"
#include "app/bot_button/bot_button.h"
#include "app/bot_page/leftover_orders.h"
#include "app/bot_page/more_sub_menu.h"
#include "app/history/history_controller.h"
#include "app/history/history_tab.h"
#include "base/clock.h"
#include "bot_page_fixture.h"

namespace tarvel {
namespace {

using testing::BotPageTest;

QStringList column(QTableWidget* table, int c) {
    QStringList out;
    for (int r = 0; r < table->rowCount(); ++r) {
        out << table->item(r, c)->text();
    }
    return out;
}

std::string stored_state(std::int64_t id) {
    return BotPageTest::from_file(
        [id] { return std::string(to_name(BotModel::get(id)->state.load())); });
}

int count_lines(const Bot& bot, const std::string& line) {
    const auto logs = bot.logs_from(0);
    return static_cast<int>(std::count(logs.begin(), logs.end(), line));
}

class LivePage : public BotPageTest {
  protected:
    bool open_at(const std::string& side, const std::string& price,
                 const std::string& quantity) const {
        for (const auto& o : sim->orders(api_key, "BTCUSDT", true)) {
            if (o.side == side && o.price == price && o.quantity == quantity) {
                return true;
            }
        }
        return false;
    }
    int open_orders() const {
        return static_cast<int>(sim->orders(api_key, "BTCUSDT", true).size());
    }
    void set_price(const std::string& price) {
        sim->set_price(exchange_sim::Exchange::kBinance, "BTCUSDT", price);
    }

    // Start pressed on a stopped bot's page, up to the first take-profit of the worked round:
    // rows 1 and 2 open, then row 1 filled and its take-profit sell of 0.101 at 1000 placed.
    // The page ticks meanwhile, as its timer would.
    bool start_and_reach_take_profit(BotPage& page, const Bot& bot) {
        page.updater();
        page.ui->btn_start->click();
        if (!drive([&] {
                page.updater();
                return page.ui->bot_info->text() == "In work " && open_at("BUY", "990", "0.101") &&
                       open_at("BUY", "961", "0.151");
            })) {
            return false;
        }
        set_price("990");
        return drive([&] {
            page.updater();
            const auto g = bot.grid_snapshot();
            return g && g->take_profit_order.is_object() && open_at("SELL", "1000", "0.101") &&
                   open_at("BUY", "923", "0.226");
        });
    }

  public:
    // Starts each bot from a page of its own until it works, then lets every thread that waits
    // on the clock fall asleep: while the clock is held, the workers stay alive and act on
    // nothing, so a test can set their states as it likes and see what a page makes of them.
    void start_and_hold(const std::vector<std::shared_ptr<Bot>>& held) {
        for (const auto& b : held) {
            auto& p = open_page(b);
            ASSERT_TRUE(settle(p));
            p.ui->btn_start->click();
            ASSERT_TRUE(drive([&] {
                p.updater();
                const auto g = b->grid_snapshot();
                return p.ui->bot_info->text() == "In work " && g && !g->rows.empty();
            }));
        }
        // The refresher of the one working adapter, and each worker.
        ASSERT_TRUE(clock->wait_for_sleepers(1 + static_cast<int>(held.size())));
    }

    // Waits for the page's work on other threads without moving the clock.
    bool settle_held(BotPage& page) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (page.pending_work() > 0 && std::chrono::steady_clock::now() < until) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        QCoreApplication::processEvents();
        return page.pending_work() == 0;
    }
};

// --- state, buttons and drop-down ------------------------------------------------------------

TEST_F(LivePage, AStoppedBotOpensOnTestTradeAndAWorkingOneOnLiveTrade) {
    const std::vector<std::pair<State, int>> cases = {
        {State::STOPPED, 1}, {State::RUNNING, 0}, {State::STOPPING, 0}};
    for (const auto& [state, tab] : cases) {
        SCOPED_TRACE(std::string(to_name(state)));
        auto bot = make_bot();
        bot->state = state;  // as its worker has it; no worker runs here
        auto& page = open_page(bot);
        ASSERT_TRUE(settle(page));
        EXPECT_EQ(page.ui->tabWidget->currentIndex(), tab);
        EXPECT_EQ(page.current_tab_index(), tab);
        pages.clear();
        bot->state = State::STOPPED;
    }
}

TEST_F(LivePage, TheStatusLineTheButtonsAndTheDropDownFollowTheState) {
    struct Case {
        State state;
        const char* info;
        bool start, stop;
        // Sell all and stop (long, short), forced stop, reset profit, delete.
        bool extra_long, extra_short, forced, reset, del;
    };
    const std::vector<Case> cases = {
        {State::STOPPED, "Stopped ", true, false, false, false, false, true, true},
        {State::RUNNING, "In work ", false, true, true, false, true, true, false},
        // The round runs to its end first: no Start meanwhile.
        {State::STOPPING, "Stopping... ", false, false, true, false, true, true, false},
        // The sell-all exit may take several steps: the page says so until it is done.
        {State::EXTRA_STOP, "Selling…", false, false, false, false, false, true, false},
        {State::FORCED_STOP, "", false, false, false, false, false, true, false},
        {State::RELOAD_CONFIG, "", false, false, false, false, false, true, false},
    };
    auto long_bot = make_bot(Strategies::LONG);
    auto short_bot = make_bot(Strategies::SHORT);
    // Each state as its live worker holds it: a state without a worker reads as stopped.
    start_and_hold({long_bot, short_bot});
    pages.clear();
    for (const auto& bot : {long_bot, short_bot}) {
        const bool is_long = bot == long_bot;
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(to_name(c.state)) + (is_long ? " long" : " short"));
            bot->state = c.state;
            auto& page = open_page(bot);
            ASSERT_TRUE(settle_held(page));
            page.updater();
            auto& ui = *page.ui;
            EXPECT_EQ(ui.bot_info->text(), c.info);
            EXPECT_EQ(ui.btn_start->isEnabled(), c.start);
            EXPECT_EQ(ui.btn_stop->isEnabled(), c.stop);

            auto& menu = *page.status_box;
            EXPECT_FALSE(menu.isVisible());
            page.show();
            ui.btn_more->click();
            EXPECT_TRUE(menu.isVisible());
            EXPECT_EQ(menu.pos(), QPoint(page.width() - 130, 50));
            EXPECT_EQ(menu.btn_extra_stop->isEnabled(), is_long ? c.extra_long : c.extra_short);
            EXPECT_EQ(menu.btn_forced_stop->isEnabled(), c.forced);
            EXPECT_EQ(menu.btn_reset->isEnabled(), c.reset);
            EXPECT_EQ(menu.btn_delete->isEnabled(), c.del);
            ui.btn_more->click();
            EXPECT_FALSE(menu.isVisible());
            pages.clear();
        }
        bot->state = State::RUNNING;
    }

    // One page follows the changes its ticks see.
    auto& page = open_page(long_bot);
    ASSERT_TRUE(settle_held(page));
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("tick ") + std::string(to_name(c.state)));
        const QString before = page.ui->bot_info->text();
        long_bot->state = c.state;
        page.updater();
        EXPECT_EQ(page.ui->bot_info->text(), *c.info ? QString(c.info) : before);
        EXPECT_EQ(page.ui->btn_start->isEnabled(), c.start);
        EXPECT_EQ(page.ui->btn_stop->isEnabled(), c.stop);
    }
    long_bot->state = State::RUNNING;
}

TEST_F(LivePage, ACommandHidesTheDropDownAndDeleteIsForAStoppedBotOnly) {
    auto bot = make_bot(Strategies::SHORT);
    auto& page = open_page(bot);
    ASSERT_TRUE(settle(page));
    page.show();
    QSignalSpy deleted(&page, &BotPage::delete_);
    page.ui->btn_more->click();
    ASSERT_TRUE(page.status_box->isVisible());
    page.status_box->btn_delete->click();
    EXPECT_FALSE(page.status_box->isVisible());
    ASSERT_EQ(deleted.count(), 1);
    EXPECT_EQ(deleted.at(0).at(0).toLongLong(), bot->id);

    // Commands that do not fit the state change nothing and ask nothing, even when asked for
    // directly: a running short bot, then the same worker read as stopped.
    start_and_hold({bot});
    asked.clear();
    page.sub_menu_clicked("delete");
    page.sub_menu_clicked("extra_stop");  // a short bot
    EXPECT_EQ(deleted.count(), 1);
    EXPECT_EQ(bot->state.load(), State::RUNNING);
    bot->state = State::STOPPED;
    page.sub_menu_clicked("forced_stop");
    page.sub_menu_clicked("extra_stop");
    EXPECT_EQ(bot->state.load(), State::STOPPED);
    EXPECT_TRUE(asked.empty());
    bot->state = State::RUNNING;
}

// --- a round on the Live trade tab -----------------------------------------------------------

TEST_F(LivePage, TheLiveTabFollowsTheWorkerThroughARoundAndEmptiesWhenItEnds) {
    auto bot = make_bot();
    auto& page = open_page(bot);
    ASSERT_TRUE(settle(page));
    auto& ui = *page.ui;
    QSignalSpy reloaded(&page, &BotPage::reload);
    ASSERT_EQ(page.current_tab_index(), 1);

    ui.btn_start->click();
    EXPECT_EQ(ui.bot_info->text(), "Starting... ");
    EXPECT_FALSE(ui.btn_start->isEnabled());
    EXPECT_FALSE(ui.btn_save->isEnabled());
    EXPECT_EQ(ui.tabWidget->currentIndex(), 0);
    EXPECT_EQ(page.current_tab_index(), 0);
    // The list is sorted again once the short wait has passed.
    ASSERT_TRUE(drive([&] { return reloaded.count() == 1; }));

    ASSERT_TRUE(drive([&] {
        page.updater();
        return ui.bot_info->text() == "In work " && ui.current_grid_table->rowCount() == 4 &&
               column(ui.current_grid_table, 7) == QStringList{"open", "open", "-", "-"};
    }));
    EXPECT_TRUE(ui.btn_stop->isEnabled());
    EXPECT_FALSE(ui.btn_start->isEnabled());
    // Prices at the tick, amounts at the lot step, USDT in cents, shares with two digits.
    EXPECT_EQ(column(ui.current_grid_table, 0), (QStringList{"990", "961", "923", "877"}));
    EXPECT_EQ(column(ui.current_grid_table, 1), (QStringList{"1.00%", "3.90%", "7.70%", "12.30%"}));
    EXPECT_EQ(column(ui.current_grid_table, 2), (QStringList{"0.101", "0.151", "0.226", "0.339"}));
    EXPECT_EQ(column(ui.current_grid_table, 4),
              (QStringList{"10.00%", "24.51%", "45.37%", "75.10%"}));
    // The money column: cents in every row, right-aligned, so that the points line up.
    EXPECT_EQ(column(ui.current_grid_table, 3),
              (QStringList{"99.99", "145.11", "208.60", "297.30"}));
    for (int r = 0; r < ui.current_grid_table->rowCount(); ++r) {
        for (const int c : {0, 3, 6}) {
            EXPECT_EQ(ui.current_grid_table->item(r, c)->textAlignment(),
                      int(Qt::AlignRight | Qt::AlignVCenter))
                << r << " " << c;
        }
        EXPECT_EQ(ui.current_grid_table->item(r, 7)->textAlignment(), int(Qt::AlignCenter));
    }
    EXPECT_EQ(ui.start_price_label->text(), "1,000");
    EXPECT_EQ(ui.balance_limit_value_label->text(), "1,000.00");
    EXPECT_EQ(ui.take_profit_price_text_label->text(), "Reload price");
    EXPECT_EQ(ui.take_profit_price_label->text(), "1,005");
    EXPECT_EQ(ui.in_orders_base_currency_value->text(), "0.000");
    EXPECT_EQ(ui.in_orders_stake_currency_value->text(), "0.00");
    EXPECT_EQ(ui.current_price_label->text(), "1,000");
    const auto adapter = bot->exchange();
    // The page reads the account off the window's thread, and the worker's own reads may renew
    // the adapter's balances meanwhile: the page catches up with them.
    EXPECT_TRUE(drive([&] {
        page.updater();
        return ui.aviable_base_currency_value->text() == shown(adapter->get_balance("BTC"), 3) &&
               ui.aviable_stake_currency_value->text() == shown(adapter->get_balance("USDT"), 2);
    }));
    EXPECT_EQ(ui.profit_value_label->text(), "0.00");
    EXPECT_EQ(ui.last_profit_value_label->text(), "0.00");
    // Nothing made yet: neither green nor red.
    EXPECT_EQ(ui.profit_value_label->styleSheet(), "");

    // While the bot runs with a grid, a number limit starts from the grid's limit.
    ui.type_limits_comboBox->setCurrentIndex(0);
    EXPECT_DOUBLE_EQ(ui.balance_limit_doubleSpinBox->value(), 1000.0);
    ui.type_limits_comboBox->setCurrentIndex(1);

    // Row 1 fills: the take-profit stands for it, and the next row's order is placed.
    set_price("990");
    ASSERT_TRUE(drive([&] {
        page.updater();
        return column(ui.current_grid_table, 7) == QStringList{"filled", "open", "open", "-"} &&
               ui.take_profit_price_text_label->text() == "Profit price";
    }));
    EXPECT_EQ(ui.take_profit_price_label->text(), "1,000");
    EXPECT_EQ(ui.in_orders_base_currency_value->text(), "0.101");
    EXPECT_EQ(ui.in_orders_stake_currency_value->text(), "101.00");
    EXPECT_EQ(ui.current_price_label->text(), "990");

    // Stop: the bot finishes its round, which the take-profit ends.
    ui.btn_stop->click();
    EXPECT_EQ(ui.bot_info->text(), "Stopping... ");
    EXPECT_EQ(bot->state.load(), State::STOPPING);
    EXPECT_EQ(stored_state(bot->id), "STOPPING");
    page.updater();
    EXPECT_FALSE(ui.btn_start->isEnabled());  // the round runs to its end first
    EXPECT_FALSE(ui.btn_stop->isEnabled());
    set_price("1000");
    ASSERT_TRUE(drive([&] { return bot->state == State::STOPPED && !bot->grid(); }));
    page.updater();
    EXPECT_EQ(ui.bot_info->text(), "Stopped ");
    EXPECT_EQ(ui.current_grid_table->rowCount(), 0);
    EXPECT_EQ(ui.start_price_label->text(), "-");
    EXPECT_EQ(ui.balance_limit_value_label->text(), "-");
    EXPECT_EQ(ui.in_orders_base_currency_value->text(), "0.000");
    EXPECT_EQ(ui.in_orders_stake_currency_value->text(), "0.00");
    EXPECT_EQ(ui.take_profit_price_text_label->text(), "");
    EXPECT_EQ(ui.take_profit_price_label->text(), "");
    EXPECT_GT(bot->profit.load(), 0.0);
    EXPECT_EQ(ui.profit_value_label->text(), shown(bot->profit.load(), 2));
    EXPECT_EQ(ui.last_profit_value_label->text(), shown(bot->last_profit.load(), 2));
    // A gain reads green.
    EXPECT_EQ(ui.profit_value_label->styleSheet(), "color: #1fd27c;");
    EXPECT_EQ(ui.last_profit_value_label->styleSheet(), "color: #1fd27c;");
    EXPECT_TRUE(ui.btn_start->isEnabled());
}

// The History tab reads the booked round from the file, shows its fills, writes the rounds as
// CSV where the user says and checks them against the simulator's own fills.
TEST_F(LivePage, TheHistoryTabShowsExportsAndAuditsTheBookedRound) {
    auto bot = make_bot();
    auto& page = open_page(bot);
    ASSERT_TRUE(settle(page));
    page.show();
    ASSERT_TRUE(start_and_reach_take_profit(page, *bot));
    page.ui->btn_stop->click();
    set_price("1000");
    ASSERT_TRUE(drive([&] { return bot->state == State::STOPPED && !bot->grid(); }));
    ASSERT_GT(bot->profit.load(), 0.0);

    ASSERT_NE(page.history_tab, nullptr);
    auto& tab = *page.history_tab;
    page.ui->tabWidget->setCurrentIndex(BotPage::kHistoryTab);
    ASSERT_TRUE(drive([&] {
        page.updater();
        return page.history->pending() == 0 && tab.rounds_table->rowCount() == 1;
    }));
    EXPECT_EQ(tab.rounds_table->item(0, 0)->text(), "1");
    EXPECT_EQ(tab.rounds_table->item(0, 10)->text(), shown(bot->profit.load(), 2));
    EXPECT_EQ(tab.rounds_table->item(0, 12)->text(), "take-profit");

    tab.rounds_table->selectRow(0);
    ASSERT_TRUE(
        drive([&] { return page.history->pending() == 0 && tab.fills_table->rowCount() > 0; }));
    EXPECT_EQ(tab.fills_title->text(), "Fills of round 1");
    EXPECT_EQ(tab.fills_table->rowCount(), 2);  // row 1's buy and the take-profit's sell

    const auto csv = dir.path() / "rounds.csv";
    HistoryController::set_path_chooser(
        [&](const QString&) { return QString::fromStdString(csv.string()); });
    tab.btn_export_rounds->click();
    ASSERT_TRUE(drive([&] { return page.history->pending() == 0 && tab.btn_audit->isEnabled(); }));
    HistoryController::set_path_chooser({});
    EXPECT_EQ(tab.audit_line->text().toStdString(), "1 round(s) written to " + csv.string());
    std::ifstream in(csv);
    std::string header;
    std::getline(in, header);
    EXPECT_EQ(header.rfind("bot_id,", 0), 0u) << header;

    tab.btn_audit->click();
    EXPECT_FALSE(tab.btn_audit->isEnabled());
    ASSERT_TRUE(drive([&] { return page.history->pending() == 0 && tab.btn_audit->isEnabled(); }));
    EXPECT_TRUE(tab.audit_line->text().startsWith("matches the exchange"))
        << tab.audit_line->text().toStdString();
}

// The Backtest button replays the form's settings over the exchange's candles on a thread of its
// own and says what came of it; an empty range is refused before anything runs.
TEST_F(LivePage, TheBacktestButtonReplaysTheSettingsAndShowsTheResult) {
    auto bot = make_bot();
    auto& page = open_page(bot);
    ASSERT_TRUE(settle(page));
    page.show();
    // The simulator's prices move for a while, so that its candles hold a few rounds.
    for (const char* price : {"990", "1000", "985", "1002", "990", "1001"}) {
        set_price(price);
        clock->advance(120);
    }
    page.btn_backtest->click();
    ASSERT_TRUE(page.backtest_dialog);
    auto& dialog = *page.backtest_dialog;
    EXPECT_EQ(dialog.to_edit->date(),
              QDateTime::fromMSecsSinceEpoch(clock::utc_ms(), Qt::UTC).date());
    dialog.run();  // already running: a second press changes nothing
    ASSERT_TRUE(drive([&] { return !dialog.running(); }, std::chrono::seconds(60)));
    // The simulator keeps prices from its start only: a month back it has no candles, which the
    // dialog says with the range; a range it holds runs to the result.
    EXPECT_TRUE(dialog.status->text().startsWith("Done in") ||
                dialog.status->text().startsWith("A gap in the candles: none from 2025-05-1"))
        << dialog.status->text().toStdString();
    if (dialog.status->text().startsWith("Done in")) {
        EXPECT_TRUE(dialog.summary->text().contains("Rounds completed"));
        EXPECT_GT(dialog.chart->candle_count(), 0);
    }

    dialog.from_edit->setDate(dialog.to_edit->date().addDays(1));
    dialog.run();
    EXPECT_FALSE(dialog.running());
    EXPECT_EQ(dialog.status->text(),
              "The range is empty: its first day lies after its last or in the future");
}

// A grid without a balance limit (as an old record may hold) has nothing to measure its rows
// against: the used balance reads "-" in every row.
TEST_F(LivePage, AGridWithoutABalanceLimitShowsNoUsedShare) {
    auto bot = make_bot();
    auto& page = open_page(bot);
    ASSERT_TRUE(settle(page));
    BotSettingsModel s;
    page._fill_settings(s);
    auto grid = bot->get_playground_grid(s, 100000, 1000);
    ASSERT_TRUE(grid);
    ASSERT_EQ(grid->rows.size(), 4u);
    grid->balance_limit = 0.0;
    bot->set_grid(grid);
    page.ui->tabWidget->setCurrentIndex(0);
    page.updater();
    auto& ui = *page.ui;
    ASSERT_EQ(ui.current_grid_table->rowCount(), 4);
    EXPECT_EQ(column(ui.current_grid_table, 4), (QStringList{"-", "-", "-", "-"}));
    EXPECT_EQ(column(ui.current_grid_table, 1), (QStringList{"1.00%", "3.90%", "7.70%", "12.30%"}));
    EXPECT_EQ(ui.balance_limit_value_label->text(), "0.00");
    bot->set_grid(nullptr);
}

TEST_F(LivePage, StartStoresTheFormsSettingsWithoutSaveAndTheWorkerUsesThem) {
    auto bot = make_bot();
    auto& page = open_page(bot);
    ASSERT_TRUE(settle(page));
    page.ui->open_orders_spinBox->setValue(3);
    page.ui->profit_doubleSpinBox->setValue(1.5);
    ASSERT_TRUE(page.ui->btn_save->isEnabled());
    page.ui->btn_start->click();
    EXPECT_FALSE(page.ui->btn_save->isEnabled());
    const auto stored = from_file([&] { return BotModel::get(bot->id)->settings(); });
    EXPECT_EQ(stored->open_orders.load(), 3);
    EXPECT_DOUBLE_EQ(stored->profit, 1.5);
    // Three entry orders stand at a time now.
    EXPECT_TRUE(drive([&] {
        return open_at("BUY", "990", "0.101") && open_at("BUY", "961", "0.151") &&
               open_at("BUY", "923", "0.226");
    }));
}

// A stop runs the round to its end: Start stays off meanwhile, and a press that reaches the page
// anyway changes nothing. Once the take-profit fills, the bot reads stopped and may start again.
TEST_F(LivePage, StartIsOffWhileStoppingAndTheRoundRunsToItsEnd) {
    auto bot = make_bot();
    auto& page = open_page(bot);
    ASSERT_TRUE(settle(page));
    ASSERT_TRUE(start_and_reach_take_profit(page, *bot));
    page.ui->btn_stop->click();
    page.updater();
    ASSERT_EQ(bot->state.load(), State::STOPPING);
    EXPECT_FALSE(page.ui->btn_start->isEnabled());
    EXPECT_FALSE(page.ui->btn_stop->isEnabled());

    page.start_bot();
    EXPECT_EQ(page.ui->bot_info->text(), "Stopping... ");
    EXPECT_EQ(bot->state.load(), State::STOPPING);
    EXPECT_EQ(stored_state(bot->id), "STOPPING");

    set_price("1000");
    ASSERT_TRUE(drive([&] {
        page.updater();
        return bot->state == State::STOPPED && !bot->worker_alive() &&
               page.ui->btn_start->isEnabled();
    }));
    EXPECT_EQ(page.ui->bot_info->text(), "Stopped ");
    EXPECT_GT(bot->profit.load(), 0.0);
    EXPECT_EQ(count_lines(*bot, "Start bot... (13/06-13)"), 1);
    EXPECT_EQ(stored_state(bot->id), "STOPPED");
}

TEST_F(LivePage, AForcedStopLeavesTheOrdersAndASellAllClosesThePosition) {
    auto bot = make_bot();
    auto& page = open_page(bot);
    ASSERT_TRUE(settle(page));
    page.show();
    ASSERT_TRUE(start_and_reach_take_profit(page, *bot));
    page.ui->btn_more->click();
    page.status_box->btn_forced_stop->click();
    EXPECT_EQ(bot->state.load(), State::FORCED_STOP);
    EXPECT_EQ(stored_state(bot->id), "RUNNING");  // the page stores nothing; the worker does
    ASSERT_TRUE(drive([&] { return bot->state == State::STOPPED && !bot->grid(); }));
    EXPECT_EQ(count_lines(*bot, "Bot FORCED STOP"), 1);
    EXPECT_EQ(stored_state(bot->id), "STOPPED");
    EXPECT_TRUE(open_at("SELL", "1000", "0.101"));
    EXPECT_EQ(open_orders(), 3);

    // A new start cancels what the forced stop left (its take-profit fills meanwhile, and the
    // next round's limit is again 1000); then sell all from a filled row.
    set_price("1000");
    ASSERT_TRUE(start_and_reach_take_profit(page, *bot));
    const double profit_before = bot->profit.load();
    set_price("995");
    page.ui->btn_more->click();
    page.status_box->btn_extra_stop->click();
    EXPECT_EQ(bot->state.load(), State::EXTRA_STOP);
    ASSERT_TRUE(drive([&] { return bot->state == State::STOPPED && !bot->grid(); }));
    EXPECT_EQ(count_lines(*bot, "Sell all and exit"), 1);
    EXPECT_EQ(count_lines(*bot, "Bot EXTRA STOP"), 1);
    EXPECT_EQ(open_orders(), 0);
    EXPECT_NE(bot->profit.load(), profit_before);
    page.updater();
    EXPECT_EQ(page.ui->bot_info->text(), "Stopped ");
}

// The page's balances follow what moves them: after a sell all the page reads the account at
// once rather than showing the coins sold for the adapter's minute, and figures older than a
// minute say how old they are.
TEST_F(LivePage, BalancesAreReadAfterASellAndSayTheirAgeWhenOld) {
    auto bot = make_bot();
    auto& page = open_page(bot);
    ASSERT_TRUE(settle(page));
    page.show();
    ASSERT_TRUE(start_and_reach_take_profit(page, *bot));
    auto adapter = bot->exchange();
    ASSERT_TRUE(adapter);
    ASSERT_TRUE(adapter->balance_refresh(true));  // the refresher's next reading is a minute off
    page.updater();
    set_price("995");
    page.sub_menu_clicked("extra_stop");
    const auto shown_btc = [&] {
        const auto held = sim->balances(api_key);
        const auto btc = held.find("BTC");
        return btc == held.end() ? std::string() : btc->second.free;
    };
    const auto asked_at = clock::utc_ms();
    const auto page_shows_the_account = [&] {
        return bot->state.load() == State::STOPPED && !bot->grid() &&
               page.ui->aviable_base_currency_value->text().toDouble() ==
                   QString::fromStdString(shown_btc()).toDouble();
    };
    // Well within the adapter's own minute.
    ASSERT_TRUE(drive([&] {
        page.updater();
        return page_shows_the_account() || clock::utc_ms() - asked_at > 30'000;
    }));
    EXPECT_TRUE(page_shows_the_account()) << (clock::utc_ms() - asked_at) << " ms";
    EXPECT_EQ(page.ui->label_8->text(), "Available balance");

    // No reading for three minutes: the account cannot be read meanwhile.
    exchange_sim::Fault refused;
    refused.kind = exchange_sim::FaultKind::kServerError;
    refused.endpoint = "GET /api/v3/account";
    refused.count = 1'000'000;
    sim->inject_fault(refused);
    const auto read_at = adapter->last_balance_refresh();
    clock->advance(185);
    ASSERT_TRUE(drive([&] {
        page.updater();
        return page.ui->label_8->text().startsWith("Available balance · ");
    }));
    EXPECT_EQ(adapter->last_balance_refresh(), read_at);
    EXPECT_EQ(page.ui->label_8->text(), "Available balance · 3 min ago");
}

TEST_F(LivePage, AResetStoresAZeroProfitAndTheNextTickShowsIt) {
    auto bot = make_bot();
    auto& page = open_page(bot);
    ASSERT_TRUE(settle(page));
    // A profit booked the way the worker books it: through a unit of work of its own thread.
    std::thread([&] {
        bot->profit.add(5.0);
        BotModel::update_profit(bot->id, bot->profit.load());
    }).join();
    bot->last_profit = 2.0;
    const auto activity = from_file([&] { return BotModel::get(bot->id)->last_activity.load(); });
    page.ui->tabWidget->setCurrentIndex(0);
    page.updater();
    EXPECT_EQ(page.ui->profit_value_label->text(), "5.00");
    EXPECT_EQ(page.ui->last_profit_value_label->text(), "2.00");
    // The bot's card has highlighted the last profit for a few ticks.
    BotButton card(bot, *store);
    for (int i = 0; i < 4; ++i) {
        card.updater();
    }
    ASSERT_EQ(card.last_profit_counter(), 4);

    clock->advance(60);
    page.show();
    page.ui->btn_more->click();
    page.status_box->btn_reset->click();
    EXPECT_EQ(bot->profit.load(), 0.0);
    EXPECT_EQ(from_file([&] { return BotModel::get(bot->id)->profit.load(); }), 0.0);
    EXPECT_EQ(from_file([&] { return BotModel::get(bot->id)->last_activity.load(); }), activity);
    page.updater();
    EXPECT_EQ(page.ui->profit_value_label->text(), "0.00");
    EXPECT_EQ(page.ui->profit_value_label->styleSheet(), "");  // nothing either way: neutral
    EXPECT_EQ(page.ui->last_profit_value_label->text(), "2.00");
    EXPECT_EQ(page.ui->last_profit_value_label->styleSheet(), "color: #1fd27c;");
    // The card sees the profit change and highlights the unchanged last profit anew.
    card.updater();
    EXPECT_EQ(card.last_profit_counter(), 1);

    // A round that lost reads red, on the page as on the card.
    bot->last_profit = -0.5;
    bot->profit.add(-0.5);
    page.updater();
    EXPECT_EQ(page.ui->profit_value_label->text(), "-0.50");
    EXPECT_EQ(page.ui->profit_value_label->styleSheet(), "color: #d1276b;");
    EXPECT_EQ(page.ui->last_profit_value_label->text(), "-0.50");
    EXPECT_EQ(page.ui->last_profit_value_label->styleSheet(), "color: #d1276b;");
}

// --- questions before commands that cannot be taken back -------------------------------------

bool says_all(const Question& q, const std::vector<const char*>& parts) {
    bool all = true;
    for (const char* part : parts) {
        if (!q.details.contains(QString::fromUtf8(part))) {
            ADD_FAILURE() << "missing: " << part << "\nin: " << q.details.toStdString();
            all = false;
        }
    }
    return all;
}

// Each command asks first, saying what becomes of the position and the open orders in figures
// (the round of the worked example: row 1 bought 0.101 at 990, its take-profit sells at 1000,
// rows 2 and 3 wait at 961 and 923, the price is 990). "No" changes nothing; "yes" does it.
TEST_F(LivePage, EachCommandAsksFirstSayingWhatHappensAndOnlyYesActs) {
    auto bot = make_bot();
    bot->profit = 1.5;
    auto& page = open_page(bot);
    ASSERT_TRUE(settle(page));
    ASSERT_TRUE(start_and_reach_take_profit(page, *bot));
    ASSERT_TRUE(drive([&] {
        page.updater();
        return page.ui->current_price_label->text() == "990";
    }));
    QSignalSpy deleted(&page, &BotPage::delete_);
    const std::vector<const char*> orders = {"buy 0.151 BTC at 961 (145.11 USDT)",
                                             "buy 0.226 BTC at 923 (208.60 USDT)",
                                             "take-profit sell 0.101 BTC at 1,000 (101.00 USDT)"};
    const auto with_orders = [&](std::vector<const char*> parts) {
        parts.insert(parts.end(), orders.begin(), orders.end());
        return parts;
    };
    struct Case {
        const char* command;
        const char* text;
        std::vector<const char*> details;
        std::function<bool()> unchanged;
        // Empty: only "no" is tried.
        std::function<bool()> done;
    };
    const auto running = [&] { return bot->state == State::RUNNING && deleted.count() == 0; };
    const std::vector<Case> cases = {
        {"reset_profit",
         "Reset the profit of BTC / USDT?",
         {"The 1.50 USDT booked so far become 0.00 USDT."},
         [&] { return bot->profit.load() == 1.5 && running(); },
         [&] {
             return bot->profit.load() == 0.0 &&
                    from_file([&] { return BotModel::get(bot->id)->profit.load(); }) == 0.0;
         }},
        {"extra_stop",
         "Sell everything of BTC / USDT and stop?",
         with_orders({"The bot cancels its 3 open orders:",
                      "Then it sells the 0.101 BTC bought so far at the market price: about 99.99 "
                      "USDT at the current price 990, for 99.99 USDT they cost."}),
         running,
         {}},
        {"forced_stop", "Stop BTC / USDT at once?",
         with_orders({"Its 3 open orders stay on the exchange:",
                      "The 0.101 BTC bought so far stay in the account: 99.99 USDT at the current "
                      "price 990.",
                      "A later Start goes on with this round and its orders"}),
         running,
         [&] {
             return bot->state == State::FORCED_STOP &&
                    drive([&] { return bot->state == State::STOPPED && !bot->worker_alive(); });
         }},
        {"delete", "Delete the bot BTC_USDT_LONG_BINANCE?",
         with_orders({"its profit of 0.00 USDT are removed. This cannot be undone.",
                      "Its 3 open orders on the exchange are not cancelled"}),
         [&] { return deleted.count() == 0; },
         [&] { return deleted.count() == 1 && deleted.at(0).at(0).toLongLong() == bot->id; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        for (const bool yes : {false, true}) {
            if (yes && !c.done) {
                continue;
            }
            answer = yes;
            asked.clear();
            page.sub_menu_clicked(QString::fromLatin1(c.command));
            ASSERT_EQ(asked.size(), 1u);
            EXPECT_EQ(asked[0].text, QString::fromUtf8(c.text));
            EXPECT_TRUE(says_all(asked[0], c.details));
            EXPECT_TRUE(yes ? c.done() : c.unchanged());
        }
    }
    EXPECT_EQ(open_orders(), 3);  // a forced stop leaves them
}

// After a forced stop the page lists the bot's own orders that stand, and its button cancels
// those through the bot's adapter, and only those: an order the user placed on the same pair
// stays. A page opened later asks the exchange again and finds nothing left.
TEST_F(LivePage, AForcedStopListsTheBotsOrdersLeftAndCancelsOnlyThose) {
    auto bot = make_bot();
    auto& page = open_page(bot);
    ASSERT_TRUE(settle(page));
    page.show();
    ASSERT_TRUE(start_and_reach_take_profit(page, *bot));
    bot->exchange()->create_order("BTC/USDT", "limit", "buy", 0.02, 900.0);  // the user's own
    ASSERT_EQ(open_orders(), 4);
    auto& panel = *page.leftovers;
    EXPECT_FALSE(panel.isVisible());

    page.sub_menu_clicked("forced_stop");
    ASSERT_TRUE(drive([&] {
        page.updater();
        return bot->state == State::STOPPED && !bot->worker_alive() && panel.isVisible();
    }));
    EXPECT_EQ(panel.title->text(), "3 orders of this bot are still open on the exchange");
    QStringList rows;
    for (int r = 0; r < panel.table->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < panel.table->columnCount(); ++c) {
            cells << panel.table->item(r, c)->text();
        }
        rows << cells.join(" | ");
    }
    rows.sort();
    EXPECT_EQ(rows, (QStringList{"entry buy | 923 | 0.226 BTC | 208.60 USDT",
                                 "entry buy | 961 | 0.151 BTC | 145.11 USDT",
                                 "take-profit sell | 1,000 | 0.101 BTC | 101.00 USDT"}));
    EXPECT_EQ(page.ui->bot_info->text(), "Stopped ");
    EXPECT_TRUE(page.ui->btn_start->isEnabled());

    // The program starts anew: the bot's worker has not run, its ledger is read from the file,
    // and the list is the same.
    pages.clear();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const auto id = bot->id;
    db::UnitOfWork::current()->forget(*bot);  // the file's row is read into a new record
    bots = std::make_unique<Bots>(*store, exchanges);
    bot = bots->get_bot(id);
    ASSERT_TRUE(bot);
    ASSERT_TRUE(bot->ledger().snapshot().empty());
    auto& fresh = open_page(bot);
    fresh.show();
    fresh.ui->tabWidget->setCurrentIndex(0);  // a stopped bot's page opens on Test trade
    auto& listed = *fresh.leftovers;
    ASSERT_TRUE(drive([&] {
        fresh.updater();
        return fresh.pending_work() == 0 && listed.isVisible();
    }));
    EXPECT_EQ(listed.title->text(), "3 orders of this bot are still open on the exchange");

    // The button asks first, naming what goes; No cancels nothing.
    answer = false;
    asked.clear();
    listed.btn_cancel->click();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].text, "Cancel the orders BTC / USDT left standing?");
    EXPECT_TRUE(asked[0].details.contains("take-profit sell 0.101 BTC at 1,000"))
        << asked[0].details.toStdString();
    EXPECT_EQ(fresh.pending_work(), 0);
    EXPECT_EQ(open_orders(), 4);

    answer = true;
    listed.btn_cancel->click();
    EXPECT_FALSE(listed.btn_cancel->isEnabled());
    ASSERT_TRUE(drive([&] { return fresh.pending_work() == 0 && listed.btn_cancel->isHidden(); }));
    EXPECT_EQ(listed.note->text(), "3 orders cancelled.");
    EXPECT_EQ(listed.title->text(), "No order of this bot is left on the exchange.");
    EXPECT_EQ(open_orders(), 1);
    EXPECT_TRUE(open_at("BUY", "900", "0.02"));

    pages.clear();
    auto& again = open_page(bot);
    again.show();
    ASSERT_TRUE(settle(again));
    EXPECT_FALSE(again.leftovers->isVisible());
}

// A bot whose worker has ended reads stopped whatever its state still says: the stop asked for
// is stored as done, the worker's reason stays in red on the page and on the card, and the bot
// can start again or go.
TEST_F(LivePage, ABotWhoseWorkerHasEndedReadsStoppedWithItsReason) {
    struct Case {
        State state;  // as the ended worker left it
        const char* error;
        const char* info;
        const char* stored;
    };
    const std::vector<Case> cases = {
        {State::STOPPING, "", "Stopped ", "STOPPED"},
        {State::FORCED_STOP, "", "Stopped ", "STOPPED"},
        {State::EXTRA_STOP, "Exit with error", "Stopped on an error: see the bot's log", "STOPPED"},
        // A resumed bot whose exchange did not work keeps its stored state, so that a start
        // resumes its round.
        {State::RUNNING, "Exchange API not working",
         "Binance keys missing: enter them on the keys page", "RUNNING"},
        // A wait ends with the worker that waited.
        {State::RUNNING, "Waiting for the exchange until 12:00:00: banned", "Stopped ", "RUNNING"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(to_name(c.state)) + " " + c.error);
        auto bot = make_bot();
        std::thread([&] { BotModel::update_state(bot->id, std::string(to_name(c.state))); }).join();
        bot->state = c.state;
        bot->set_error(c.error);
        auto& page = open_page(bot);
        page.show();
        ASSERT_TRUE(settle(page));
        page.updater();
        EXPECT_EQ(page.ui->bot_info->text(), c.info);
        EXPECT_EQ(page.ui->bot_info->styleSheet(),
                  QString(c.info) == "Stopped " ? QString() : QString("color: #d1276b;"));
        EXPECT_TRUE(page.ui->btn_start->isEnabled());
        EXPECT_FALSE(page.ui->btn_stop->isEnabled());
        page.ui->btn_more->click();
        EXPECT_TRUE(page.status_box->btn_delete->isEnabled());
        EXPECT_FALSE(page.status_box->btn_forced_stop->isEnabled());
        EXPECT_EQ(stored_state(bot->id), c.stored);

        BotButton card(bot, *store);
        card.updater();
        EXPECT_EQ(card.shown_state(), State::STOPPED);
        const QString shown_error = QString(c.info) == "Stopped " ? QString() : QString(c.info);
        EXPECT_EQ(card.error_text(), shown_error);
        auto* line = card.findChild<QLabel*>("label_error");
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(line->isHidden(), shown_error.isEmpty());
        pages.clear();
        bot->state = State::STOPPED;  // no worker is left to end
    }
}

// --- starts that fail ------------------------------------------------------------------------

TEST_F(LivePage, AStartWithoutAWorkingExchangeSaysWhyAndLeavesStartEnabled) {
    auto bot = make_bot(Strategies::LONG, {}, "okx");  // no working credentials for OKX
    auto& page = open_page(bot);
    ASSERT_TRUE(settle(page));
    page.ui->btn_start->click();
    EXPECT_EQ(page.ui->bot_info->text(), "Starting... ");
    EXPECT_FALSE(page.ui->btn_start->isEnabled());
    ASSERT_TRUE(drive([&] {
        page.updater();
        return page.ui->bot_info->text() == "OKX keys missing: enter them on the keys page";
    }));
    EXPECT_TRUE(page.ui->btn_start->isEnabled());
    EXPECT_EQ(bot->state.load(), State::STOPPED);
    // Another press tries again, and again says why.
    page.ui->btn_start->click();
    EXPECT_EQ(page.ui->bot_info->text(), "Starting... ");
    ASSERT_TRUE(drive([&] {
        page.updater();
        return page.ui->bot_info->text() == "OKX keys missing: enter them on the keys page";
    }));
}

// A worker that stops on its own says why in the status line: a grid the settings cannot lay,
// or an error that leaves the round. A forced stop that ends a wait of the worker leaves
// "Stopped ", whatever the worker waited for. Start stays enabled either way.
TEST_F(LivePage, AStartThatEndsOnItsOwnSaysWhyWithStartEnabled) {
    const auto refused = [](exchange_sim::FaultKind kind, const char* endpoint) {
        exchange_sim::Fault f;
        f.kind = kind;
        f.endpoint = endpoint;
        f.retry_after_s = 1;
        f.count = 1'000'000;
        return f;
    };
    struct Case {
        const char* what;
        double limit;  // a number limit in USDT, or 0 for 1 % of the balance (1000 USDT)
        // Refused by the exchange from before the start on.
        std::optional<exchange_sim::Fault> fault;
        // What happens once the page has pressed Start.
        std::function<void(BotPage&, Bot&)> then;
        const char* info;
        const char* line;
        // Settings the page itself refuses: Start stays disabled and the field says why.
        const char* refused = nullptr;
    };
    const std::vector<Case> cases = {
        {"a limit that holds one row",
         15,
         {},
         {},
         "",
         "",
         "The first order of 1.5 USDT is below the market's minimum order of 10 USDT: raise the "
         "order size or the limit"},
        {"a limit below the minimum cost",
         5,
         {},
         {},
         "",
         "",
         "Balance limit 5 USDT is not above the market's minimum order of 10 USDT"},
        {"a forced stop while the open orders cannot be listed", 0,
         refused(exchange_sim::FaultKind::kServerError, "GET /api/v3/openOrders"),
         [&](BotPage& page, Bot& bot) {
             ASSERT_TRUE(drive([&] {
                 page.updater();
                 // The status line says what the worker waits for.
                 return bot.error().rfind("Waiting for the exchange: ", 0) == 0 &&
                        page.ui->bot_info->text() == QString::fromStdString(bot.error());
             }));
             page.sub_menu_clicked("forced_stop");
         },
         "Stopped ", "Bot FORCED STOP"},
        // Row 1 fills; reading it back meets a ban until the retries are spent.
        {"a ban on reading a filled order",
         0,
         {},
         [&](BotPage& page, Bot& bot) {
             ASSERT_TRUE(drive([&] {
                 page.updater();
                 return page.ui->bot_info->text() == "In work " && open_at("BUY", "990", "0.101") &&
                        open_at("BUY", "961", "0.151");
             }));
             sim->inject_fault(refused(exchange_sim::FaultKind::kBanned, "GET /api/v3/order"));
             set_price("990");
             // The worker waits the ban out instead of ending with a position and no exit.
             ASSERT_TRUE(drive([&] {
                 page.updater();
                 return bot.error().rfind("Waiting for the exchange until ", 0) == 0 &&
                        bot.state.load() == State::RUNNING &&
                        page.ui->bot_info->text() == QString::fromStdString(bot.error());
             }));
             page.sub_menu_clicked("forced_stop");
         },
         "Stopped ",
         "Bot FORCED STOP"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto bot = make_bot(Strategies::LONG, [&](BotSettingsModel& s) {
            if (c.limit > 0) {
                s.limit_in_percent = 0;
                s.balance_limit_n = c.limit;
            }
        });
        auto& page = open_page(bot);
        ASSERT_TRUE(settle(page));
        if (c.refused) {
            EXPECT_FALSE(page.ui->btn_start->isEnabled());
            ASSERT_FALSE(page.setting_problems().empty());
            EXPECT_EQ(q(page.setting_problems().front().message), c.refused);
            page.start_bot();  // called past the button, it is refused alike
            EXPECT_EQ(page.ui->bot_info->text(), c.refused);
            EXPECT_FALSE(bot->worker_alive());
            pages.clear();
            continue;
        }
        if (c.fault) {
            sim->inject_fault(*c.fault);
        }
        page.ui->btn_start->click();
        EXPECT_EQ(page.ui->bot_info->text(), "Starting... ");
        if (c.then) {
            c.then(page, *bot);
        }
        ASSERT_TRUE(drive([&] {
            page.updater();
            // The error shows (red) as soon as the worker sets it; the stop follows.
            return count_lines(*bot, "Bot STOPPED") == 1 && page.ui->bot_info->text() == c.info &&
                   page.ui->btn_start->isEnabled();
        })) << page.ui->bot_info->text().toStdString();
        EXPECT_EQ(count_lines(*bot, c.line), 1);
        EXPECT_TRUE(page.ui->btn_start->isEnabled());
        EXPECT_FALSE(page.ui->btn_stop->isEnabled());
        EXPECT_EQ(bot->state.load(), State::STOPPED);
        // Later ticks leave the reason standing.
        page.updater();
        EXPECT_EQ(page.ui->bot_info->text(), c.info);
        sim->clear_faults();
        set_price("1000");
        pages.clear();
    }
}

// --- the Logs tab ----------------------------------------------------------------------------

// The Logs tab's text without the local time that leads each line.
QString log_text(const BotPage& page) {
    static const QRegularExpression time(
        QStringLiteral("^(\\d{4}-\\d{2}-\\d{2} )?\\d{2}:\\d{2}:\\d{2}  "),
        QRegularExpression::MultilineOption);
    return page.ui->logs_text->toPlainText().remove(time);
}

TEST(LogTimes, ALineLeadsWithItsLocalTimeAndWithItsDateOnAnotherDay) {
    const std::int64_t now = 1'750'000'000'000;
    const std::tm t = clock::local_time_at_ms(now - 61'000);
    char today[16];
    std::snprintf(today, sizeof today, "%02d:%02d:%02d  ", t.tm_hour, t.tm_min, t.tm_sec);
    EXPECT_EQ(log_time_text(now - 61'000, now), QString::fromLatin1(today));
    const QString days_ago = log_time_text(now - 3 * 86'400'000, now);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}  $"))
                    .match(days_ago)
                    .hasMatch())
        << days_ago.toStdString();
}

TEST_F(LivePage, TheLogsTabShowsTheShortLogFromItsFirstLineAndAppendsOnlyNewOnes) {
    auto bot = make_bot();
    bot->log_info("first line");
    auto& page = open_page(bot);
    ASSERT_TRUE(settle(page));
    page.ui->tabWidget->setCurrentIndex(2);
    EXPECT_EQ(page.current_tab_index(), 2);
    EXPECT_EQ(log_text(page), "first line");
    page.updater();
    page.updater();
    EXPECT_EQ(log_text(page), "first line");
    bot->log_info("second line");
    bot->log_info("a line for the file only", false);
    bot->log_info("third line");
    page.updater();
    EXPECT_EQ(log_text(page), "first line\nsecond line\nthird line");
    // Lines added while another tab is shown arrive when the Logs tab is back.
    page.ui->tabWidget->setCurrentIndex(1);
    bot->log_info("fourth line");
    page.updater();
    EXPECT_EQ(log_text(page), "first line\nsecond line\nthird line");
    page.ui->tabWidget->setCurrentIndex(2);
    page.updater();
    EXPECT_EQ(log_text(page), "first line\nsecond line\nthird line\nfourth line");
}

// A bot that has run long keeps only its last short-log lines: the tab shows those, and a page
// whose index the bot's dropped lines overtook while another tab was shown goes on from the
// oldest line still kept, showing each line once and never more lines than the bot keeps.
TEST_F(LivePage, TheLogsTabOfALongRunningBotShowsTheLinesItKeepsAndGoesOnPastTheBound) {
    auto bot = make_bot();
    const auto joined = [](const std::vector<std::string>& lines) {
        QStringList texts;
        for (const auto& line : lines) {
            texts.append(QString::fromStdString(line));
        }
        return texts.join('\n');
    };
    const std::size_t kept = Bot::kShortLogLines;
    for (std::size_t i = 0; i < 25'000; ++i) {
        bot->log_info("line " + std::to_string(i));
    }
    auto& page = open_page(bot);
    ASSERT_TRUE(settle(page));
    page.ui->tabWidget->setCurrentIndex(2);
    EXPECT_EQ(page.ui->logs_text->blockCount(), static_cast<int>(kept));
    EXPECT_TRUE(log_text(page).startsWith("line 15000\nline 15001\n"));
    EXPECT_EQ(log_text(page), joined(bot->logs_from(0)));

    page.ui->tabWidget->setCurrentIndex(1);
    for (std::size_t i = 0; i < kept + 2'000; ++i) {
        bot->log_info("more " + std::to_string(i));
    }
    page.ui->tabWidget->setCurrentIndex(2);
    page.updater();
    EXPECT_EQ(page.ui->logs_text->blockCount(), static_cast<int>(kept));
    EXPECT_TRUE(log_text(page).startsWith("more 2000\n"));
    EXPECT_EQ(log_text(page), joined(bot->logs_from(0)));

    bot->log_info("last line");
    page.updater();
    page.updater();
    EXPECT_EQ(log_text(page), joined(bot->logs_from(0)));
    EXPECT_TRUE(log_text(page).endsWith("more 11999\nlast line"));
}

}  // namespace
}  // namespace tarvel
