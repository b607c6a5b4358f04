// The bot page's settings side: the page of a new bot, loading a bot's settings, identity edits,
// the balance-limit unit, saving with its checks, and the "Test trade" preview against the
// engine's own grid.
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <algorithm>

#include "bot_page_fixture.h"

namespace tarvel {
namespace {

using testing::BotPageTest;

QStringList items(QComboBox* combo) {
    QStringList out;
    for (int i = 0; i < combo->count(); ++i) {
        out << combo->itemText(i);
    }
    return out;
}

std::shared_ptr<BotSettingsModel> stored_settings(std::int64_t bot_id) {
    return BotPageTest::from_file([bot_id] {
        auto bot = BotModel::get(bot_id);
        return bot ? bot->settings() : nullptr;
    });
}

// --- the page of a new bot -------------------------------------------------------------------

TEST_F(BotPageTest, ANewBotPageShowsTheFormsIdentityTheDefaultsAndAnEnabledCreate) {
    auto& page = open_page(nullptr);
    auto& ui = *page.ui;
    EXPECT_TRUE(page.is_new);
    EXPECT_EQ(ui.trade_pair->text(), "New bot \u00b7 BTC/USDT \u00b7 LONG");
    EXPECT_EQ(ui.trade_exchange->text(), "Binance");
    EXPECT_EQ(ui.bot_info->text(), "");
    EXPECT_EQ(ui.base_currency_lineEdit->text(), "BTC");
    EXPECT_EQ(ui.stake_currency_lineEdit->text(), "USDT");
    EXPECT_EQ(ui.strategy_comboBox->currentText(), "LONG");
    EXPECT_EQ(items(ui.exchange_comboBox), QStringList{"Binance"});
    EXPECT_EQ(ui.exchange_comboBox->currentIndex(), 0);

    EXPECT_DOUBLE_EQ(ui.first_step_doubleSpinBox->value(), 0.1);
    EXPECT_DOUBLE_EQ(ui.orders_step_doubleSpinBox->value(), 0.2);
    EXPECT_DOUBLE_EQ(ui.step_plus_doubleSpinBox->value(), 0.4);
    EXPECT_DOUBLE_EQ(ui.order_size_doubleSpinBox->value(), 3.4);
    EXPECT_DOUBLE_EQ(ui.martingale_doubleSpinBox->value(), 18.0);
    EXPECT_DOUBLE_EQ(ui.profit_doubleSpinBox->value(), 0.5);
    EXPECT_DOUBLE_EQ(ui.reload_doubleSpinBox->value(), 0.5);
    EXPECT_EQ(ui.open_orders_spinBox->value(), 2);
    EXPECT_DOUBLE_EQ(ui.interval_doubleSpinBox->value(), 2.0);
    EXPECT_EQ(items(ui.type_limits_comboBox), (QStringList{"Numbers", "%"}));
    EXPECT_EQ(ui.type_limits_comboBox->currentIndex(), 1);
    EXPECT_DOUBLE_EQ(ui.balance_limit_doubleSpinBox->value(), 100.0);

    EXPECT_TRUE(ui.btn_save->isEnabled());
    EXPECT_EQ(ui.btn_save->text(), "Create");
    EXPECT_FALSE(ui.btn_start->isEnabled());
    EXPECT_FALSE(ui.btn_stop->isEnabled());
    // Only the preview: a bot not yet created has no round and no log.
    EXPECT_FALSE(ui.tabWidget->isHidden());
    EXPECT_EQ(ui.tabWidget->currentIndex(), 1);
    EXPECT_FALSE(ui.tabWidget->isTabVisible(0));
    EXPECT_FALSE(ui.tabWidget->isTabVisible(2));
    EXPECT_EQ(page.timer, nullptr);

    // An identity edit says what Create will do; a setting edit leaves Create enabled.
    ui.base_currency_lineEdit->setText("ETH");
    EXPECT_EQ(ui.bot_info->text(), "Create new bot");
    EXPECT_EQ(ui.btn_save->text(), "Create");
    EXPECT_EQ(ui.trade_pair->text(), "New bot \u00b7 ETH/USDT \u00b7 LONG");
    ui.martingale_doubleSpinBox->setValue(20);
    EXPECT_TRUE(ui.btn_save->isEnabled());
    EXPECT_FALSE(ui.btn_start->isEnabled());
}

// Every check of a create ends the save with its message and nothing stored.
TEST_F(BotPageTest, ACreateThatFailsItsChecksSaysWhyAndStoresNothing) {
    make_bot(Strategies::LONG);  // BTC/USDT LONG on Binance, stopped
    struct Case {
        const char* base;
        const char* stake;
        const char* strategy;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"BTC", "USDT", "LONG", "A LONG bot for BTC/USDT on Binance exists already"},
        {"btc", "usdt", "LONG",
         "A LONG bot for BTC/USDT on Binance exists already"},  // compared in upper case
        {"BTC", "BUSD", "LONG", "Invalid trading pair"},
        {"ETH", "USDT", "SHORT", "Invalid trading pair"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.base) + "/" + c.stake + " " + c.strategy);
        auto& page = open_page(nullptr);
        // The exchange's markets are in first: once they arrive the picker chooses a pair.
        ASSERT_TRUE(settle(page));
        QSignalSpy added(&page, &BotPage::add);
        page.ui->base_currency_lineEdit->setText(c.base);
        page.ui->stake_currency_lineEdit->setText(c.stake);
        page.ui->strategy_comboBox->setCurrentText(c.strategy);
        page.ui->btn_save->click();
        ASSERT_TRUE(settle(page));
        EXPECT_EQ(page.ui->bot_info->text(), c.message);
        EXPECT_TRUE(page.ui->btn_save->isEnabled());
        EXPECT_EQ(added.count(), 0);
        EXPECT_EQ(stored_bots(), 1);
    }
}

class NoWorkingExchange : public BotPageTest {
  protected:
    bool binance_works() const override { return false; }
};

TEST_F(NoWorkingExchange, TheExchangeListIsEmptyAndCreateSaysInvalidExchange) {
    auto& page = open_page(nullptr);
    EXPECT_EQ(page.ui->exchange_comboBox->count(), 0);
    page.ui->stake_currency_lineEdit->setText("USDT");
    page.ui->btn_save->click();
    ASSERT_TRUE(settle(page));
    EXPECT_EQ(page.ui->bot_info->text(), "Invalid exchange");
    EXPECT_EQ(stored_bots(), 0);
}

// The registry is still opening the exchanges when Create is pressed: the window goes on, the
// button cannot be pressed twice, and the create finishes once the registry is ready.
class RegistryStillOpening : public BotPageTest {
  protected:
    bool init_registry() const override { return false; }
};

TEST_F(RegistryStillOpening, CreateWaitsOffTheWindowAndFinishesWhenTheRegistryIsReady) {
    auto& page = open_page(nullptr);
    QSignalSpy added(&page, &BotPage::add);
    page.ui->stake_currency_lineEdit->setText("USDT");
    // The preview's attach waits for the registry as well.
    const int before = page.pending_work();
    page.ui->btn_save->click();
    // The GUI thread is free: events run, and the page waits with its button disabled.
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
        clock->advance(1);
    }
    EXPECT_EQ(page.pending_work(), before + 1);
    EXPECT_FALSE(page.ui->btn_save->isEnabled());
    EXPECT_EQ(page.ui->bot_info->text(), "");         // USDT was the default already
    page.ui->martingale_doubleSpinBox->setValue(25);  // an edit meanwhile re-enables nothing
    EXPECT_FALSE(page.ui->btn_save->isEnabled());
    page.save_settings();  // and a second save starts nothing
    EXPECT_EQ(page.pending_work(), before + 1);

    exchanges->init(*store);
    ASSERT_TRUE(settle(page));
    ASSERT_EQ(added.count(), 1);
    EXPECT_EQ(stored_bots(), 1);
    EXPECT_EQ(page.ui->bot_info->text(), "Saved ");
    // The settings are the form's when the create finished.
    const auto s = stored_settings(added.at(0).at(0).toLongLong());
    ASSERT_TRUE(s);
    EXPECT_DOUBLE_EQ(s->martingale, 25);
}

// A page that is gone when its save comes back is left alone, and nothing is stored.
TEST_F(RegistryStillOpening, APageReplacedWhileItsCreateWaitsDropsTheResult) {
    auto& page = open_page(nullptr);
    page.ui->stake_currency_lineEdit->setText("USDT");
    const int before = page.pending_work();
    page.ui->btn_save->click();
    EXPECT_EQ(page.pending_work(), before + 1);
    pages.clear();
    exchanges->init(*store);
    // The waiting thread sees the registry ready at its next second, then hands back a result
    // that nobody takes.
    drive([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(stored_bots(), 0);
}

TEST_F(BotPageTest, ACreateStoresTheBotAndItsSettingsAndAnnouncesTheNewId) {
    auto& page = open_page(nullptr);
    QSignalSpy added(&page, &BotPage::add);
    QSignalSpy reloaded(&page, &BotPage::reload);
    auto& ui = *page.ui;
    ui.base_currency_lineEdit->setText("btc");
    ui.stake_currency_lineEdit->setText("usdt");
    ui.strategy_comboBox->setCurrentText("SHORT");
    ui.martingale_doubleSpinBox->setValue(25.5);
    ui.open_orders_spinBox->setValue(3);
    ui.interval_doubleSpinBox->setValue(4);
    ui.type_limits_comboBox->setCurrentIndex(0);
    ui.balance_limit_doubleSpinBox->setValue(1.25);
    const std::int64_t before = clock::utc_seconds();
    ui.btn_save->click();
    ASSERT_TRUE(settle(page));

    ASSERT_EQ(added.count(), 1);
    EXPECT_EQ(reloaded.count(), 0);
    const std::int64_t id = added.at(0).at(0).toLongLong();
    EXPECT_GT(id, 0);
    EXPECT_EQ(ui.bot_info->text(), "Saved ");
    EXPECT_FALSE(ui.btn_save->isEnabled());

    const auto stored = from_file([id] { return BotModel::get(id); });
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->base_currency, "BTC");
    EXPECT_EQ(stored->stake_currency, "USDT");
    EXPECT_EQ(stored->exchange_name, "binance");
    EXPECT_EQ(stored->strategy, Strategies::SHORT);
    EXPECT_EQ(stored->state.load(), State::STOPPED);
    EXPECT_EQ(stored->profit.load(), 0.0);
    EXPECT_GE(stored->last_activity.load(), before);
    const auto s = stored_settings(id);
    ASSERT_TRUE(s);
    EXPECT_DOUBLE_EQ(s->martingale, 25.5);
    EXPECT_EQ(s->open_orders.load(), 3);
    EXPECT_DOUBLE_EQ(s->interval, 4);
    EXPECT_EQ(s->limit_in_percent.load(), 0);
    EXPECT_DOUBLE_EQ(s->balance_limit_n, 1.25);
    EXPECT_DOUBLE_EQ(s->balance_limit_p, 100.0);  // the other limit keeps its default
    EXPECT_DOUBLE_EQ(s->first_step, 0.1);

    // The window asks the registry for the new id: it gets a live bot of that very record.
    const auto live = bots->get_bot(id);
    ASSERT_TRUE(live);
    EXPECT_EQ(live->name, "BTC_USDT_SHORT_BINANCE");
    ASSERT_TRUE(live->settings());
    EXPECT_DOUBLE_EQ(live->settings()->martingale, 25.5);

    // A second page with the same identity is refused, although the first bot is stopped.
    auto& again = open_page(nullptr);
    again.ui->stake_currency_lineEdit->setText("USDT");
    again.ui->strategy_comboBox->setCurrentText("SHORT");
    again.ui->btn_save->click();
    EXPECT_EQ(again.ui->bot_info->text(), "A SHORT bot for BTC/USDT on Binance exists already");
    EXPECT_EQ(stored_bots(), 1);
}

// --- the page of an existing bot -------------------------------------------------------------

TEST_F(BotPageTest, AnEditStoresTheSettingsAndTheTimeWithoutANewBot) {
    auto bot = make_bot();
    auto& page = open_page(bot);
    ASSERT_TRUE(settle(page));
    QSignalSpy added(&page, &BotPage::add);
    QSignalSpy reloaded(&page, &BotPage::reload);
    auto& ui = *page.ui;
    EXPECT_FALSE(ui.btn_save->isEnabled());  // loading enables nothing
    EXPECT_EQ(ui.trade_pair->text(), "BTC / USDT");
    EXPECT_EQ(ui.trade_exchange->text(), "Binance");
    EXPECT_EQ(ui.btn_save->text(), " Save");

    ui.profit_doubleSpinBox->setValue(1.5);
    ui.reload_doubleSpinBox->setValue(0.75);
    EXPECT_TRUE(ui.btn_save->isEnabled());
    clock->advance(100);
    ui.btn_save->click();
    EXPECT_EQ(reloaded.count(), 1);
    EXPECT_EQ(added.count(), 0);
    EXPECT_EQ(ui.bot_info->text(), "Saved ");
    EXPECT_FALSE(ui.btn_save->isEnabled());
    EXPECT_EQ(stored_bots(), 1);
    // The worker reads the same record the page wrote.
    EXPECT_DOUBLE_EQ(bot->settings()->profit, 1.5);
    const auto s = stored_settings(bot->id);
    EXPECT_DOUBLE_EQ(s->profit, 1.5);
    EXPECT_DOUBLE_EQ(s->reload, 0.75);
    EXPECT_DOUBLE_EQ(s->first_step, 1.0);
    EXPECT_EQ(from_file([&] { return BotModel::get(bot->id)->last_activity.load(); }),
              clock::utc_seconds());
    EXPECT_EQ(bot->last_activity.load(), clock::utc_seconds());
}

// A save that the database refuses ends there: the status line says why, Save stays to be
// pressed again, and the window goes on.
TEST_F(BotPageTest, ASaveTheDatabaseRefusesSaysWhyAndLeavesSaveEnabled) {
    auto bot = make_bot();
    auto& page = open_page(bot);
    ASSERT_TRUE(settle(page));
    QSignalSpy reloaded(&page, &BotPage::reload);
    db::connection()->execute("DROP TABLE bot_settings");
    page.ui->profit_doubleSpinBox->setValue(1.5);
    page.ui->btn_save->click();
    EXPECT_NE(page.ui->bot_info->text(), "Saved ");
    EXPECT_FALSE(page.ui->bot_info->text().isEmpty());
    EXPECT_TRUE(page.ui->btn_save->isEnabled());
    EXPECT_EQ(reloaded.count(), 0);
    // The page still answers.
    page.ui->martingale_doubleSpinBox->setValue(30);
    EXPECT_GT(page.ui->grid_table->rowCount(), 0);
}

// Values beyond a field's range are shown clamped, named beside their fields (never clamped in
// silence), and stored clamped by the next save.
TEST_F(BotPageTest, StoredValuesOutsideTheFieldsAreNamedShownAndSavedClamped) {
    auto bot = make_bot(Strategies::LONG, [](BotSettingsModel& s) {
        s.martingale = 150;
        s.profit = 0.523456;
        s.open_orders = 150;
        s.limit_in_percent = 0;
        s.balance_limit_n = 1e9;
    });
    auto& page = open_page(bot);
    ASSERT_TRUE(settle(page));
    EXPECT_DOUBLE_EQ(page.ui->martingale_doubleSpinBox->value(), 99.99);
    EXPECT_DOUBLE_EQ(page.ui->profit_doubleSpinBox->value(), 0.52);
    EXPECT_EQ(page.ui->open_orders_spinBox->value(), 99);
    EXPECT_DOUBLE_EQ(page.ui->balance_limit_doubleSpinBox->value(), 99999999.0);
    EXPECT_EQ(page.problem_text(SettingField::MARTINGALE),
              "Stored 150 is outside 0 – 99.99 % more for each next order: shown as 99.99, "
              "stored so when saved");
    // Finer than the field's places is only rounded.
    EXPECT_EQ(page.problem_text(SettingField::PROFIT), "");
    EXPECT_EQ(page.problem_text(SettingField::OPEN_ORDERS),
              "Stored 150 is outside 1 – 99 orders kept on the book: shown as 99, stored so when "
              "saved");
    EXPECT_EQ(page.problem_text(SettingField::FIRST_STEP), "");
    // An edit of the field answers its note.
    page.ui->martingale_doubleSpinBox->setValue(20);
    EXPECT_EQ(page.problem_text(SettingField::MARTINGALE), "");
    page.ui->martingale_doubleSpinBox->setValue(99.99);
    // A limit beyond the account's 100000 USDT is named, and holds Save until it is mended.
    page.ui->reload_doubleSpinBox->setValue(0.6);
    EXPECT_FALSE(page.ui->btn_save->isEnabled());
    EXPECT_EQ(page.problem_text(SettingField::BALANCE_LIMIT),
              "Balance limit 99,999,999 USDT is more than the 100,000 USDT free on the account");
    page.ui->balance_limit_doubleSpinBox->setValue(5000);
    EXPECT_TRUE(page.ui->btn_save->isEnabled());
    EXPECT_EQ(page.problem_text(SettingField::BALANCE_LIMIT), "");
    page.ui->btn_save->click();
    const auto s = stored_settings(bot->id);
    EXPECT_DOUBLE_EQ(s->martingale, 99.99);
    EXPECT_DOUBLE_EQ(s->profit, 0.52);
    EXPECT_EQ(s->open_orders.load(), 99);
    EXPECT_DOUBLE_EQ(s->balance_limit_n, 5000.0);
    // Saved, the page has nothing more to say of them.
    EXPECT_EQ(page.problem_text(SettingField::OPEN_ORDERS), "");
}

// The page works from the keyboard: every control that takes focus has a name a screen reader
// can say, Tab walks the form as it reads, and the main commands have their keys.
TEST_F(BotPageTest, ThePageIsNamedOrderedAndDrivenFromTheKeyboard) {
    auto bot = make_bot();
    auto& page = open_page(bot);
    ASSERT_TRUE(settle(page));
    page.show();
    page.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
    auto& ui = *page.ui;
    for (auto* w : page.findChildren<QWidget*>()) {
        if (w->focusPolicy() != Qt::NoFocus && w->isVisible() && w->isEnabled() &&
            !qobject_cast<QAbstractItemView*>(w) && !qobject_cast<QTabBar*>(w) &&
            !qobject_cast<QLineEdit*>(w->parentWidget()) &&
            !qobject_cast<QAbstractSpinBox*>(w->parentWidget()) &&
            !qobject_cast<QComboBox*>(w->parentWidget()) && !qobject_cast<QScrollBar*>(w) &&
            !qobject_cast<QPlainTextEdit*>(w)) {
            const bool named = !w->accessibleName().isEmpty() ||
                               (qobject_cast<QAbstractButton*>(w) &&
                                !static_cast<QAbstractButton*>(w)->text().isEmpty());
            EXPECT_TRUE(named) << w->objectName().toStdString() << " "
                               << w->metaObject()->className();
        }
    }
    EXPECT_EQ(ui.profit_doubleSpinBox->accessibleName(), "Profit, %");

    // Tab from the first step goes along the rows of fields (a spin box's own editor
    // comes between two of them).
    QStringList fields;
    for (QWidget* w = ui.first_step_doubleSpinBox; fields.size() < 6;) {
        w = w->nextInFocusChain();
        if (w->objectName().endsWith("Box") && w->isVisible()) {
            if (fields.isEmpty() || fields.back() != w->objectName()) {
                fields << w->objectName();
            }
        }
    }
    EXPECT_EQ(fields, (QStringList{"open_orders_spinBox", "type_limits_comboBox",
                                   "orders_step_doubleSpinBox", "profit_doubleSpinBox",
                                   "balance_limit_doubleSpinBox", "step_plus_doubleSpinBox"}));

    // Ctrl+S saves an edit; F5 is Start, Shift+F5 Stop, as their tooltips say.
    ui.martingale_doubleSpinBox->setValue(21.5);
    ASSERT_TRUE(ui.btn_save->isEnabled());
    ui.martingale_doubleSpinBox->setFocus();
    QTest::keyClick(ui.martingale_doubleSpinBox, Qt::Key_S, Qt::ControlModifier);
    // A shortcut presses its button the way a click shows it, a moment later.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ui.btn_save->isEnabled() && std::chrono::steady_clock::now() < until) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    EXPECT_DOUBLE_EQ(stored_settings(bot->id)->martingale, 21.5);
    EXPECT_TRUE(ui.btn_start->toolTip().endsWith("(F5)")) << ui.btn_start->toolTip().toStdString();
    EXPECT_TRUE(ui.btn_stop->toolTip().endsWith("(Shift+F5)"))
        << ui.btn_stop->toolTip().toStdString();
}

// Both exchanges of the simulator work: the exchange list offers both.
class TwoWorkingExchanges : public BotPageTest {
  protected:
    bool okx_works() const override { return true; }
};

// Each identity edit compares the whole identity with the bot's, in any letter case.
TEST_F(TwoWorkingExchanges, IdentityEditsToggleBetweenCreateAndSave) {
    auto bot = make_bot();
    auto& page = open_page(bot);
    ASSERT_TRUE(settle(page));
    page.updater();
    auto& ui = *page.ui;
    ASSERT_TRUE(ui.btn_start->isEnabled());
    ASSERT_EQ(items(ui.exchange_comboBox), (QStringList{"Binance", "OKX"}));
    ASSERT_EQ(ui.exchange_comboBox->currentText(), "Binance");
    struct Edit {
        const char* what;
        std::function<void()> apply;
        bool other_bot;
    };
    const std::vector<Edit> edits = {
        {"base ETH", [&] { ui.base_currency_lineEdit->setText("ETH"); }, true},
        {"base btc", [&] { ui.base_currency_lineEdit->setText("btc"); }, false},
        {"stake usdc", [&] { ui.stake_currency_lineEdit->setText("usdc"); }, true},
        {"stake UsDt", [&] { ui.stake_currency_lineEdit->setText("UsDt"); }, false},
        {"strategy SHORT", [&] { ui.strategy_comboBox->setCurrentText("SHORT"); }, true},
        {"strategy LONG", [&] { ui.strategy_comboBox->setCurrentText("LONG"); }, false},
        {"exchange OKX", [&] { ui.exchange_comboBox->setCurrentText("OKX"); }, true},
        {"exchange Binance", [&] { ui.exchange_comboBox->setCurrentText("Binance"); }, false},
    };
    for (const auto& e : edits) {
        SCOPED_TRACE(e.what);
        e.apply();
        EXPECT_EQ(page.creating_another_bot(), e.other_bot);
        EXPECT_EQ(ui.btn_save->text(), e.other_bot ? "Create" : "Save");
        EXPECT_EQ(ui.bot_info->text(), e.other_bot ? "Create new bot" : "");
        // A stopped bot cannot be started with settings meant for another one.
        EXPECT_EQ(ui.btn_start->isEnabled(), !e.other_bot);
        // Whatever the identity, an edit leaves Save (or Create) to be pressed.
        EXPECT_TRUE(ui.btn_save->isEnabled());
    }
    // A tick that restyles the buttons keeps Start off while the identity differs.
    ui.base_currency_lineEdit->setText("ETH");
    bot->state = State::RUNNING;
    page.updater();
    bot->state = State::STOPPED;
    page.updater();
    EXPECT_FALSE(ui.btn_start->isEnabled());
}

// A bot whose exchange is not among the working ones (its keys cleared since) still names its
// own exchange, and an edit of its identity to what it is already asks no Create.
TEST_F(BotPageTest, ABotOnAnExchangeThatIsNotWorkingStillNamesItsOwnExchange) {
    auto bot = make_bot(Strategies::LONG, {}, "okx");
    auto& page = open_page(bot);
    ASSERT_TRUE(settle(page));
    EXPECT_EQ(page.ui->exchange_comboBox->currentText(), "OKX");
    EXPECT_EQ(page.ui->trade_exchange->text(), "OKX");
    page.ui->base_currency_lineEdit->setText("btc");  // the bot's own base, in lower case
    EXPECT_NE(page.ui->bot_info->text(), "Create new bot");
}

TEST_F(BotPageTest, TheUnitComboSwitchesBetweenTheStoredPercentageAndANumber) {
    struct Case {
        Strategies strategy;
        double stored_n;
        const char* unit;
        double expected_n;  // what index 0 shows
    };
    const std::vector<Case> cases = {
        {Strategies::LONG, 0.0, "USDT", 100000.0},  // the free balance of the stake currency
        {Strategies::SHORT, 0.0, "BTC", 100.0},     // of the base currency for a short bot
        {Strategies::LONG, 500.0, "USDT", 500.0},   // a stored amount shows as it is
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.unit + std::string(" ") + std::to_string(c.stored_n));
        auto bot = make_bot(c.strategy, [&](BotSettingsModel& s) {
            s.balance_limit_p = 37.5;
            s.balance_limit_n = c.stored_n;
        });
        auto& page = open_page(bot);
        ASSERT_TRUE(settle(page));
        auto& ui = *page.ui;
        EXPECT_EQ(items(ui.type_limits_comboBox), (QStringList{c.unit, "%"}));
        EXPECT_EQ(ui.type_limits_comboBox->currentIndex(), 1);
        EXPECT_DOUBLE_EQ(ui.balance_limit_doubleSpinBox->value(), 37.5);
        ui.type_limits_comboBox->setCurrentIndex(0);
        EXPECT_DOUBLE_EQ(ui.balance_limit_doubleSpinBox->value(), c.expected_n);
        // Shown only: nothing is stored before a save.
        EXPECT_DOUBLE_EQ(bot->settings()->balance_limit_n, c.stored_n);
        ui.type_limits_comboBox->setCurrentIndex(1);
        EXPECT_DOUBLE_EQ(ui.balance_limit_doubleSpinBox->value(), 37.5);
        ui.type_limits_comboBox->setCurrentIndex(0);
        ui.btn_save->click();
        const auto s = stored_settings(bot->id);
        EXPECT_EQ(s->limit_in_percent.load(), 0);
        EXPECT_DOUBLE_EQ(s->balance_limit_n, c.expected_n);
        EXPECT_DOUBLE_EQ(s->balance_limit_p, 37.5);
        pages.clear();
        bots->delete_(bot->id);
    }
}

// --- the preview --------------------------------------------------------------------------

QStringList row_texts(QTableWidget* table, int row) {
    QStringList out;
    for (int c = 0; c < table->columnCount(); ++c) {
        auto* item = table->item(row, c);
        out << (item ? item->text() : QStringLiteral("<none>"));
    }
    return out;
}

QStringList headers(QTableWidget* table) {
    QStringList out;
    for (int c = 0; c < table->columnCount(); ++c) {
        out << table->horizontalHeaderItem(c)->text();
    }
    return out;
}

// The preview as the engine computes it for the same inputs, written the way the screens write
// numbers: the running total of cost (long) or amount (short) against the limit, the distance
// from the start price in percent.
std::vector<QStringList> engine_rows(const GridModel& grid, bool long_bot) {
    std::vector<QStringList> out;
    double running = 0.0;
    for (const auto& row : grid.rows) {
        running += long_bot ? row->cost : row->amount;
        const double coverage =
            (long_bot ? grid.start_price - row->price : row->price - grid.start_price) /
            grid.start_price * 100;
        // The test market's tick is 1 and its lot step 0.001; costs are in USDT cents, a profit
        // in the grid currency (USDT cents, or BTC to the satoshi for a short bot).
        out.push_back({shown(row->price, 0), shown(coverage, 2) + "%", shown(row->amount, 3),
                       shown(row->cost, 2), shown(running / grid.balance_limit * 100, 2) + "%",
                       shown(row->profit_price, 0), shown(row->profit, long_bot ? 2 : 8)});
    }
    return out;
}

struct PreviewCase {
    const char* name;
    Strategies strategy;
    const char* fee;
    double limit;  // a number, in the grid currency
    // The worked example's first two rows as the table shows them.
    QStringList first;
    QStringList second;
    int rows;
};

class PreviewTest : public BotPageTest, public ::testing::WithParamInterface<PreviewCase> {
  protected:
    exchange_sim::Config make_config() override {
        return testing::page_market_config(GetParam().fee);
    }
};

TEST_P(PreviewTest, TheTableAndItsSummaryAreTheEnginesOwnGrid) {
    const auto& c = GetParam();
    const bool long_bot = c.strategy == Strategies::LONG;
    auto bot = make_bot(c.strategy, [&](BotSettingsModel& s) {
        s.limit_in_percent = 0;
        s.balance_limit_n = c.limit;
    });
    auto& page = open_page(bot);
    ASSERT_TRUE(settle(page));
    auto& ui = *page.ui;
    ASSERT_EQ(ui.tabWidget->currentIndex(), 1);
    EXPECT_EQ(page.current_tab_index(), 1);
    // The inputs come from the adapter once it is attached: the free balance of the grid
    // currency and the pair's price.
    EXPECT_DOUBLE_EQ(ui.dry_run_balance->value(), long_bot ? 100000.0 : 100.0);
    EXPECT_DOUBLE_EQ(ui.dry_run_price->value(), 1000.0);

    BotSettingsModel from_form;
    page._fill_settings(from_form);
    const auto grid =
        bot->get_playground_grid(from_form, ui.dry_run_balance->value(), ui.dry_run_price->value());
    ASSERT_TRUE(grid);
    const auto expected = engine_rows(*grid, long_bot);
    ASSERT_EQ(static_cast<int>(expected.size()), c.rows);
    ASSERT_EQ(ui.grid_table->rowCount(), c.rows);
    for (int r = 0; r < c.rows; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(row_texts(ui.grid_table, r), expected[static_cast<std::size_t>(r)]);
        EXPECT_EQ(ui.grid_table->item(r, 0)->textAlignment(),
                  int(Qt::AlignRight | Qt::AlignVCenter));
    }
    EXPECT_EQ(row_texts(ui.grid_table, 0), c.first);
    EXPECT_EQ(row_texts(ui.grid_table, 1), c.second);

    // The summary: the last row's coverage and used share with two digits, and the limit.
    const auto& last = *grid->rows.back();
    double total = 0.0;
    for (const auto& row : grid->rows) {
        total += long_bot ? row->cost : row->amount;
    }
    const double coverage = (long_bot ? 1000 - last.price : last.price - 1000) / 1000 * 100;
    EXPECT_EQ(ui.coverage_value->text(), shown(coverage, 2) + "%");
    EXPECT_EQ(ui.limit_value->text(), shown(c.limit, long_bot ? 2 : 8));
    EXPECT_EQ(ui.used_limit_value->text(), shown(total / c.limit * 100, 2) + "%");
}

INSTANTIATE_TEST_SUITE_P(
    BotPage, PreviewTest,
    ::testing::Values(
        PreviewCase{"LongNoFee",
                    Strategies::LONG,
                    "0",
                    1000,
                    {"990", "1.00%", "0.101", "99.99", "10.00%", "1,000", "1.00"},
                    {"961", "3.90%", "0.151", "145.11", "24.51%", "983", "2.45"},
                    4},
        PreviewCase{"LongWithFee",
                    Strategies::LONG,
                    "0.001",
                    1000,
                    {"990", "1.00%", "0.101", "99.99", "10.00%", "1,000", "1.00"},
                    {"961", "3.90%", "0.151", "145.11", "24.51%", "983", "2.45"},
                    4},
        PreviewCase{"ShortNoFee",
                    Strategies::SHORT,
                    "0",
                    1,
                    {"1,010", "1.00%", "0.100", "101.00", "10.00%", "1,000", "0.00100000"},
                    {"1,041", "4.10%", "0.150", "156.15", "25.00%", "1,019", "0.00250000"},
                    4},
        PreviewCase{"ShortWithFee",
                    Strategies::SHORT,
                    "0.001",
                    1,
                    {"1,010", "1.00%", "0.100", "101.00", "10.00%", "1,000", "0.00100000"},
                    {"1,041", "4.10%", "0.150", "156.15", "25.00%", "1,019", "0.00250000"},
                    4}),
    [](const auto& info) { return std::string(info.param.name); });

// Both tables read whole however narrow the window makes the page (their headers wrap before
// anything is cut or scrolls away), and share a wide page equally.
TEST_F(BotPageTest, TheTablesColumnsFitTheirTextsAndShareTheWidth) {
    auto bot = make_bot();
    auto& page = open_page(bot);
    ASSERT_TRUE(settle(page));
    // A child without a layout can be made narrower than the form's own minimum, as a small
    // window makes it.
    QWidget host;
    host.resize(1600, 900);
    page.setParent(&host);
    host.show();
    for (auto* table : {page.ui->grid_table, page.ui->current_grid_table}) {
        SCOPED_TRACE(table->objectName().toStdString());
        page.ui->tabWidget->setCurrentWidget(table == page.ui->grid_table ? page.ui->grid_widget
                                                                          : page.ui->tab);
        auto* header = table->horizontalHeader();
        const QAbstractItemView* view = table;
        const QFontMetrics metrics(header->font());

        page.setGeometry(0, 0, 1400, 760);
        QCoreApplication::processEvents();
        const int one_line = header->height();
        int total = 0;
        for (int c = 0; c < table->columnCount(); ++c) {
            EXPECT_NEAR(header->sectionSize(c), header->sectionSize(0), 1) << c;
            EXPECT_GE(header->sectionSize(c), header->sectionSizeHint(c)) << c;
            total += header->sectionSize(c);
        }
        EXPECT_EQ(total, table->viewport()->width());

        page.setGeometry(0, 0, 600, 760);
        QCoreApplication::processEvents();
        total = 0;
        for (int c = 0; c < table->columnCount(); ++c) {
            const QString text = table->horizontalHeaderItem(c)->text();
            int longest_word = 0;
            for (const auto& word : text.split(' ')) {
                longest_word = std::max(longest_word, metrics.horizontalAdvance(word));
            }
            EXPECT_GE(header->sectionSize(c), view->sizeHintForColumn(c)) << c;
            EXPECT_GT(header->sectionSize(c), longest_word) << c;
            total += header->sectionSize(c);
        }
        EXPECT_LE(total, table->viewport()->width());
        EXPECT_GT(header->height(), one_line);  // two lines where a header wrapped
    }
    page.setParent(nullptr);
}

TEST_F(BotPageTest, ThePreviewFollowsTheFormWhileItsTabIsShown) {
    auto bot = make_bot(Strategies::LONG, [](BotSettingsModel& s) {
        s.limit_in_percent = 0;
        s.balance_limit_n = 1000;
    });
    auto& page = open_page(bot);
    ASSERT_TRUE(settle(page));
    auto& ui = *page.ui;
    ASSERT_EQ(ui.grid_table->rowCount(), 4);
    // Doubling amounts reach the limit a row sooner.
    ui.martingale_doubleSpinBox->setValue(99);
    EXPECT_EQ(ui.grid_table->rowCount(), 3);
    ui.balance_limit_doubleSpinBox->setValue(400);
    EXPECT_EQ(ui.limit_value->text(), "400.00");
    ui.dry_run_price->setValue(2000);  // an input of the preview recomputes it as well
    EXPECT_EQ(ui.grid_table->item(0, 0)->text(), "1,980");

    // On another tab a change of the settings leaves the preview as it was.
    ui.tabWidget->setCurrentIndex(0);
    EXPECT_EQ(page.current_tab_index(), 0);
    ui.martingale_doubleSpinBox->setValue(50);
    ui.balance_limit_doubleSpinBox->setValue(1000);
    EXPECT_EQ(ui.grid_table->rowCount(), 3);
    // Coming back refills the inputs from the adapter, and the preview with them.
    ui.tabWidget->setCurrentIndex(1);
    ASSERT_TRUE(settle(page));
    EXPECT_DOUBLE_EQ(ui.dry_run_price->value(), 1000.0);
    EXPECT_EQ(ui.grid_table->rowCount(), 4);
}

TEST_F(BotPageTest, ThePreviewIsEmptyWithoutABalanceOrAPrice) {
    auto bot = make_bot(Strategies::LONG, [](BotSettingsModel& s) {
        s.limit_in_percent = 0;
        s.balance_limit_n = 1000;
    });
    auto& page = open_page(bot);
    ASSERT_TRUE(settle(page));
    auto& ui = *page.ui;
    ASSERT_EQ(ui.grid_table->rowCount(), 4);
    const QString coverage = ui.coverage_value->text();
    for (auto* input : {ui.dry_run_price, ui.dry_run_balance}) {
        const double was = input->value();
        input->setValue(0.0);
        EXPECT_EQ(ui.grid_table->rowCount(), 0);
        // The summary keeps what it showed.
        EXPECT_EQ(ui.coverage_value->text(), coverage);
        EXPECT_EQ(ui.limit_value->text(), "1,000.00");
        input->setValue(was);
        EXPECT_EQ(ui.grid_table->rowCount(), 4);
    }
    // A limit too small for two rows, or none at all (a row stays below the limit): no rows,
    // and both shares read 0.00 %.
    for (const double limit : {15.0, 0.0}) {
        SCOPED_TRACE(limit);
        ui.balance_limit_doubleSpinBox->setValue(limit);
        EXPECT_EQ(ui.grid_table->rowCount(), 0);
        EXPECT_EQ(ui.coverage_value->text(), "0.00%");
        EXPECT_EQ(ui.used_limit_value->text(), "0.00%");
        EXPECT_EQ(ui.limit_value->text(), shown(limit, 2));
    }
}

// The preview input holds at most 999999, and the preview is computed with what it holds.
class RichAccount : public BotPageTest {
  protected:
    exchange_sim::Config make_config() override {
        auto config = testing::page_market_config();
        for (auto& account : config.accounts) {
            account.balances["USDT"] = "5000000";
        }
        return config;
    }
};

TEST_F(RichAccount, ABalanceBeyondTheInputIsShownAndUsedAtItsMaximum) {
    auto bot = make_bot();  // 1 % of the balance
    auto& page = open_page(bot);
    ASSERT_TRUE(settle(page));
    EXPECT_DOUBLE_EQ(page.ui->dry_run_balance->value(), 999999.0);
    EXPECT_EQ(page.ui->limit_value->text(), "9,999.99");
    EXPECT_GT(page.ui->grid_table->rowCount(), 1);
}

// The preview of a bot whose adapter gave up on its credentials stays empty, and the summary
// keeps what it showed.
TEST_F(BotPageTest, APreviewOnAnAdapterThatDoesNotWorkStaysEmpty) {
    auto bot = make_bot();
    auto& page = open_page(bot);
    ASSERT_TRUE(settle(page));
    ASSERT_GT(page.ui->grid_table->rowCount(), 0);
    const QString used = page.ui->used_limit_value->text();
    exchange_sim::Fault f;
    f.kind = exchange_sim::FaultKind::kAuthError;
    f.endpoint = "/api/v3/account";
    sim->inject_fault(f);
    bot->exchange()->balance_refresh();
    ASSERT_FALSE(bot->exchange()->good());
    page.ui->martingale_doubleSpinBox->setValue(30);
    EXPECT_EQ(page.ui->grid_table->rowCount(), 0);
    EXPECT_EQ(page.ui->used_limit_value->text(), used);
    EXPECT_EQ(bot->error(), "Exchange API not working");
}

TEST_F(BotPageTest, TheTextsOfAnExistingBotNameItsCurrencies) {
    struct Case {
        Strategies strategy;
        const char* unit;
        const char* coverage;
        const char* in_order;
    };
    const std::vector<Case> cases = {
        {Strategies::LONG, "USDT", "Max. coverage:", "In SELL order"},
        {Strategies::SHORT, "BTC", "Covers the price change for:", "In BUY order"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.unit);
        auto bot = make_bot(c.strategy);
        auto& page = open_page(bot);
        ASSERT_TRUE(settle(page));
        auto& ui = *page.ui;
        const QString unit = c.unit;
        EXPECT_EQ(ui.dr_balance_label->text(), "Balance " + unit);
        EXPECT_EQ(ui.coverage_label->text(), c.coverage);
        EXPECT_EQ(ui.limit_label->text(), "Balance limit in " + unit);
        EXPECT_EQ(ui.profit_orader_amount_name->text(), c.in_order);
        EXPECT_EQ(ui.balance_limit_label_div->text(), "Limit " + unit);
        EXPECT_EQ(ui.profit_total_label->text(), "Profit " + unit);
        const QStringList seven = {"Price",        "Coverage",     "Amount BTC",    "Cost in USDT",
                                   "Used balance", "Profit price", "Profit " + unit};
        EXPECT_EQ(headers(ui.grid_table), seven);
        EXPECT_EQ(headers(ui.current_grid_table), seven + QStringList{"Order"});
        EXPECT_EQ(ui.aviable_base_currency_title->text(), "BTC");
        EXPECT_EQ(ui.aviable_stake_currency_title->text(), "USDT");
        EXPECT_EQ(ui.in_orders_base_currency_name->text(), "BTC");
        EXPECT_EQ(ui.in_orders_stake_currency_name->text(), "USDT");
        EXPECT_FALSE(ui.tabWidget->isHidden());
        EXPECT_EQ(ui.verticalSpacer->sizeHint(), QSize(0, 0));
        pages.clear();
    }
}

}  // namespace
}  // namespace tarvel
