// The page of a new bot: the pair picker over the exchange's markets, the checks that hold
// Create until the settings can be traded, and the preview of the grid before anything is saved.
#include <QAbstractItemView>
#include <QComboBox>
#include <QCompleter>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>

#include "app/bot_page/settings_check.h"
#include "bot_page_fixture.h"

namespace tarvel {
namespace {

using testing::BotPageTest;

exchange_sim::Market market(const char* base, const char* quote, const char* min_notional,
                            const char* price) {
    exchange_sim::Market m;
    m.symbol = std::string(base) + quote;
    m.base = base;
    m.quote = quote;
    m.tick_size = "0.01";
    m.step_size = "0.001";
    m.min_qty = "0.001";
    m.max_qty = "9000";
    m.min_notional = min_notional;
    m.price = price;
    return m;
}

// Binance lists the worked example's BTC/USDT and a few more.
class NewBot : public BotPageTest {
  protected:
    exchange_sim::Config make_config() override {
        auto config = testing::page_market_config();
        config.binance_markets.push_back(market("ETH", "USDT", "10", "2000"));
        config.binance_markets.push_back(market("ETH", "BTC", "0.0001", "0.05"));
        config.binance_markets.push_back(market("SOL", "USDT", "5", "150"));
        return config;
    }

    BotPage& open_new_page() {
        auto& page = open_page(nullptr);
        EXPECT_TRUE(settle(page));
        return page;
    }

    static QStringList completions(BotPage& page) {
        auto* completer = page.findChild<QCompleter*>();
        QStringList out;
        for (int i = 0; i < completer->completionCount(); ++i) {
            completer->setCurrentRow(i);
            out << completer->currentCompletion();
        }
        return out;
    }
};

// BTC/USDT is not listed: the default is the first market quoted in USDT.
class NoBtcUsdt : public NewBot {
  protected:
    exchange_sim::Config make_config() override {
        auto config = NewBot::make_config();
        config.binance_markets.erase(config.binance_markets.begin());
        return config;
    }
};

TEST_F(NewBot, ThePickerCompletesChoosesKnownPairsOnlyAndTrimsBlanks) {
    auto& page = open_new_page();
    auto& ui = *page.ui;
    ASSERT_NE(page.pair_picker, nullptr);
    EXPECT_EQ(page.pair_picker->count(), 4);
    EXPECT_EQ(page.pair_picker->currentText(), "BTC/USDT");  // the default where it is listed
    EXPECT_EQ(page.pair_hint->text(), "Quote USDT \u00b7 min. order 10 USDT");
    EXPECT_EQ(page.pair_picker->itemData(0, Qt::ToolTipRole).toString(),
              "Quote coin USDT, smallest order 10 USDT");

    // Typing searches anywhere in a pair, in any case, blanks around it ignored.
    page.pair_picker->lineEdit()->clear();
    QTest::keyClicks(page.pair_picker->lineEdit(), "eth ");
    EXPECT_EQ(completions(page), (QStringList{"ETH/BTC", "ETH/USDT"}));
    page.pair_picker->lineEdit()->clear();
    QTest::keyClicks(page.pair_picker->lineEdit(), "usdt");
    EXPECT_EQ(completions(page), (QStringList{"BTC/USDT", "ETH/USDT", "SOL/USDT"}));

    struct Case {
        const char* typed;
        bool taken;
        const char* pair;  // the choice afterwards
        const char* hint;
    };
    const std::vector<Case> cases = {
        {"eth ", true, "ETH/USDT", "Quote USDT \u00b7 min. order 10 USDT"},  // a coin: its USDT
        {" eth/btc", true, "ETH/BTC", "Quote BTC \u00b7 min. order 0.0001 BTC"},
        {"SOLUSDT", true, "SOL/USDT", "Quote USDT \u00b7 min. order 5 USDT"},
        {"DOGE/USDT", false, "SOL/USDT", "DOGE/USDT is not traded on Binance"},
        {"", false, "SOL/USDT", " is not traded on Binance"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(page.choose_pair(c.typed), c.taken);
        EXPECT_EQ(page.pair_picker->currentText(), c.pair);
        EXPECT_EQ(q(page.chosen_pair()), c.pair);
        EXPECT_EQ(page.pair_hint->text(), c.hint);
        EXPECT_EQ(ui.trade_pair->text(),
                  QStringLiteral("New bot \u00b7 %1 \u00b7 LONG").arg(c.pair));
    }
    ui.strategy_comboBox->setCurrentText("SHORT");
    EXPECT_EQ(ui.trade_pair->text(), "New bot \u00b7 SOL/USDT \u00b7 SHORT");

    // What was chosen is what Create stores.
    ui.strategy_comboBox->setCurrentText("LONG");
    ASSERT_TRUE(settle(page));
    QSignalSpy added(&page, &BotPage::add);
    ui.btn_save->click();
    ASSERT_TRUE(settle(page));
    ASSERT_EQ(added.count(), 1);
    const auto stored = from_file([&] { return BotModel::get(added.at(0).at(0).toLongLong()); });
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->base_currency, "SOL");
    EXPECT_EQ(stored->stake_currency, "USDT");
}

TEST_F(NoBtcUsdt, TheDefaultIsTheFirstUsdtMarket) {
    auto& page = open_new_page();
    EXPECT_EQ(page.pair_picker->currentText(), "ETH/USDT");
    EXPECT_EQ(page.ui->trade_pair->text(), "New bot \u00b7 ETH/USDT \u00b7 LONG");
    EXPECT_EQ(page.ui->stake_currency_lineEdit->text(), "USDT");
    EXPECT_EQ(page.ui->base_currency_lineEdit->text(), "ETH");
}

// The preview runs before anything is stored, with the account's real balance.
TEST_F(NewBot, ThePreviewShowsTheGridBeforeCreate) {
    auto& page = open_new_page();
    auto& ui = *page.ui;
    EXPECT_DOUBLE_EQ(ui.dry_run_balance->value(), 100000.0);
    EXPECT_DOUBLE_EQ(ui.dry_run_price->value(), 1000.0);
    EXPECT_GT(ui.grid_table->rowCount(), 2);
    EXPECT_EQ(ui.dr_balance_label->text(), "Balance USDT");

    // The worked example: 1 % of 100000 USDT lays its four rows.
    BotSettingsModel s;
    testing::worked_example(s);
    ui.first_step_doubleSpinBox->setValue(s.first_step);
    ui.orders_step_doubleSpinBox->setValue(s.order_step);
    ui.step_plus_doubleSpinBox->setValue(s.step_plus);
    ui.martingale_doubleSpinBox->setValue(s.martingale);
    ui.order_size_doubleSpinBox->setValue(s.order_size);
    ui.profit_doubleSpinBox->setValue(s.profit);
    ui.balance_limit_doubleSpinBox->setValue(s.balance_limit_p);
    ASSERT_EQ(ui.grid_table->rowCount(), 4);
    EXPECT_EQ(ui.grid_table->item(0, 0)->text(), "990");
    EXPECT_EQ(ui.grid_table->item(3, 0)->text(), "877");
    EXPECT_EQ(ui.limit_value->text(), "1,000.00");
    EXPECT_EQ(ui.coverage_value->text(), "12.30%");
    EXPECT_TRUE(ui.btn_save->isEnabled());

    // Another pair lays its own grid once its market is attached.
    ASSERT_TRUE(page.choose_pair("ETH/USDT"));
    ASSERT_TRUE(settle(page));
    EXPECT_DOUBLE_EQ(ui.dry_run_price->value(), 2000.0);
    ASSERT_GT(ui.grid_table->rowCount(), 0);
    EXPECT_EQ(ui.grid_table->item(0, 0)->text(), "1,980.00");
    EXPECT_EQ(stored_bots(), 0);
}

// Every refusal is named beside its field and holds Create; mended, Create comes back.
TEST_F(NewBot, ARefusedSettingIsNamedAndHoldsCreateUntilMended) {
    auto& page = open_new_page();
    auto& ui = *page.ui;
    struct Case {
        const char* what;
        std::function<void()> spoil, mend;
        SettingField field;
        const char* label;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"profit below the fees", [&] { ui.profit_doubleSpinBox->setValue(0.1); },
         [&] { ui.profit_doubleSpinBox->setValue(0.5); }, SettingField::PROFIT, "profit_problem",
         "Profit 0.1 % does not cover the fees of a round trip (0.2 %): each round would lose "
         "money"},
        {"a limit of 12,345,678 %", [&] { ui.balance_limit_doubleSpinBox->setValue(12345678); },
         [&] { ui.balance_limit_doubleSpinBox->setValue(100); }, SettingField::BALANCE_LIMIT,
         "balance_limit_problem",
         "A limit of 12,345,678 % would trade more than the whole balance: at most 100 %"},
        {"no open order", [&] { ui.open_orders_spinBox->setValue(0); },
         [&] { ui.open_orders_spinBox->setValue(2); }, SettingField::OPEN_ORDERS,
         "open_orders_problem", "Open orders 0 is out of range: 1 – 99 orders kept on the book"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.spoil();
        EXPECT_FALSE(ui.btn_save->isEnabled());
        EXPECT_EQ(page.problem_text(c.field), c.message);
        // Beside the field, in the field's own cell.
        auto* label = page.findChild<QLabel*>(c.label);
        ASSERT_NE(label, nullptr);
        EXPECT_TRUE(label->isVisibleTo(&page));
        EXPECT_EQ(label->text(), c.message);
        ui.btn_save->click();
        EXPECT_EQ(stored_bots(), 0);
        c.mend();
        EXPECT_TRUE(ui.btn_save->isEnabled());
        EXPECT_EQ(page.problem_text(c.field), "");
    }
}

// The checks on their own, as a command line would use them.
TEST(SettingsCheck, EachRefusalHasItsMessageAndAGoodSettingPasses) {
    auto good = [] {
        SettingsInput in;
        in.base = "BTC";
        in.stake = "USDT";
        in.balance = 1000;
        in.min_cost = 10;
        in.min_amount = 0.001;
        in.rows = 5;
        return in;
    };
    EXPECT_TRUE(check_settings(good()).empty());
    struct Case {
        const char* what;
        std::function<void(SettingsInput&)> edit;
        SettingField field;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"profit 0", [](auto& in) { in.profit = 0; }, SettingField::PROFIT,
         "Profit 0 % does not cover the fees of a round trip (0.2 %): each round would lose "
         "money"},
        {"the account's own fee", [](auto& in) { in.fee_rate = 0.00075, in.profit = 0.1; },
         SettingField::PROFIT,
         "Profit 0.1 % does not cover the fees of a round trip (0.15 %): each round would lose "
         "money"},
        {"over 100 %", [](auto& in) { in.balance_limit = 150; }, SettingField::BALANCE_LIMIT,
         "A limit of 150 % would trade more than the whole balance: at most 100 %"},
        {"a limit of 0 %", [](auto& in) { in.balance_limit = 0; }, SettingField::BALANCE_LIMIT,
         "Balance limit 0 is out of range: 0.01 – 100 % of the free balance"},
        {"over the balance",
         [](auto& in) {
             in.limit_in_percent = false;
             in.balance_limit = 5000;
         },
         SettingField::BALANCE_LIMIT,
         "Balance limit 5,000 USDT is more than the 1,000 USDT free on the account"},
        {"a limit at the minimum",
         [](auto& in) {
             in.limit_in_percent = false;
             in.balance_limit = 10;
         },
         SettingField::BALANCE_LIMIT,
         "Balance limit 10 USDT is not above the market's minimum order of 10 USDT"},
        {"a short limit below the minimum amount",
         [](auto& in) {
             in.is_long = false;
             in.balance = 0.0005;
         },
         SettingField::BALANCE_LIMIT,
         "Balance limit 0.0005 BTC is not above the market's minimum order of 0.001 BTC"},
        {"a first order below the minimum", [](auto& in) { in.order_size = 0.5; },
         SettingField::ORDER_SIZE,
         "The first order of 5 USDT is below the market's minimum order of 10 USDT: raise the "
         "order size or the limit"},
        {"one row", [](auto& in) { in.rows = 1; }, SettingField::BALANCE_LIMIT,
         "These settings fit 1 order in the limit, and a grid needs at least 2: raise the limit "
         "or lower the order size or the martingale"},
        {"no step", [](auto& in) { in.order_step = 0, in.step_plus = 0; }, SettingField::ORDER_STEP,
         "With order step and step plus both 0 every order sits at the same price"},
        {"no open order", [](auto& in) { in.open_orders = 0; }, SettingField::OPEN_ORDERS,
         "Open orders 0 is out of range: 1 – 99 orders kept on the book"},
        {"a step beyond the field", [](auto& in) { in.martingale = 150; }, SettingField::MARTINGALE,
         "Martingale 150 is out of range: 0 – 99.99 % more for each next order"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto in = good();
        c.edit(in);
        const auto problems = check_settings(in);
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_EQ(problems[0].field, c.field);
        EXPECT_EQ(problems[0].message, c.message);
    }
    // Unknowns skip what needs them: no balance, no market, no preview yet.
    SettingsInput unknown;
    unknown.limit_in_percent = false;
    unknown.balance_limit = 5000;
    EXPECT_TRUE(check_settings(unknown).empty());
}

}  // namespace
}  // namespace tarvel
