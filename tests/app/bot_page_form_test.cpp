// The bot page form: what BotPage relies on finding after setupUi, and the bounds the input
// fields put on what a bot's settings can hold.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QBoxLayout>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QGridLayout>
#include <QHeaderView>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStringList>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QWidget>
#include <string>
#include <vector>

#include "app/main_window/resources.h"
#include "ui_bot_page.h"

namespace {

class BotPageForm : public ::testing::Test {
  protected:
    void SetUp() override {
        // Typed numbers use '.', whatever the machine's locale.
        page.setLocale(QLocale::c());
        ui.setupUi(&page);
    }

    template <typename T>
    T* child(const char* name) {
        auto* w = page.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }

    QWidget page;
    Ui_bot_page ui;
};

QStringList header_texts(QTableWidget* table) {
    QStringList texts;
    for (int c = 0; c < table->columnCount(); ++c) {
        auto* item = table->horizontalHeaderItem(c);
        texts << (item != nullptr ? item->text() : QStringLiteral("<none>"));
    }
    return texts;
}

struct Named {
    const char* name;
    const char* cls;
};

TEST_F(BotPageForm, PageIsNamedAndSized) {
    EXPECT_EQ(page.objectName(), "bot_page");
    EXPECT_EQ(page.size(), QSize(720, 691));
}

TEST_F(BotPageForm, EveryWidgetTheBehaviourUsesIsFoundOnceByNameWithItsKind) {
    const std::vector<Named> widgets = {
        // header
        {"top", "QFrame"},
        {"trade_page_header", "QFrame"},
        {"trade_pair", "QLabel"},
        {"trade_exchange", "QLabel"},
        {"bot_info", "QLabel"},
        {"btn_save", "QPushButton"},
        {"btn_start", "QPushButton"},
        {"btn_stop", "QPushButton"},
        {"btn_more", "QPushButton"},
        // identity
        {"pair_info", "QFrame"},
        {"pair_info_div", "QFrame"},
        {"base_currency_settings_div", "QFrame"},
        {"label_5", "QLabel"},
        {"base_currency_lineEdit", "QLineEdit"},
        {"stake_currency_lineEdit", "QLineEdit"},
        {"exchange_settings_div", "QFrame"},
        {"exchange_label", "QLabel"},
        {"exchange_comboBox", "QComboBox"},
        {"strategy_settings_div", "QFrame"},
        {"strategy_label", "QLabel"},
        {"strategy_comboBox", "QComboBox"},
        // settings
        {"settings_div", "QFrame"},
        {"first_step_doubleSpinBox", "QDoubleSpinBox"},
        {"open_orders_spinBox", "QSpinBox"},
        {"type_limits_comboBox", "QComboBox"},
        {"orders_step_doubleSpinBox", "QDoubleSpinBox"},
        {"profit_doubleSpinBox", "QDoubleSpinBox"},
        {"balance_limit_doubleSpinBox", "QDoubleSpinBox"},
        {"step_plus_doubleSpinBox", "QDoubleSpinBox"},
        {"reload_doubleSpinBox", "QDoubleSpinBox"},
        {"order_size_doubleSpinBox", "QDoubleSpinBox"},
        {"martingale_doubleSpinBox", "QDoubleSpinBox"},
        {"interval_doubleSpinBox", "QDoubleSpinBox"},
        // tabs
        {"tab_frame", "QFrame"},
        {"tabWidget", "QTabWidget"},
        {"tab", "QWidget"},
        {"grid_widget", "QWidget"},
        {"logs_widget", "QWidget"},
        // live trade
        {"round_info", "QFrame"},
        {"round_info_price", "QFrame"},
        {"round_info_balance", "QFrame"},
        {"round_info_trade_balance", "QFrame"},
        {"round_info_profit", "QFrame"},
        {"start_price_label", "QLabel"},
        {"current_price_label", "QLabel"},
        {"take_profit_price_text_label", "QLabel"},
        {"take_profit_price_label", "QLabel"},
        {"aviable_base_currency_title", "QLabel"},
        {"aviable_base_currency_value", "QLabel"},
        {"aviable_stake_currency_title", "QLabel"},
        {"aviable_stake_currency_value", "QLabel"},
        {"profit_orader_amount_name", "QLabel"},
        {"in_orders_base_currency_name", "QLabel"},
        {"in_orders_base_currency_value", "QLabel"},
        {"in_orders_stake_currency_name", "QLabel"},
        {"in_orders_stake_currency_value", "QLabel"},
        {"balance_limit_label_div", "QLabel"},
        {"balance_limit_value_label", "QLabel"},
        {"profit_total_label", "QLabel"},
        {"profit_value_label", "QLabel"},
        {"label_2", "QLabel"},
        {"last_profit_value_label", "QLabel"},
        {"current_grid_table", "QTableWidget"},
        // test trade
        {"grid_data", "QFrame"},
        {"grid_test", "QFrame"},
        {"dr_balance", "QFrame"},
        {"dr_balance_label", "QLabel"},
        {"dry_run_balance", "QDoubleSpinBox"},
        {"btn_reload_balance", "QPushButton"},
        {"dr_price", "QFrame"},
        {"dr_price_label", "QLabel"},
        {"dry_run_price", "QDoubleSpinBox"},
        {"btn_reload_price", "QPushButton"},
        {"grid_info", "QFrame"},
        {"frame_coverage", "QFrame"},
        {"coverage_label", "QLabel"},
        {"coverage_value", "QLabel"},
        {"frame_limit", "QFrame"},
        {"limit_label", "QLabel"},
        {"limit_value", "QLabel"},
        {"frame_used_limit", "QFrame"},
        {"used_limit_label", "QLabel"},
        {"used_limit_value", "QLabel"},
        {"grid_frame", "QFrame"},
        {"grid_table", "QTableWidget"},
        // logs
        {"logs_text", "QPlainTextEdit"},
    };
    for (const auto& [name, cls] : widgets) {
        const auto found = page.findChildren<QWidget*>(QString::fromLatin1(name));
        ASSERT_EQ(found.size(), 1) << name;
        EXPECT_STREQ(found.front()->metaObject()->className(), cls) << name;
    }
    EXPECT_EQ(ui.grid_layout->objectName(), "grid_layout");
    EXPECT_EQ(ui.grid_layout, ui.grid_frame->layout());
    EXPECT_EQ(ui.grid_layout->indexOf(ui.grid_table), 0);
}

TEST_F(BotPageForm, FourBlocksStackTopToBottomWithoutGaps) {
    auto* top = qobject_cast<QVBoxLayout*>(page.layout());
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->spacing(), 0);
    EXPECT_EQ(top->contentsMargins(), QMargins(0, 0, 0, 0));
    ASSERT_EQ(top->count(), 4);
    EXPECT_EQ(top->itemAt(0)->widget(), ui.top);
    EXPECT_EQ(top->itemAt(1)->widget(), ui.pair_info);
    EXPECT_EQ(top->itemAt(2)->widget(), ui.settings_div);
    EXPECT_EQ(top->itemAt(3)->widget(), ui.tab_frame);

    EXPECT_EQ(ui.top->minimumHeight(), 60);
    EXPECT_EQ(ui.top->maximumHeight(), 60);
    EXPECT_EQ(ui.trade_pair->minimumHeight(), 22);
    EXPECT_EQ(ui.trade_pair->alignment(), Qt::AlignLeading | Qt::AlignLeft | Qt::AlignTop);
    auto* header = ui.trade_page_header->layout();
    EXPECT_EQ(header->spacing(), 0);
    EXPECT_EQ(header->contentsMargins(), QMargins(5, 5, 5, 5));
    EXPECT_EQ(header->indexOf(ui.trade_pair), 0);
    EXPECT_EQ(header->indexOf(ui.trade_exchange), 1);
    EXPECT_EQ(ui.pair_info->layout()->contentsMargins().top(), 0);
    EXPECT_EQ(ui.pair_info_div->layout()->contentsMargins(), QMargins(5, 5, 5, 5));

    auto* tabs = ui.tab_frame->layout();
    EXPECT_EQ(tabs->spacing(), 0);
    EXPECT_EQ(tabs->contentsMargins(), QMargins(10, 10, 10, 10));
    ASSERT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->itemAt(0)->widget(), ui.tabWidget);
    // The spacer under the tabs fills the page while the tabs are hidden (a new bot).
    ASSERT_NE(ui.verticalSpacer, nullptr);
    EXPECT_EQ(tabs->itemAt(1)->spacerItem(), ui.verticalSpacer);
    EXPECT_EQ(ui.verticalSpacer->sizeHint(), QSize(100, 0));
    EXPECT_EQ(ui.verticalSpacer->expandingDirections(), Qt::Vertical);
}

TEST_F(BotPageForm, HeaderButtonsStartDisabledWithTheirTextsSizesAndCursor) {
    struct Case {
        QPushButton* button;
        const char* text;
        QSize size;
        bool enabled;
    };
    const std::vector<Case> cases = {
        {ui.btn_save, " Save", {80, 40}, false},     {ui.btn_start, " Start", {80, 40}, false},
        {ui.btn_stop, " Stop", {80, 40}, false},     {ui.btn_more, "", {40, 40}, true},
        {ui.btn_reload_balance, "", {24, 24}, true}, {ui.btn_reload_price, "", {24, 24}, true},
    };
    for (const auto& c : cases) {
        const auto name = c.button->objectName().toStdString();
        EXPECT_EQ(c.button->text(), c.text) << name;
        EXPECT_EQ(c.button->minimumSize(), c.size) << name;
        EXPECT_EQ(c.button->maximumSize(), c.size) << name;
        EXPECT_EQ(c.button->isEnabled(), c.enabled) << name;
        EXPECT_EQ(c.button->cursor().shape(), Qt::PointingHandCursor) << name;
    }
    EXPECT_EQ(ui.btn_reload_balance->iconSize(), QSize(12, 12));
    EXPECT_EQ(ui.btn_reload_price->iconSize(), QSize(12, 12));
    // The header order: status line, then Save, Start, Stop and the more button at the right.
    auto* row = ui.top->layout();
    EXPECT_LT(row->indexOf(ui.trade_page_header), row->indexOf(ui.bot_info));
    EXPECT_LT(row->indexOf(ui.bot_info), row->indexOf(ui.btn_save));
    EXPECT_LT(row->indexOf(ui.btn_save), row->indexOf(ui.btn_start));
    EXPECT_LT(row->indexOf(ui.btn_start), row->indexOf(ui.btn_stop));
    EXPECT_LT(row->indexOf(ui.btn_stop), row->indexOf(ui.btn_more));
}

// The icons come from the program's resources; each coloured button shows a distinct image while
// disabled, so a wrong or missing path for either look shows here.
TEST_F(BotPageForm, ColouredButtonsShowTheirDarkImageWhileDisabled) {
    tarvel::init_resources();
    const QString dir = QStringLiteral(":/icons_svg/images/icons_svg/");
    auto image = [&](const QString& file) {
        return QIcon(dir + file).pixmap(QSize(20, 20)).toImage();
    };
    struct Case {
        QPushButton* button;
        const char* normal;
        const char* disabled;
    };
    const std::vector<Case> cases = {
        {ui.btn_save, "icon_save.svg", "icon_save_dark.svg"},
        {ui.btn_start, "icon_start.svg", "icon_start_dark.svg"},
        {ui.btn_stop, "icon_stop.svg", "icon_stop_dark.svg"},
        // No disabled image of its own: Qt derives it from the normal one.
        {ui.btn_reload_balance, "reload.svg", nullptr},
        {ui.btn_reload_price, "reload.svg", nullptr},
    };
    for (const auto& c : cases) {
        const auto name = c.button->objectName().toStdString();
        const QIcon icon = c.button->icon();
        const QImage normal = icon.pixmap(QSize(20, 20), QIcon::Normal).toImage();
        ASSERT_FALSE(normal.isNull()) << name;
        EXPECT_EQ(normal, image(QString::fromLatin1(c.normal))) << name;
        if (c.disabled != nullptr) {
            // A disabled path that does not load still gives an image (Qt derives one from the
            // normal look), so compare with the dark file itself.
            EXPECT_EQ(icon.pixmap(QSize(20, 20), QIcon::Disabled).toImage(),
                      image(QString::fromLatin1(c.disabled)))
                << name;
        }
    }
}

TEST_F(BotPageForm, TextsComeFromRetranslate) {
    const std::vector<std::pair<QLabel*, const char*>> labels = {
        {ui.trade_pair, "LUNA / USDT"},
        {ui.trade_exchange, "Binance"},
        {ui.bot_info, "Saved"},
        {ui.label_5, "Pair"},
        {ui.exchange_label, "Exchange"},
        {ui.strategy_label, "Strategy"},
        {ui.first_step_label, "First step"},
        {ui.open_orders_label, "Open orders"},
        {ui.type_limits_label, "Balance limit in"},
        {ui.orders_step_label, "Order step, %"},
        {ui.profit_label, "Profit, %"},
        {ui.balance_limit_label, "Balance limit"},
        {ui.step_plus_label, "Step plus, %"},
        {ui.reload_label, "Reload orders,%"},
        {ui.order_size_label, "Order size, %"},
        {ui.martingale_label, "Martingale, %"},
        {ui.label_6, "Request pause (s)"},
        {ui.label_4, "Start price"},
        {ui.start_price_label, "-"},
        {ui.label_3, "Current price"},
        {ui.current_price_label, "-"},
        {ui.take_profit_price_text_label, ""},
        {ui.take_profit_price_label, ""},
        {ui.label_8, "Available balance"},
        {ui.aviable_base_currency_title, "Base"},
        {ui.aviable_base_currency_value, "-"},
        {ui.aviable_stake_currency_title, "Stake"},
        {ui.aviable_stake_currency_value, "-"},
        {ui.profit_orader_amount_name, "Amount in orders"},
        {ui.in_orders_base_currency_name, "Base"},
        {ui.in_orders_base_currency_value, "-"},
        {ui.in_orders_stake_currency_name, "Stake"},
        {ui.in_orders_stake_currency_value, "-"},
        {ui.balance_limit_label_div, "Balance limit"},
        {ui.balance_limit_value_label, "-"},
        {ui.profit_total_label, "Profit"},
        {ui.profit_value_label, "-"},
        {ui.label_2, "Last profit"},
        {ui.last_profit_value_label, "-"},
        {ui.dr_balance_label, "Balance for calculate"},
        {ui.dr_price_label, "Price for the grid"},
        {ui.coverage_label, "Covers the price change for:"},
        {ui.coverage_value, ""},
        {ui.limit_label, "Limit:"},
        {ui.limit_value, ""},
        {ui.used_limit_label, "Used limit for trade:"},
        {ui.used_limit_value, ""},
    };
    for (const auto& [label, text] : labels) {
        EXPECT_EQ(label->text(), text) << label->objectName().toStdString();
        label->setText("changed");
    }
    ui.base_currency_lineEdit->setText("changed");
    ui.btn_start->setText("changed");
    ui.tabWidget->setTabText(0, "changed");

    ui.retranslateUi(&page);
    for (const auto& [label, text] : labels) {
        EXPECT_EQ(label->text(), text) << label->objectName().toStdString();
    }
    EXPECT_EQ(ui.base_currency_lineEdit->text(), "BTC");
    EXPECT_EQ(ui.stake_currency_lineEdit->text(), "BUSD");
    EXPECT_EQ(ui.btn_start->text(), " Start");
    EXPECT_EQ(ui.tabWidget->tabText(0), "Live trade");
}

// The value labels of the live view and of the preview summary read right-aligned.
TEST_F(BotPageForm, ValueLabelsAlignRight) {
    for (auto* label :
         {ui.start_price_label, ui.current_price_label, ui.take_profit_price_label,
          ui.aviable_base_currency_value, ui.aviable_stake_currency_value,
          ui.in_orders_base_currency_value, ui.in_orders_stake_currency_value,
          ui.balance_limit_value_label, ui.profit_value_label, ui.last_profit_value_label,
          ui.coverage_value, ui.limit_value, ui.used_limit_value}) {
        EXPECT_EQ(label->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight | Qt::AlignTrailing)
            << label->objectName().toStdString();
        EXPECT_EQ(label->alignment() & Qt::AlignVertical_Mask, Qt::AlignVCenter)
            << label->objectName().toStdString();
    }
}

TEST_F(BotPageForm, IdentityFieldsAndCombos) {
    EXPECT_EQ(ui.base_currency_lineEdit->maximumWidth(), 80);
    EXPECT_EQ(ui.stake_currency_lineEdit->maximumWidth(), 80);
    ASSERT_EQ(ui.strategy_comboBox->count(), 2);
    EXPECT_EQ(ui.strategy_comboBox->itemText(0), "LONG");
    EXPECT_EQ(ui.strategy_comboBox->itemText(1), "SHORT");
    EXPECT_EQ(ui.strategy_comboBox->currentText(), "LONG");
    ASSERT_EQ(ui.exchange_comboBox->count(), 1);
    EXPECT_EQ(ui.exchange_comboBox->itemText(0), "Binance");
    // The unit combo is the page's to fill: any item here would shift its index meaning.
    EXPECT_EQ(ui.type_limits_comboBox->count(), 0);
}

TEST_F(BotPageForm, SettingCellsSitInTheirGridPlaces) {
    struct Cell {
        QFrame* frame;
        QLabel* label;
        QWidget* field;
        int row;
        int column;
        int spacing;
    };
    const std::vector<Cell> cells = {
        {ui.first_step_settings_div, ui.first_step_label, ui.first_step_doubleSpinBox, 1, 0, 5},
        {ui.open_orders_settings_div, ui.open_orders_label, ui.open_orders_spinBox, 1, 1, 5},
        {ui.type_limits, ui.type_limits_label, ui.type_limits_comboBox, 1, 2, 0},
        {ui.orders_step_settings_div, ui.orders_step_label, ui.orders_step_doubleSpinBox, 2, 0, 5},
        {ui.profit_settings_div, ui.profit_label, ui.profit_doubleSpinBox, 2, 1, 5},
        {ui.balance_limit_settings_div, ui.balance_limit_label, ui.balance_limit_doubleSpinBox, 2,
         2, 5},
        {ui.step_plus_settings_div, ui.step_plus_label, ui.step_plus_doubleSpinBox, 3, 0, 5},
        {ui.reload_settings_div, ui.reload_label, ui.reload_doubleSpinBox, 3, 1, 5},
        {ui.order_size_settings_div, ui.order_size_label, ui.order_size_doubleSpinBox, 3, 2, 5},
        {ui.martingale_settings_div, ui.martingale_label, ui.martingale_doubleSpinBox, 6, 0, 5},
        {ui.interval_div, ui.label_6, ui.interval_doubleSpinBox, 6, 1, 5},
    };
    auto* grid = qobject_cast<QGridLayout*>(ui.settings_div->layout());
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->count(), static_cast<int>(cells.size()));
    for (const auto& c : cells) {
        const auto name = c.frame->objectName().toStdString();
        const int index = grid->indexOf(c.frame);
        ASSERT_GE(index, 0) << name;
        int row = -1, column = -1, row_span = 0, column_span = 0;
        grid->getItemPosition(index, &row, &column, &row_span, &column_span);
        EXPECT_EQ(row, c.row) << name;
        EXPECT_EQ(column, c.column) << name;
        EXPECT_EQ(row_span, 1) << name;
        EXPECT_EQ(column_span, 1) << name;

        auto* line = qobject_cast<QHBoxLayout*>(c.frame->layout());
        ASSERT_NE(line, nullptr) << name;
        EXPECT_EQ(line->spacing(), c.spacing) << name;
        EXPECT_EQ(line->contentsMargins(), QMargins(5, 5, 5, 5)) << name;
        EXPECT_EQ(line->indexOf(c.label), 0) << name;
        EXPECT_EQ(line->indexOf(c.field), 1) << name;
    }
}

struct Range {
    const char* name;
    double minimum;
    double maximum;
    int decimals;
    double step;
};

TEST_F(BotPageForm, DoubleFieldsCarryTheirRangesDecimalsAndSteps) {
    // Fields the form leaves at Qt's defaults (0 to 99.99, 2 decimals, step 1) are listed too:
    // a form that set them would change what a bot can store.
    const std::vector<Range> ranges = {
        {"first_step_doubleSpinBox", 0.0, 99.99, 2, 0.01},
        {"orders_step_doubleSpinBox", 0.0, 99.99, 2, 0.01},
        {"profit_doubleSpinBox", 0.0, 99.99, 2, 0.01},
        {"balance_limit_doubleSpinBox", 0.0, 99999999.0, 4, 1.0},
        {"step_plus_doubleSpinBox", 0.0, 99.99, 2, 0.01},
        {"reload_doubleSpinBox", 0.0, 99.99, 2, 0.01},
        {"order_size_doubleSpinBox", 0.01, 99.99, 2, 0.01},
        {"martingale_doubleSpinBox", 0.0, 99.99, 2, 0.01},
        {"interval_doubleSpinBox", 0.0, 99.99, 2, 1.0},
        {"dry_run_balance", 0.0, 999999.0, 8, 1.0},
        {"dry_run_price", 0.0, 999999.0, 8, 0.1},
    };
    for (const auto& r : ranges) {
        auto* field = child<QDoubleSpinBox>(r.name);
        ASSERT_NE(field, nullptr);
        EXPECT_DOUBLE_EQ(field->minimum(), r.minimum) << r.name;
        EXPECT_DOUBLE_EQ(field->maximum(), r.maximum) << r.name;
        EXPECT_EQ(field->decimals(), r.decimals) << r.name;
        EXPECT_DOUBLE_EQ(field->singleStep(), r.step) << r.name;
    }
    EXPECT_EQ(ui.open_orders_spinBox->minimum(), 0);
    EXPECT_EQ(ui.open_orders_spinBox->maximum(), 99);
    EXPECT_EQ(ui.open_orders_spinBox->singleStep(), 1);
}

// What a stored or computed value becomes when the page writes it into a field.
TEST_F(BotPageForm, WrittenValuesAreClampedAndRounded) {
    struct Case {
        const char* name;
        double written;
        double shown;
    };
    const std::vector<Case> cases = {
        {"martingale_doubleSpinBox", 150.0, 99.99},
        {"first_step_doubleSpinBox", 100.0, 99.99},
        {"first_step_doubleSpinBox", 1.234, 1.23},
        {"profit_doubleSpinBox", 0.0, 0.0},
        {"reload_doubleSpinBox", -1.0, 0.0},
        {"interval_doubleSpinBox", 2.0, 2.0},
        {"order_size_doubleSpinBox", 0.0, 0.01},
        {"order_size_doubleSpinBox", 0.004, 0.01},
        {"order_size_doubleSpinBox", 3.4, 3.4},
        {"balance_limit_doubleSpinBox", 99999999.0, 99999999.0},
        {"balance_limit_doubleSpinBox", 123456789.0, 99999999.0},
        {"balance_limit_doubleSpinBox", 1.23456, 1.2346},
        {"dry_run_balance", 999999.0, 999999.0},
        {"dry_run_balance", 1500000.0, 999999.0},
        {"dry_run_balance", 0.123456789, 0.12345679},
        {"dry_run_price", 0.00000001, 0.00000001},
        {"dry_run_price", 27012.345678912, 27012.34567891},
    };
    for (const auto& c : cases) {
        auto* field = child<QDoubleSpinBox>(c.name);
        ASSERT_NE(field, nullptr);
        field->setValue(c.written);
        EXPECT_NEAR(field->value(), c.shown, 1e-12) << c.name << " written " << c.written;
    }
    struct IntCase {
        int written;
        int shown;
    };
    for (const auto& c : std::vector<IntCase>{{2, 2}, {99, 99}, {100, 99}, {-1, 0}}) {
        ui.open_orders_spinBox->setValue(c.written);
        EXPECT_EQ(ui.open_orders_spinBox->value(), c.shown) << "open orders written " << c.written;
    }
}

// What a user can type: a keystroke that would leave the field's range or decimals is refused.
TEST_F(BotPageForm, TypedInputStaysInsideTheField) {
    struct Case {
        const char* name;
        const char* typed;
        double value;
    };
    const std::vector<Case> cases = {
        {"first_step_doubleSpinBox", "1.234", 1.23},
        {"first_step_doubleSpinBox", "100", 10.0},
        {"first_step_doubleSpinBox", "99.99", 99.99},
        {"balance_limit_doubleSpinBox", "99999999", 99999999.0},
        {"balance_limit_doubleSpinBox", "123456789", 12345678.0},
        {"balance_limit_doubleSpinBox", "0.123456", 0.1234},
        {"dry_run_price", "0.123456789", 0.12345678},
        {"dry_run_balance", "1000000", 100000.0},
    };
    for (const auto& c : cases) {
        auto* field = child<QDoubleSpinBox>(c.name);
        ASSERT_NE(field, nullptr);
        field->setValue(5.0);
        field->selectAll();
        QTest::keyClicks(field, QString::fromLatin1(c.typed));
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_NEAR(field->value(), c.value, 1e-12) << c.name << " typed " << c.typed;
    }
}

TEST_F(BotPageForm, TabsInOrderOpeningOnTestTrade) {
    ASSERT_EQ(ui.tabWidget->count(), 3);
    const std::vector<std::pair<QWidget*, const char*>> tabs = {
        {ui.tab, "Live trade"}, {ui.grid_widget, "Test trade"}, {ui.logs_widget, "Logs"}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ui.tabWidget->widget(i), tabs[i].first) << i;
        EXPECT_EQ(ui.tabWidget->tabText(i), tabs[i].second) << i;
    }
    EXPECT_EQ(ui.tabWidget->currentIndex(), 1);
    EXPECT_EQ(ui.tabWidget->tabText(ui.tabWidget->currentIndex()), "Test trade");

    struct Content {
        QWidget* tab;
        int spacing;
        QMargins margins;
        std::vector<QWidget*> widgets;
    };
    const std::vector<Content> contents = {
        {ui.tab, 10, {0, 10, 0, 10}, {ui.round_info, ui.current_grid_table}},
        {ui.grid_widget, 10, {0, 10, 0, 0}, {ui.grid_data, ui.grid_frame}},
        {ui.logs_widget, 0, {0, 10, 0, 0}, {ui.logs_text}},
    };
    for (const auto& c : contents) {
        const auto name = c.tab->objectName().toStdString();
        auto* layout = qobject_cast<QVBoxLayout*>(c.tab->layout());
        ASSERT_NE(layout, nullptr) << name;
        EXPECT_EQ(layout->spacing(), c.spacing) << name;
        EXPECT_EQ(layout->contentsMargins(), c.margins) << name;
        ASSERT_EQ(layout->count(), static_cast<int>(c.widgets.size())) << name;
        for (int i = 0; i < layout->count(); ++i) {
            EXPECT_EQ(layout->itemAt(i)->widget(), c.widgets[i]) << name << " item " << i;
        }
    }
}

TEST_F(BotPageForm, LiveViewBlocksStackTheirLines) {
    auto* row = ui.round_info->layout();
    EXPECT_EQ(row->spacing(), 10);
    EXPECT_EQ(row->contentsMargins(), QMargins(0, 0, 0, 0));
    const std::vector<QFrame*> blocks = {ui.round_info_price, ui.round_info_balance,
                                         ui.round_info_trade_balance, ui.round_info_profit};
    ASSERT_EQ(row->count(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(row->itemAt(i)->widget(), blocks[i]) << i;
    }
    // Each name sits left of its value on one line.
    const std::vector<std::pair<QLabel*, QLabel*>> lines = {
        {ui.label_4, ui.start_price_label},
        {ui.label_3, ui.current_price_label},
        {ui.take_profit_price_text_label, ui.take_profit_price_label},
        {ui.aviable_base_currency_title, ui.aviable_base_currency_value},
        {ui.aviable_stake_currency_title, ui.aviable_stake_currency_value},
        {ui.in_orders_base_currency_name, ui.in_orders_base_currency_value},
        {ui.in_orders_stake_currency_name, ui.in_orders_stake_currency_value},
        {ui.balance_limit_label_div, ui.balance_limit_value_label},
        {ui.profit_total_label, ui.profit_value_label},
        {ui.label_2, ui.last_profit_value_label},
        {ui.coverage_label, ui.coverage_value},
        {ui.limit_label, ui.limit_value},
        {ui.used_limit_label, ui.used_limit_value},
    };
    for (const auto& [name, value] : lines) {
        const auto label = name->objectName().toStdString();
        ASSERT_EQ(name->parentWidget(), value->parentWidget()) << label;
        auto* line = qobject_cast<QHBoxLayout*>(name->parentWidget()->layout());
        ASSERT_NE(line, nullptr) << label;
        EXPECT_EQ(line->spacing(), 0) << label;
        EXPECT_EQ(line->contentsMargins(), QMargins(0, 0, 0, 0)) << label;
        EXPECT_EQ(line->indexOf(name), 0) << label;
        EXPECT_EQ(line->indexOf(value), 1) << label;
    }
    EXPECT_TRUE(ui.round_info_price->isAncestorOf(ui.take_profit_price_label));
    EXPECT_TRUE(ui.round_info_balance->isAncestorOf(ui.aviable_stake_currency_value));
    EXPECT_TRUE(ui.round_info_trade_balance->isAncestorOf(ui.in_orders_stake_currency_value));
    EXPECT_TRUE(ui.round_info_profit->isAncestorOf(ui.last_profit_value_label));
    EXPECT_TRUE(ui.grid_test->isAncestorOf(ui.dry_run_price));
    EXPECT_TRUE(ui.grid_info->isAncestorOf(ui.used_limit_value));

    EXPECT_EQ(ui.grid_data->layout()->spacing(), 5);
    EXPECT_EQ(ui.grid_data->layout()->contentsMargins(), QMargins(0, 0, 0, 0));
    EXPECT_EQ(ui.grid_data->layout()->indexOf(ui.grid_test), 0);
    EXPECT_EQ(ui.grid_data->layout()->indexOf(ui.grid_info), 1);
    EXPECT_EQ(ui.grid_layout->spacing(), 0);
    EXPECT_EQ(ui.grid_layout->contentsMargins(), QMargins(0, 0, 0, 0));
}

TEST_F(BotPageForm, TablesHaveTheirColumnsAndAreReadOnly) {
    struct Table {
        QTableWidget* table;
        QStringList headers;
    };
    const QStringList preview = {"Price",   "Coverage",     "Amount", "Cost",
                                 "Balance", "Profit price", "Profit"};
    const std::vector<Table> tables = {
        {ui.current_grid_table, preview + QStringList{"Order"}},
        {ui.grid_table, preview},
    };
    for (const auto& t : tables) {
        const auto name = t.table->objectName().toStdString();
        EXPECT_EQ(t.table->columnCount(), t.headers.size()) << name;
        EXPECT_EQ(header_texts(t.table), t.headers) << name;
        EXPECT_EQ(t.table->rowCount(), 0) << name;
        EXPECT_EQ(t.table->editTriggers(), QAbstractItemView::NoEditTriggers) << name;
        EXPECT_FALSE(t.table->tabKeyNavigation()) << name;
        EXPECT_TRUE(t.table->alternatingRowColors()) << name;
        EXPECT_EQ(t.table->sizeAdjustPolicy(), QAbstractScrollArea::AdjustToContentsOnFirstShow)
            << name;
    }
    EXPECT_TRUE(ui.grid_table->isCornerButtonEnabled());

    // A row the page appends cannot be edited by the user, neither by double click nor by key.
    page.show();
    ui.grid_table->insertRow(0);
    auto* cell = new QTableWidgetItem("27000.0");
    ui.grid_table->setItem(0, 0, cell);
    const QPoint centre = ui.grid_table->visualItemRect(cell).center();
    QTest::mouseClick(ui.grid_table->viewport(), Qt::LeftButton, {}, centre);
    QTest::mouseDClick(ui.grid_table->viewport(), Qt::LeftButton, {}, centre);
    QTest::keyClick(ui.grid_table, Qt::Key_F2);
    QTest::keyClicks(ui.grid_table, "1");
    EXPECT_TRUE(ui.grid_table->findChildren<QLineEdit*>().isEmpty());
    EXPECT_EQ(cell->text(), "27000.0");
}

TEST_F(BotPageForm, LogViewIsReadOnlyAndSelectableByMouseOnly) {
    EXPECT_TRUE(ui.logs_text->isReadOnly());
    EXPECT_EQ(ui.logs_text->textInteractionFlags(), Qt::TextSelectableByMouse);
}

// A style sheet that Qt cannot parse is dropped whole, with only a console warning: the page
// would lose its dark theme. The style roles are checked on a few representative widgets.
TEST(BotPageFormStyle, StyleSheetParsesAndGivesTheDarkTheme) {
    static std::vector<std::string> warnings;
    warnings.clear();
    const auto previous = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext&, const QString& message) {
            if (type == QtWarningMsg && message.contains("style", Qt::CaseInsensitive)) {
                warnings.push_back(message.toStdString());
            }
        });
    QWidget page;
    Ui_bot_page ui;
    ui.setupUi(&page);
    // Polishing applies the style sheet; nothing needs painting for that.
    page.ensurePolished();
    for (auto* w : page.findChildren<QWidget*>()) {
        w->ensurePolished();
    }
    qInstallMessageHandler(previous);
    EXPECT_TRUE(warnings.empty()) << warnings.front();

    EXPECT_EQ(ui.label_5->palette().color(QPalette::WindowText), QColor(179, 179, 179));
    EXPECT_EQ(ui.first_step_label->palette().color(QPalette::WindowText), QColor(179, 179, 179));
    EXPECT_EQ(ui.base_currency_lineEdit->palette().color(QPalette::Text), QColor(27, 29, 35));
    EXPECT_EQ(ui.base_currency_lineEdit->palette().color(QPalette::Base), QColor("#D1D5DB"));
    EXPECT_EQ(ui.first_step_doubleSpinBox->palette().color(QPalette::Text), QColor(27, 29, 35));
    EXPECT_EQ(ui.trade_pair->font().pointSize(), 12);
    EXPECT_EQ(ui.trade_pair->font().weight(), QFont::DemiBold);
    EXPECT_EQ(ui.trade_pair->font().family(), "Segoe UI");
    EXPECT_EQ(ui.bot_info->font().pointSize(), 8);
    EXPECT_EQ(ui.bot_info->font().weight(), QFont::Normal);
    EXPECT_TRUE(page.styleSheet().contains(":/icons_svg/images/icons_svg/icon_more_options.svg"));
}

}  // namespace
