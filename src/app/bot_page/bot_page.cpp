#include "app/bot_page/bot_page.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QBoxLayout>
#include <QComboBox>
#include <QCompleter>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRect>
#include <QSignalBlocker>
#include <QSpacerItem>
#include <QSpinBox>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableWidget>
#include <QTableWidgetItem>
#include <QTimer>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "app/backtest/backtest_dialog.h"
#include "app/bot_page/bot_orders.h"
#include "app/bot_page/leftover_orders.h"
#include "app/bot_page/more_sub_menu.h"
#include "app/bot_view.h"
#include "app/charts/charts.h"
#include "app/confirm/confirm.h"
#include "app/figures.h"
#include "app/gui_inbox.h"
#include "app/history/history_controller.h"
#include "app/history/history_tab.h"
#include "app/log_text.h"
#include "app/stream_mode.h"
#include "base/clock.h"
#include "base/display_number.h"
#include "base/text.h"
#include "core/bot.h"
#include "core/bots.h"
#include "exchange/exchange.h"
#include "exchange/exchanges.h"
#include "repository/bot_model.h"
#include "repository/bot_settings_model.h"
#include "repository/grid_model.h"
#include "repository/unit_of_work.h"
#include "settings/settings.h"
#include "ui_bot_page.h"

namespace tarvel {

namespace {

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

// A profit in green, a loss in red, nothing to show in the label's usual colour.
void set_profit_text(QLabel* label, double value, int places) {
    const QString text = figure_text(value, places);
    if (label->text() != text) {
        label->setText(text);
    }
    const auto color = profit_color(value, places);
    const QString style =
        color ? QStringLiteral("color: %1;").arg(color->name(QColor::HexRgb)) : QString();
    if (label->styleSheet() != style) {
        label->setStyleSheet(style);
    }
}

std::string to_upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

std::string to_lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// "binance" -> "Binance", "okx" -> "OKX": the exchange's name as the exchange writes it. The
// box's texts lower-cased are the names the store keeps.
QString title_case(const std::string& name) {
    return qs(exchange_title(name));
}

void set_text(QLabel* label, const QString& text) {
    // A tick that sees nothing new must not make the label lay itself out again.
    if (label->text() != text) {
        label->setText(text);
    }
}

bool works(State s) {
    return s == State::RUNNING || s == State::STOPPING;
}

// The figures of one grid row as both tables show them.
struct RowCells {
    QString price, coverage, amount, cost, used, profit_price, profit;
    std::optional<QColor> profit_color;
};

// One number of places for a whole column, so that its points line up: the market's, or, before
// the market's rules are in, as many as the column's longest figure needs.
template <typename Field>
int column_places(const GridModel& grid, std::optional<int> known, Field field) {
    if (known) {
        return *known;
    }
    int places = 0;
    for (const auto& row : grid.rows) {
        places = std::max(places, fitting_decimals(field(*row)));
    }
    return places;
}

std::vector<RowCells> row_cells(const GridModel& grid, bool long_bot, const Figures& figures) {
    const int price_places = column_places(
        grid, figures.price, [](const RowModel& r) { return std::max(r.price, r.profit_price); });
    const int amount_places =
        column_places(grid, figures.amount, [](const RowModel& r) { return r.amount; });
    std::vector<RowCells> out;
    out.reserve(grid.rows.size());
    double running = 0.0;
    for (const auto& row : grid.rows) {
        running += long_bot ? row->cost : row->amount;
        RowCells c;
        c.price = figure_text(row->price, price_places);
        const double coverage =
            grid.start_price == 0.0
                ? 0.0
                : (long_bot ? grid.start_price - row->price : row->price - grid.start_price) /
                      grid.start_price * 100;
        c.coverage = percent_text(coverage);
        c.amount = figure_text(row->amount, amount_places);
        c.cost = figure_text(row->cost, figures.quote);
        // A limit of 0.0 leaves nothing to measure the row against.
        c.used = grid.balance_limit == 0.0 ? QStringLiteral("-")
                                           : percent_text(running / grid.balance_limit * 100);
        c.profit_price = figure_text(row->profit_price, price_places);
        c.profit = figure_text(row->profit, figures.grid);
        c.profit_color = profit_color(row->profit, figures.grid);
        out.push_back(std::move(c));
    }
    return out;
}

// Figures read right-aligned, so that with the same places per column their points line up;
// words (the order's status) stay centred.
QTableWidgetItem* put_cell(QTableWidget* table, int row, int column, const QString& text,
                           Qt::Alignment alignment = Qt::AlignRight | Qt::AlignVCenter) {
    auto* item = new QTableWidgetItem(text);
    item->setTextAlignment(alignment);
    table->setItem(row, column, item);
    return item;
}

void fill_row(QTableWidget* table, int r, const RowCells& c) {
    put_cell(table, r, 0, c.price);
    put_cell(table, r, 1, c.coverage);
    put_cell(table, r, 2, c.amount);
    put_cell(table, r, 3, c.cost);
    put_cell(table, r, 4, c.used);
    put_cell(table, r, 5, c.profit_price);
    auto* profit = put_cell(table, r, 6, c.profit);
    if (c.profit_color) {
        profit->setForeground(*c.profit_color);
    }
}

constexpr int kMeasuredRows = 50;

void clear_table(QTableWidget* table) {
    table->setRowCount(0);
}

// The columns share the table's width equally, as far as every header and cell still reads
// whole: a column that needs more than an equal share gets what it needs and the others share
// the rest; a table too narrow even for that gives each column its need and scrolls sideways.
void fit_columns(QTableWidget* table) {
    auto* header = table->horizontalHeader();
    const int n = table->columnCount();
    if (n == 0) {
        return;
    }
    header->setSectionResizeMode(QHeaderView::Fixed);
    const QAbstractItemView* view = table;
    std::vector<int> need(static_cast<std::size_t>(n));
    std::vector<int> narrow(static_cast<std::size_t>(n));  // with its header wrapped
    std::vector<int> padding(static_cast<std::size_t>(n));
    QStringList texts;
    int total = 0;
    const QFontMetrics metrics(header->font());
    for (int c = 0; c < n; ++c) {
        const auto i = static_cast<std::size_t>(c);
        const int cells = view->sizeHintForColumn(c);
        const int whole = header->sectionSizeHint(c);
        int longest_word = 0;
        const QString text = table->horizontalHeaderItem(c) != nullptr
                                 ? table->horizontalHeaderItem(c)->text()
                                 : QString();
        for (const auto& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            longest_word = std::max(longest_word, metrics.horizontalAdvance(word));
        }
        texts << text;
        padding[i] = std::max(0, whole - metrics.horizontalAdvance(text));
        need[i] = std::max(whole, cells);
        narrow[i] = std::max(longest_word + padding[i], cells);
        total += need[i];
    }
    // A page too narrow for the headers on one line wraps them rather than scroll sideways.
    if (total > table->viewport()->width()) {
        need = narrow;
    }
    std::vector<bool> own(static_cast<std::size_t>(n), false);  // sized by its need
    int room = table->viewport()->width();
    int sharing = n;
    for (bool changed = true; changed && sharing > 0;) {
        changed = false;
        const int share = room / sharing;
        for (std::size_t c = 0; c < need.size(); ++c) {
            if (!own[c] && need[c] > share) {
                own[c] = true;
                room -= need[c];
                --sharing;
                changed = true;
            }
        }
    }
    int left = std::max(room, 0);
    int shares = sharing;
    int text_height = metrics.height();
    for (int c = 0; c < n; ++c) {
        const auto i = static_cast<std::size_t>(c);
        int width = need[i];
        if (!own[i]) {
            width = std::max(need[i], left / shares);
            left -= width;
            --shares;
        }
        if (header->sectionSize(c) != width) {
            header->resizeSection(c, width);
        }
        text_height = std::max(
            text_height, metrics
                             .boundingRect(QRect(0, 0, std::max(1, width - padding[i]), 1 << 20),
                                           Qt::AlignCenter | Qt::TextWordWrap, texts[c])
                             .height());
    }
    // The header grows to the lines its texts take (Qt sizes it for one line).
    const int height = header->sizeHint().height() - metrics.height() + text_height;
    if (header->minimumHeight() != height) {
        header->setMinimumHeight(height);
    }
}

// Fits a table's columns again whenever its visible width changes (the window is resized, or a
// vertical scroll bar comes or goes).
class ColumnFitter final : public QObject {
  public:
    explicit ColumnFitter(QTableWidget* table) : QObject(table), table_(table) {
        table->viewport()->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize && watched == table_->viewport()) {
            fit_columns(table_);
        }
        return false;
    }

  private:
    QTableWidget* table_;
};

// The picker's lists show each market's quote coin and minimum order beside its pair, in the
// muted colour, so that the pair itself stays what is typed and completed.
constexpr int kHintRole = Qt::UserRole + 1;

class MarketDelegate final : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyledItemDelegate::paint(painter, option, index);
        const QString hint = index.data(kHintRole).toString();
        if (hint.isEmpty()) {
            return;
        }
        painter->save();
        painter->setPen(QColor(0x8a, 0x93, 0xa3));
        painter->drawText(option.rect.adjusted(0, 0, -10, 0), Qt::AlignRight | Qt::AlignVCenter,
                          hint);
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        const QString hint = index.data(kHintRole).toString();
        size.setWidth(size.width() + 30 + option.fontMetrics.horizontalAdvance(hint));
        return size;
    }
};

// Turns a cell's row (label and field) into the first line of a stack, so that a message can
// sit beneath its field across the cell's width instead of squeezing the row.
void stack_under(QWidget* cell, QWidget* message) {
    auto* outer = static_cast<QBoxLayout*>(cell->layout());
    auto* row = new QWidget(cell);
    auto* inner = new QHBoxLayout(row);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(outer->spacing());
    while (QLayoutItem* item = outer->takeAt(0)) {
        inner->addItem(item);
    }
    outer->setDirection(QBoxLayout::TopToBottom);
    outer->setSpacing(2);
    outer->addWidget(row);
    outer->addWidget(message);
}

// A minimum as a sentence needs it: grouped, without trailing zeros.
QString min_text(double value) {
    QString text = QString::number(value, 'f', 8);
    while (text.contains(QLatin1Char('.')) &&
           (text.endsWith(QLatin1Char('0')) || text.endsWith(QLatin1Char('.')))) {
        text.chop(1);
    }
    return text;
}

}  // namespace

// --- failures --------------------------------------------------------------------------------

// A failure in one of the page's slots (a database that refuses a write, an exchange that answers
// nonsense) ends that slot: the window goes on, and the status line says what failed.
template <typename F>
void BotPage::guarded(F&& action) {
    try {
        action();
    } catch (const std::exception& e) {
        console_line(std::string("Bot page: ") + e.what());
        ui->bot_info->setText(qs(e.what()));
    }
}

void BotPage::save_settings() {
    guarded([&] { save_settings_now(); });
}

void BotPage::start_bot() {
    guarded([&] { start_bot_now(); });
}

void BotPage::update_grid_table() {
    guarded([&] {
        update_grid_table_now();
        check_form();
    });
}

void BotPage::sub_menu_clicked(const QString& command) {
    guarded([&] { sub_menu_clicked_now(command); });
}

// --- construction ----------------------------------------------------------------------------

BotPage::BotPage(Bots& bots_, std::shared_ptr<Bot> bot_, Settings& global_settings_,
                 QWidget* parent)
    : QWidget(parent),
      ui(std::make_unique<Ui_bot_page>()),
      bots(bots_),
      bot(std::move(bot_)),
      global_settings(global_settings_),
      is_new(!bot) {
    GuiInbox::instance();  // made here, on the GUI thread
    ui->setupUi(this);
    // A few rows of each grid at any window size; the page scrolls for them in a small window.
    ui->current_grid_table->setMinimumHeight(kMinimumTableHeight);
    ui->grid_table->setMinimumHeight(kMinimumTableHeight);
    // A figure never runs into its label ("Current price42,000.00"), however narrow the boxes.
    for (auto* line : findChildren<QHBoxLayout*>()) {
        if (line->objectName().startsWith(QLatin1String("round_info_"))) {
            line->setSpacing(8);
        }
    }
    for (auto* table : {ui->grid_table, ui->current_grid_table}) {
        table->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter |
                                                       Qt::Alignment(Qt::TextWordWrap));
        // The widths are measured on the rows in view and a few more, not on every row of a
        // long grid: the numbers of one column have much the same length.
        table->horizontalHeader()->setResizeContentsPrecision(kMeasuredRows);
        new ColumnFitter(table);
    }
    if (!is_new) {
        settings = bot->settings();
        if (!settings) {
            // A bot whose settings row is missing gets the defaults; the next save stores them.
            settings = std::make_shared<BotSettingsModel>();
            settings->bot_id = bot->id;
            bot->set_settings(settings);
        }
        connect(ui->btn_start, &QPushButton::clicked, this, &BotPage::start_bot);
        connect(ui->btn_stop, &QPushButton::clicked, this, &BotPage::stop_bot);
        _bot_state = shown_state(*bot);
    } else {
        settings = std::make_shared<BotSettingsModel>();
    }

    update_info();
    ui->bot_info->clear();
    ui->exchange_comboBox->clear();
    for (const auto& name : global_settings.working_exchanges()) {
        ui->exchange_comboBox->addItem(title_case(name));
    }
    if (!is_new) {
        // A bot whose exchange has no working keys (cleared since) still names its own
        // exchange, not the first one that works.
        const QString own = title_case(bot->exchange_name.value_or(""));
        if (!own.isEmpty() && ui->exchange_comboBox->findText(own) < 0) {
            ui->exchange_comboBox->addItem(own);
        }
    }
    if (is_new) {
        // BTC/USDT is listed on every exchange the program trades on; the markets, once loaded,
        // replace it with the first USDT market where it is not.
        ui->base_currency_lineEdit->setText(QStringLiteral("BTC"));
        ui->stake_currency_lineEdit->setText(QStringLiteral("USDT"));
        build_pair_picker();
    }
    build_problem_labels();
    set_up_keyboard();

    for (auto* spin :
         {ui->first_step_doubleSpinBox, ui->orders_step_doubleSpinBox, ui->step_plus_doubleSpinBox,
          ui->order_size_doubleSpinBox, ui->martingale_doubleSpinBox, ui->profit_doubleSpinBox,
          ui->reload_doubleSpinBox, ui->interval_doubleSpinBox, ui->balance_limit_doubleSpinBox}) {
        connect(spin, &QDoubleSpinBox::valueChanged, this, &BotPage::on_change_settings);
    }
    connect(ui->open_orders_spinBox, &QSpinBox::valueChanged, this, &BotPage::on_change_settings);
    connect(ui->type_limits_comboBox, &QComboBox::currentIndexChanged, this,
            &BotPage::type_limits_changed);
    connect(ui->base_currency_lineEdit, &QLineEdit::textChanged, this, &BotPage::creating_new);
    connect(ui->stake_currency_lineEdit, &QLineEdit::textChanged, this, &BotPage::creating_new);
    connect(ui->strategy_comboBox, &QComboBox::currentIndexChanged, this, &BotPage::creating_new);
    connect(ui->exchange_comboBox, &QComboBox::currentIndexChanged, this, &BotPage::creating_new);
    connect(ui->btn_save, &QPushButton::clicked, this, &BotPage::save_settings);
    connect(ui->btn_more, &QPushButton::clicked, this, &BotPage::show_submenu);
    connect(ui->btn_reload_balance, &QPushButton::clicked, this, &BotPage::update_balance);
    connect(ui->btn_reload_price, &QPushButton::clicked, this, &BotPage::update_price);
    connect(ui->dry_run_balance, &QDoubleSpinBox::valueChanged, this, &BotPage::update_grid_table);
    connect(ui->dry_run_price, &QDoubleSpinBox::valueChanged, this, &BotPage::update_grid_table);

    ui->btn_save->setEnabled(false);
    load_settings();
    update_status();
    status_box = new MoreSubMenu(this);
    connect(status_box, &MoreSubMenu::status, this, &BotPage::sub_menu_clicked);
    leftovers = new LeftoverOrders(ui->tab);
    ui->tab_layout->insertWidget(1, leftovers);
    connect(leftovers, &LeftoverOrders::cancel, this, &BotPage::cancel_leftovers);
    connect(ui->tabWidget, &QTabWidget::currentChanged, this, &BotPage::tab_changed);
    // The settings as they stand, replayed over past prices before money is put behind them.
    // With the preview it stands beside: the same settings, over past prices instead of one.
    // (The header has no room to spare beside a new bot's title, nor the tab bar beside its tabs.)
    btn_backtest = new QPushButton(tr("Backtest over past prices"), ui->grid_test);
    btn_backtest->setObjectName(QStringLiteral("btn_backtest"));
    btn_backtest->setCursor(Qt::PointingHandCursor);
    btn_backtest->setToolTip(tr("Run these settings over the last weeks of prices"));
    btn_backtest->setStyleSheet(QStringLiteral(
        "QPushButton { background-color: rgba(70,70,70,0.5); color: rgb(220, 224, 230); "
        "border-radius: 5px; padding: 4px 12px; } QPushButton:hover { background-color: "
        "rgb(59, 130, 246); }"));
    ui->grid_test_layout->addWidget(btn_backtest);
    connect(btn_backtest, &QPushButton::clicked, this, &BotPage::open_backtest);

    if (is_new) {
        // A bot not yet created has no round and no log: only the preview, so that its grid is
        // seen before money is committed to it.
        ui->tabWidget->setTabVisible(0, false);
        ui->tabWidget->setTabVisible(2, false);
        ui->tabWidget->setCurrentIndex(1);
        _current_tab_index = 1;
        ui->verticalSpacer->changeSize(0, 0, QSizePolicy::Fixed, QSizePolicy::Fixed);
        ui->tab_frame->layout()->invalidate();
        ui->btn_save->setEnabled(true);
        ui->btn_save->setText(tr("Create"));
        update_title();
        set_strategy_texts();
        attach_draft();
        check_form();
        return;
    }

    ui->in_orders_base_currency_name->setText(qs(bot->base_currency));
    ui->in_orders_stake_currency_name->setText(qs(bot->stake_currency));
    {
        // The exchange's name and its mode on one line, under the title.
        auto* exchange_row = new QWidget(ui->trade_page_header);
        exchange_row->setObjectName(QStringLiteral("trade_exchange_row"));
        exchange_row->setStyleSheet(QStringLiteral("background-color: transparent;"));
        auto* row = new QHBoxLayout(exchange_row);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        delete ui->trade_page_header_layout->replaceWidget(ui->trade_exchange, exchange_row);
        row->addWidget(ui->trade_exchange);
        stream_mode = new StreamModeLabel(exchange_row);
        stream_mode->setObjectName(QStringLiteral("stream_mode"));
        stream_mode->hide();
        row->addWidget(stream_mode, 1);
        show_stream_mode();
    }
    // The pair's recent candles with the grid drawn over them, above the grid's table.
    price_chart = new PriceChart(ui->tab);
    price_chart->setMinimumHeight(230);
    price_chart->setMaximumHeight(300);
    price_chart->setAccessibleName(tr("Price chart with the grid"));
    ui->tab_layout->insertWidget(ui->tab_layout->indexOf(ui->current_grid_table), price_chart, 0);
    // What the bot made, round by round: read from the file when the tab is shown.
    history_tab = new HistoryTab(qs(bot->base_currency), qs(bot->stake_currency),
                                 qs(grid_currency()), ui->tabWidget);
    history = new HistoryController(bot, history_tab, this);
    ui->tabWidget->addTab(history_tab, tr("History"));
    ui->verticalSpacer->changeSize(0, 0, QSizePolicy::Fixed, QSizePolicy::Fixed);
    ui->tab_frame->layout()->invalidate();
    // The view keeps no more than the bot's short log does, however long the page stays open.
    ui->logs_text->setMaximumBlockCount(static_cast<int>(Bot::kShortLogLines));
    if (works(bot->state)) {
        ui->tabWidget->setCurrentIndex(0);
        // The form may open on this tab already, and then no change is signalled.
        _current_tab_index = 0;
    } else {
        ui->tabWidget->setCurrentIndex(1);
        _current_tab_index = 1;
        if (bot->exchange()) {
            update_balance();
            update_price();
            update_grid_table();
        } else {
            // Attaching waits for the exchange registry and may load the markets: that happens
            // on the attach thread, and the preview fills once the adapter is there.
            auto b = bot;
            off_gui<int>(
                [b] {
                    b->init();
                    if (auto adapter = b->exchange()) {
                        // Warm the caches the preview reads, so that it needs no second press.
                        adapter->get_price(b->pair);
                        adapter->balance_refresh(false);
                    }
                    return 0;
                },
                [this](int) {
                    update_balance();
                    update_price();
                    update_grid_table();
                });
        }
    }
    set_strategy_texts();
    check_form();
    update_tab_trade(true);
    if (_bot_state == State::STOPPED) {
        finish_orphaned_stop();
        check_leftovers();
    }
    timer = new QTimer(this);
    timer->setInterval(1000);
    connect(timer, &QTimer::timeout, this, &BotPage::updater);
    QTimer::singleShot(10, this, &BotPage::timer_start);
}

BotPage::~BotPage() = default;

bool BotPage::is_long() const {
    if (!bot) {
        return ui->strategy_comboBox->currentText() != QStringLiteral("SHORT");
    }
    return !bot->strategy || *bot->strategy == Strategies::LONG;
}

std::string BotPage::base_currency() const {
    return bot ? bot->base_currency
               : to_upper(ui->base_currency_lineEdit->text().trimmed().toStdString());
}

std::string BotPage::stake_currency() const {
    return bot ? bot->stake_currency
               : to_upper(ui->stake_currency_lineEdit->text().trimmed().toStdString());
}

std::string BotPage::grid_currency() const {
    return is_long() ? stake_currency() : base_currency();
}

template <typename R>
void BotPage::off_gui(std::function<R()> work, std::function<void(R)> done) {
    ++_pending;
    QPointer<BotPage> self(this);
    std::thread([work = std::move(work), done = std::move(done), self]() mutable {
        R result{};
        try {
            result = work();
        } catch (const std::exception& e) {
            console_line(std::string("Bot page: ") + e.what());
        }
        GuiInbox::instance().post(
            [self, done = std::move(done), result = std::move(result)]() mutable {
                if (self) {
                    --self->_pending;
                    done(std::move(result));
                }
            });
    }).detach();
}

void BotPage::update_info() {
    if (is_new) {
        update_title();
        return;
    }
    ui->trade_pair->setText(qs(bot->base_currency + " / " + bot->stake_currency));
    ui->base_currency_lineEdit->setText(qs(bot->base_currency));
    ui->stake_currency_lineEdit->setText(qs(bot->stake_currency));
    ui->trade_exchange->setText(title_case(bot->exchange_name.value_or("")));
    if (bot->strategy) {
        const int i = ui->strategy_comboBox->findText(qs(std::string(to_name(*bot->strategy))));
        if (i >= 0) {
            ui->strategy_comboBox->setCurrentIndex(i);
        }
    }
}

void BotPage::update_title() {
    if (!is_new) {
        return;
    }
    // Until it is created the page names what Create would make.
    const QString middle = QStringLiteral(" \u00b7 ");
    ui->trade_pair->setText(tr("New bot") + middle + qs(base_currency() + "/" + stake_currency()) +
                            middle + ui->strategy_comboBox->currentText());
    ui->trade_exchange->setText(ui->exchange_comboBox->currentText());
    if (pair_hint != nullptr) {
        show_pair_hint();
    }
}

void BotPage::set_strategy_texts() {
    const QString base = qs(base_currency());
    const QString stake = qs(stake_currency());
    const QString unit = is_long() ? stake : base;
    ui->dr_balance_label->setText(tr("Balance") + QLatin1Char(' ') + unit);
    if (is_long()) {
        ui->coverage_label->setText(tr("Max. coverage:"));
    }
    ui->limit_label->setText(tr("Balance limit in") + QLatin1Char(' ') + unit);
    ui->profit_orader_amount_name->setText(is_long() ? tr("In SELL order") : tr("In BUY order"));
    ui->balance_limit_label_div->setText(tr("Limit") + QLatin1Char(' ') + unit);
    ui->profit_total_label->setText(tr("Profit") + QLatin1Char(' ') + unit);
    QStringList headers = {tr("Price"),
                           tr("Coverage"),
                           tr("Amount") + QLatin1Char(' ') + base,
                           tr("Cost in") + QLatin1Char(' ') + stake,
                           tr("Used balance"),
                           tr("Profit price"),
                           tr("Profit") + QLatin1Char(' ') + unit};
    ui->grid_table->setHorizontalHeaderLabels(headers);
    headers << tr("Order");
    ui->current_grid_table->setHorizontalHeaderLabels(headers);
}

// --- settings form ---------------------------------------------------------------------------

void BotPage::load_settings() {
    if (!is_new) {
        const int i = ui->exchange_comboBox->findText(title_case(bot->exchange_name.value_or("")));
        if (i >= 0) {
            ui->exchange_comboBox->setCurrentIndex(i);
        }
        ui->aviable_base_currency_title->setText(qs(bot->base_currency));
        ui->aviable_stake_currency_title->setText(qs(bot->stake_currency));
    }
    const BotSettingsModel& s = *settings;
    ui->martingale_doubleSpinBox->setValue(s.martingale);
    ui->reload_doubleSpinBox->setValue(s.reload);
    ui->open_orders_spinBox->setValue(s.open_orders);
    ui->interval_doubleSpinBox->setValue(s.interval);
    ui->profit_doubleSpinBox->setValue(s.profit);
    ui->order_size_doubleSpinBox->setValue(s.order_size);
    ui->step_plus_doubleSpinBox->setValue(s.step_plus);
    ui->first_step_doubleSpinBox->setValue(s.first_step);
    ui->orders_step_doubleSpinBox->setValue(s.order_step);

    ui->type_limits_comboBox->clear();
    if (is_new) {
        ui->type_limits_comboBox->addItems({tr("Numbers"), QStringLiteral("%")});
    } else {
        ui->type_limits_comboBox->addItems({qs(grid_currency()), QStringLiteral("%")});
    }
    if (s.limit_in_percent == 1) {
        ui->type_limits_comboBox->setCurrentIndex(1);
        ui->balance_limit_doubleSpinBox->setValue(s.balance_limit_p);
    } else {
        ui->balance_limit_doubleSpinBox->setValue(s.balance_limit_n);
    }
    note_values_not_shown(s);
    // What the fields show differs from what is stored: Save stores what they show.
    ui->btn_save->setEnabled(!_load_notes.empty());
    _save_held = false;
}

void BotPage::note_values_not_shown(const BotSettingsModel& s) {
    _load_notes.clear();
    const bool percent = s.limit_in_percent == 1;
    const std::pair<SettingField, double> stored[] = {
        {SettingField::FIRST_STEP, s.first_step},
        {SettingField::ORDER_STEP, s.order_step},
        {SettingField::STEP_PLUS, s.step_plus},
        {SettingField::ORDER_SIZE, s.order_size},
        {SettingField::MARTINGALE, s.martingale},
        {SettingField::PROFIT, s.profit},
        {SettingField::RELOAD, s.reload},
        {SettingField::OPEN_ORDERS, static_cast<double>(s.open_orders)},
        {SettingField::INTERVAL, s.interval},
        {SettingField::BALANCE_LIMIT, percent ? s.balance_limit_p : s.balance_limit_n},
    };
    for (const auto& [field, value] : stored) {
        QAbstractSpinBox* input = nullptr;
        for (const auto& [f, label] : _problem_labels) {
            if (f == field) {
                input = label->parentWidget()->findChild<QAbstractSpinBox*>();
            }
        }
        double shown = value;
        int places = 0;
        if (auto* box = qobject_cast<QDoubleSpinBox*>(input)) {
            shown = box->value();
            places = box->decimals();
        } else if (auto* box = qobject_cast<QSpinBox*>(input)) {
            shown = box->value();
        } else {
            continue;
        }
        if (std::isfinite(value) && std::fabs(value - shown) <= 0.5 * std::pow(10.0, -places)) {
            continue;
        }
        const QString plain = std::isfinite(value) ? QString::number(value, 'g', 12)
                                                   : QStringLiteral("an invalid number");
        _load_notes[field] = tr("Stored %1 is outside %2: shown as %3, stored so when saved")
                                 .arg(plain, qs(setting_range(field, percent).hint),
                                      QString::number(shown, 'f', places));
    }
    check_form();
}

void BotPage::creating_new() {
    if (is_new) {
        ui->bot_info->setText(tr("Create new bot"));
        ui->btn_save->setText(tr("Create"));
        update_title();
        set_strategy_texts();
        attach_draft();
        on_change_settings();
        return;
    }
    const bool same =
        to_lower(ui->exchange_comboBox->currentText().toStdString()) ==
            bot->exchange_name.value_or("") &&
        bot->strategy &&
        to_upper(ui->strategy_comboBox->currentText().toStdString()) ==
            std::string(to_name(*bot->strategy)) &&
        to_upper(ui->base_currency_lineEdit->text().toStdString()) == bot->base_currency &&
        to_upper(ui->stake_currency_lineEdit->text().toStdString()) == bot->stake_currency;
    const bool stopped = bot->state == State::STOPPED;
    if (!same) {
        ui->bot_info->setText(tr("Create new bot"));
        ui->btn_save->setText(tr("Create"));
        if (stopped) {
            ui->btn_start->setEnabled(false);
        }
        _create_new = true;
        on_change_settings();
        return;
    }
    if (stopped && !_starting) {
        ui->btn_start->setEnabled(_problems.empty());
    }
    _create_new = false;
    ui->bot_info->clear();
    ui->btn_save->setText(tr("Save"));
}

void BotPage::on_change_settings() {
    // While a save waits for the exchange, a second press would run the same checks against a
    // table that does not hold the first bot yet.
    if (!_saving) {
        ui->btn_save->setEnabled(true);
    }
    if (_current_tab_index == 1) {
        update_grid_table();
    }
    check_form();
}

void BotPage::type_limits_changed(int index) {
    if (index == 1) {
        ui->balance_limit_doubleSpinBox->setValue(settings->balance_limit_p);
        return;
    }
    if (index != 0) {
        return;  // the combo is being emptied
    }
    if (settings->balance_limit_n == 0.0 && bot) {
        auto adapter = bot->exchange();
        if (adapter && adapter->good()) {
            auto grid = works(bot->state) ? bot->grid_snapshot() : nullptr;
            ui->balance_limit_doubleSpinBox->setValue(grid ? grid->balance_limit
                                                           : adapter->get_balance(grid_currency()));
            return;
        }
    }
    ui->balance_limit_doubleSpinBox->setValue(settings->balance_limit_n);
}

void BotPage::_fill_settings(BotSettingsModel& record) const {
    record.first_step = ui->first_step_doubleSpinBox->value();
    record.order_step = ui->orders_step_doubleSpinBox->value();
    record.step_plus = ui->step_plus_doubleSpinBox->value();
    record.order_size = ui->order_size_doubleSpinBox->value();
    record.martingale = ui->martingale_doubleSpinBox->value();
    record.profit = ui->profit_doubleSpinBox->value();
    record.reload = ui->reload_doubleSpinBox->value();
    record.open_orders = ui->open_orders_spinBox->value();
    record.interval = ui->interval_doubleSpinBox->value();
    const int unit = ui->type_limits_comboBox->currentIndex();
    record.limit_in_percent = unit;
    if (unit == 1) {
        record.balance_limit_p = ui->balance_limit_doubleSpinBox->value();
    } else {
        record.balance_limit_n = ui->balance_limit_doubleSpinBox->value();
    }
}

void BotPage::save_settings_now() {
    if (_saving) {
        return;
    }
    if (!_problems.empty()) {
        // The button is disabled then; a call from elsewhere is refused alike.
        ui->bot_info->setText(qs(_problems.front().message));
        return;
    }
    const std::int64_t last_activity = clock::utc_seconds();
    if (is_new || _create_new) {
        const std::string base = to_upper(ui->base_currency_lineEdit->text().toStdString());
        const std::string stake = to_upper(ui->stake_currency_lineEdit->text().toStdString());
        const std::string exchange_name =
            to_lower(ui->exchange_comboBox->currentText().toStdString());
        const std::string strategy = to_upper(ui->strategy_comboBox->currentText().toStdString());
        if (BotModel::count(base, stake, strategy, exchange_name) > 0) {
            ui->bot_info->setText(
                tr("A %1 bot for %2/%3 on %4 exists already")
                    .arg(qs(strategy), qs(base), qs(stake), title_case(exchange_name)));
            return;
        }
        // The registry waits until it has opened the configured exchanges, and an adapter opened
        // now loads its markets: neither may hold the window.
        _saving = true;
        ui->btn_save->setEnabled(false);
        // Shared: the work may end after the page and the registry's other users are gone.
        auto registry = bots.shared_exchanges();
        const std::string pair = base + "/" + stake;
        off_gui<int>(
            [registry, exchange_name, pair] {
                auto adapter = registry->get(exchange_name);
                if (!adapter) {
                    return 0;
                }
                const auto markets = adapter->markets();
                return markets && markets->is_object() && markets->contains(pair) ? 2 : 1;
            },
            [this, base, stake, exchange_name, strategy, last_activity](int verdict) {
                finish_create(base, stake, exchange_name, strategy, last_activity, verdict);
            });
        return;
    }
    bot->last_activity = last_activity;
    BotModel::updated(bot->id, last_activity);
    _fill_settings(*settings);
    if (settings->id == 0) {
        db::UnitOfWork::current()->add(settings);
    }
    BotSettingsModel::commit();
    emit reload();
    // What the fields show is what is stored now.
    _load_notes.clear();
    check_form();
    ui->btn_save->setEnabled(false);
    ui->bot_info->setText(tr("Saved "));
}

void BotPage::finish_create(const std::string& base, const std::string& stake,
                            const std::string& exchange_name, const std::string& strategy,
                            std::int64_t last_activity, int verdict) {
    _saving = false;
    guarded(
        [&] { finish_create_now(base, stake, exchange_name, strategy, last_activity, verdict); });
}

void BotPage::finish_create_now(const std::string& base, const std::string& stake,
                                const std::string& exchange_name, const std::string& strategy,
                                std::int64_t last_activity, int verdict) {
    if (verdict != 2) {
        ui->bot_info->setText(verdict == 0 ? tr("Invalid exchange") : tr("Invalid trading pair"));
        ui->btn_save->setEnabled(true);
        return;
    }
    auto uow = db::UnitOfWork::current();
    // The new row is read back as a live bot, so that the registry takes this very record
    // when the window asks for the new id.
    auto record = std::make_shared<Bot>();
    record->exchange_name = exchange_name;
    record->base_currency = base;
    record->stake_currency = stake;
    record->strategy = strategies_from_name(strategy);
    record->last_activity = last_activity;
    uow->add(record);
    BotModel::commit();
    const auto stored = BotModel::get(record->id);
    const std::int64_t id = stored ? stored->id : record->id;

    auto s = std::make_shared<BotSettingsModel>();
    s->bot_id = id;
    _fill_settings(*s);
    uow->add(s);
    BotSettingsModel::commit();
    emit add(id);
    ui->btn_save->setEnabled(false);
    ui->bot_info->setText(tr("Saved "));
}

void BotPage::tab_changed(int index) {
    _current_tab_index = index;
    if (index == 1) {
        update_balance();
        update_price();
    } else if (index == 0) {
        update_tab_trade();
    } else if (index == 2) {
        append_new_logs();
    } else if (index == kHistoryTab && history != nullptr) {
        _history_profit = bot->profit.load();
        history->refresh();
    }
}

void BotPage::update_balance() {
    double balance = 0.0;
    if (auto b = preview_bot()) {
        if (auto adapter = b->exchange()) {
            balance = adapter->get_balance(grid_currency());
        }
    }
    // At the coin's usual places: "10,000.00 USDT", not "10000.00000000".
    const Figures figures = preview_bot() ? Figures::of(*preview_bot()) : Figures{};
    set_figure(ui->dry_run_balance, balance, figures.grid);
}

void BotPage::set_figure(QDoubleSpinBox* box, double value, int places) {
    if (box->decimals() != places) {
        box->setDecimals(places);
    }
    box->setValue(value);
}

void BotPage::show_preview_price(double price) {
    const Figures figures = preview_bot() ? Figures::of(*preview_bot()) : Figures{};
    set_figure(ui->dry_run_price, price, figures.price_places(price));
}

std::optional<double> BotPage::cached_price() const {
    const auto b = preview_bot();
    auto adapter = b ? b->exchange() : nullptr;
    if (!adapter) {
        return 0.0;
    }
    const auto tickers = adapter->tickers();
    if (!tickers) {
        return 0.0;  // the adapter gave up on its credentials
    }
    const auto it = tickers->find(b->pair);
    if (it == tickers->end()) {
        return std::nullopt;
    }
    const auto last = it->find("last");
    return (last != it->end() && last->is_number()) ? last->get<double>() : 0.0;
}

void BotPage::fetch_price(std::function<void(double)> done) {
    _price_waiters.push_back(std::move(done));
    if (_price_waiters.size() > 1) {
        return;  // the reading under way serves this caller too
    }
    auto adapter = preview_bot()->exchange();
    const std::string pair = preview_bot()->pair;
    off_gui<double>([adapter, pair] { return adapter->get_price(pair); },
                    [this](double price) {
                        auto waiters = std::move(_price_waiters);
                        _price_waiters.clear();
                        for (auto& waiter : waiters) {
                            waiter(price);
                        }
                    });
}

void BotPage::update_price() {
    const auto price = cached_price();
    if (price) {
        show_preview_price(*price);
        return;
    }
    fetch_price([this](double p) { show_preview_price(p); });
}

// --- preview ---------------------------------------------------------------------------------

void BotPage::update_grid_table_now() {
    BotSettingsModel preview;
    _fill_settings(preview);
    clear_table(ui->grid_table);
    _preview_rows.reset();
    const double balance = ui->dry_run_balance->value();
    const double price = ui->dry_run_price->value();
    const auto b = preview_bot();
    if (balance == 0.0 || price == 0.0 || !b) {
        return;
    }
    const auto grid = b->get_playground_grid(preview, balance, price);
    if (!grid) {
        return;  // the adapter does not work: the summary keeps what it showed
    }
    // Without the market's rules the engine lays nothing, and that says nothing of the settings.
    if (b->market_rules()) {
        _preview_rows = static_cast<int>(grid->rows.size());
    }
    const Figures figures = Figures::of(*b);
    const auto cells = row_cells(*grid, is_long(), figures);
    ui->grid_table->setRowCount(static_cast<int>(cells.size()));
    for (std::size_t r = 0; r < cells.size(); ++r) {
        fill_row(ui->grid_table, static_cast<int>(r), cells[r]);
    }
    QString coverage = percent_text(0.0);
    QString used = percent_text(0.0);
    if (!grid->rows.empty()) {
        const auto& last = *grid->rows.back();
        const double cov =
            (is_long() ? grid->start_price - last.price : last.price - grid->start_price) /
            grid->start_price * 100;
        coverage = percent_text(cov);
        double total = 0.0;
        for (const auto& row : grid->rows) {
            total += is_long() ? row->cost : row->amount;
        }
        used = grid->balance_limit == 0.0 ? QStringLiteral("-")
                                          : percent_text(total / grid->balance_limit * 100);
    }
    fit_columns(ui->grid_table);
    ui->coverage_value->setText(coverage);
    ui->limit_value->setText(figure_text(grid->balance_limit, figures.grid));
    ui->used_limit_value->setText(used);
}

// --- live view -------------------------------------------------------------------------------

void BotPage::timer_start() {
    if (timer) {
        timer->start();
    }
}

void BotPage::updater() {
    if (!bot) {
        return;
    }
    const State s = shown_state(*bot);
    if (s != _bot_state) {
        _bot_state = s;
        // The worker has taken the start over (or something else moved the bot on).
        _starting = false;
        if (s == State::STOPPED) {
            finish_orphaned_stop();
        }
        update_status();
        if (s == State::STOPPED) {
            check_leftovers();
        } else if (leftovers->isVisible()) {
            leftovers->hide();  // a new start cancels them itself
        }
    } else if (_starting) {
        check_start_outcome();
    } else if (shown_error(*bot) != _shown_error) {
        update_status();  // a wait for the exchange began or ended, or the worker failed
    }
    show_stream_mode();
    if (_current_tab_index == 0) {
        update_tab_trade();
    } else if (_current_tab_index == 2) {
        append_new_logs();
    } else if (_current_tab_index == kHistoryTab && history != nullptr &&
               bot->profit.load() != _history_profit) {
        // A round was booked while the tab is shown: its row is in the file now.
        _history_profit = bot->profit.load();
        history->refresh();
    }
}

void BotPage::finish_orphaned_stop() {
    const State asked = bot->state;
    if (asked == State::STOPPED || asked == State::RUNNING || bot->worker_alive()) {
        // A resumed bot whose worker gave up keeps its stored RUNNING: the next start resumes
        // its round rather than laying a new one.
        return;
    }
    guarded([&] { bot->on_stopped_bot(); });
}

void BotPage::check_start_outcome() {
    // Read before the state: a reason the worker gives while it runs ("Waiting for the exchange:
    // ...") then meets a state that is no longer STOPPED.
    bool ended = !bot->error().empty();
    if (shown_state(*bot) != State::STOPPED) {
        return;
    }
    // The worker ended without trading ("Exchange API not working" leaves the state as it was),
    // or ran and stopped between two ticks, which leaves the state where it was too: its
    // "Bot STOPPED" line tells.
    if (!ended) {
        const auto lines = bot->logs_from(_start_logs_mark);
        ended = std::find(lines.begin(), lines.end(), "Bot STOPPED") != lines.end();
    }
    if (ended) {
        // Say why rather than leave "Starting... " standing.
        _starting = false;
        update_status();
        check_leftovers();
    }
}

void BotPage::update_status() {
    ui->btn_start->setEnabled(false);
    ui->btn_stop->setEnabled(false);
    if (is_new) {
        return;
    }
    switch (_bot_state) {
        case State::RUNNING:
            ui->btn_stop->setEnabled(true);
            ui->bot_info->setText(tr("In work "));
            break;
        case State::STOPPED:
            // A changed identity makes Save create another bot; Start would start this one with
            // settings meant for that other bot.
            ui->btn_start->setEnabled(!_starting && !_create_new && _problems.empty());
            ui->bot_info->setText(tr("Stopped "));
            break;
        case State::STOPPING:
            // The round runs to its take-profit: a start now would only race the stop.
            ui->bot_info->setText(tr("Stopping... "));
            break;
        case State::EXTRA_STOP:
            // The position is being sold: it may take several steps, and the page says so
            // until the worker has sold it.
            ui->bot_info->setText(tr("Selling…"));
            break;
        default:
            break;
    }
    // The worker's last error, in red, whatever the state: a wait for the exchange (until
    // when), or why it stopped on its own. A stop the user forced leaves "Stopped ".
    const std::string error = bot ? shown_error(*bot) : std::string();
    _shown_error = error;
    const bool show_error =
        !error.empty() && !_starting && !(_bot_state == State::STOPPED && _stop_forced);
    if (show_error) {
        ui->bot_info->setText(qs(error));
    }
    const QString style =
        show_error ? QStringLiteral("color: %1;").arg(QLatin1String(kLossColor)) : QString();
    if (ui->bot_info->styleSheet() != style) {
        ui->bot_info->setStyleSheet(style);
    }
}

void BotPage::clear_live_table() {
    ui->current_grid_table->setRowCount(0);
    _has_grid = false;
    ui->take_profit_price_text_label->setText(QString());
    ui->take_profit_price_label->setText(QString());
    ui->start_price_label->setText(QStringLiteral("-"));
    const Figures figures = Figures::of(*bot);
    ui->in_orders_base_currency_value->setText(figure_text(0.0, figures.amount_places(0.0)));
    ui->in_orders_stake_currency_value->setText(figure_text(0.0, figures.quote));
    ui->balance_limit_value_label->setText(QStringLiteral("-"));
}

void BotPage::update_tab_trade(bool first) {
    if (!bot) {
        return;
    }
    std::shared_ptr<GridModel> grid;
    if (auto live = bot->grid()) {
        // Cleared before the copy is taken: a change the worker makes after the copy marks the
        // grid again, and the next tick draws it.
        const bool changed = live->updated.exchange(false);
        grid = bot->grid_snapshot();
        if (grid && (changed || first || !_has_grid)) {
            update_current_trade_info_from(*grid);
            _has_grid = true;
        }
    }
    if (!grid && _has_grid) {
        clear_live_table();
    }
    const Figures figures = Figures::of(*bot);
    const auto price_text = [figures](double v) { return figure_text(v, figures.price_places(v)); };
    if (grid) {
        set_text(ui->start_price_label, price_text(grid->start_price));
        set_text(ui->balance_limit_value_label, figure_text(grid->balance_limit, figures.grid));
        if (grid->take_profit_order.is_null()) {
            set_text(ui->take_profit_price_text_label, tr("Reload price"));
            set_text(ui->take_profit_price_label, price_text(grid->reload_price));
            set_text(ui->in_orders_base_currency_value,
                     figure_text(0.0, figures.amount_places(0.0)));
            set_text(ui->in_orders_stake_currency_value, figure_text(0.0, figures.quote));
        } else {
            set_text(ui->take_profit_price_text_label, tr("Profit price"));
            set_text(ui->take_profit_price_label, price_text(grid->take_profit_price));
            set_text(ui->in_orders_base_currency_value,
                     figure_text(grid->take_profit_amount,
                                 figures.amount_places(grid->take_profit_amount)));
            set_text(
                ui->in_orders_stake_currency_value,
                figure_text(grid->take_profit_price * grid->take_profit_amount, figures.quote));
        }
    }
    refresh_balances_on_change(grid.get());
    show_balance_age();
    update_price_chart(grid.get());
    auto adapter = bot->exchange();
    if (adapter && adapter->good()) {
        set_text(ui->aviable_base_currency_value,
                 figure_text(adapter->get_balance(bot->base_currency), figures.base));
        set_text(ui->aviable_stake_currency_value,
                 figure_text(adapter->get_balance(bot->stake_currency), figures.quote));
        set_profit_text(ui->profit_value_label, bot->profit, figures.grid);
        set_profit_text(ui->last_profit_value_label, bot->last_profit, figures.grid);
        if (const auto price = cached_price()) {
            set_text(ui->current_price_label, price_text(*price));
        } else {
            fetch_price(
                [this, price_text](double p) { set_text(ui->current_price_label, price_text(p)); });
        }
    }
}

void BotPage::refresh_balances_on_change(const GridModel* grid) {
    const std::array<double, 5> moves = {
        grid != nullptr ? grid->total_amount : -1.0,
        grid != nullptr ? grid->take_profit_amount : -1.0,
        bot->profit.load(),
        static_cast<double>(static_cast<int>(shown_state(*bot))),
        bot->last_profit.load(),
    };
    const bool moved = _balance_moves && *_balance_moves != moves;
    _balance_moves = moves;
    auto adapter = bot->exchange();
    if (!moved || _balance_reading || !adapter || !adapter->good()) {
        return;
    }
    // One reading at a time; a change meanwhile is caught by the reading under way or the next.
    _balance_reading = true;
    off_gui<bool>([adapter] { return adapter->balance_refresh(true); },
                  [this](bool) { _balance_reading = false; });
}

void BotPage::update_price_chart(const GridModel* grid) {
    if (price_chart == nullptr) {
        return;
    }
    // The grid's lines and the round's fills at every tick, from what the page holds already.
    ChartGrid lines;
    double bought = 0.0;
    double cost = 0.0;
    if (grid != nullptr) {
        for (const auto& row : grid->rows) {
            const auto& order = row->order;
            const bool filled =
                order.is_object() && order.value("status", std::string()) == "closed";
            if (filled) {
                bought += row->amount;
                cost += row->cost;
            } else if (row->price > 0.0) {
                lines.entries.push_back(row->price);
            }
        }
        if (grid->take_profit_order.is_object() && grid->take_profit_price > 0.0) {
            lines.take_profit = grid->take_profit_price;
        }
        if (bought > 0.0) {
            lines.average = cost / bought;
        }
    }
    if (lines.entries != _chart_lines.entries || lines.take_profit != _chart_lines.take_profit ||
        lines.average != _chart_lines.average) {
        price_chart->show_grid(lines);
        _chart_lines = lines;
    }
    std::vector<ChartFill> fills;
    const std::int64_t round = grid != nullptr ? grid->round : -1;
    for (const auto& entry : bot->ledger().snapshot()) {
        if (entry.round == round && entry.filled > 0.0) {
            fills.push_back({entry.updated_at, entry.cost / entry.filled, entry.side == "buy"});
        }
    }
    if (static_cast<int>(fills.size()) != price_chart->fill_count()) {
        price_chart->show_fills(fills);
    }
    // The candles every half minute, from the exchange, off the window's thread.
    const std::int64_t now = clock::utc_ms();
    auto adapter = bot->exchange();
    if (_reading_candles || !adapter || !adapter->good() || now - _candles_read_at < 30'000) {
        return;
    }
    _reading_candles = true;
    _candles_read_at = now;
    const std::string pair = bot->pair;
    off_gui<std::vector<ChartCandle>>(
        [adapter, pair] {
            std::vector<ChartCandle> out;
            for (const auto& c : adapter->recent_candles(pair, "1m", 120)) {
                out.push_back({c.open_ms, c.open, c.high, c.low, c.close});
            }
            return out;
        },
        [this](std::vector<ChartCandle> candles) {
            _reading_candles = false;
            if (candles.empty()) {
                price_chart->show_message(tr("No candles from the exchange yet"));
                return;
            }
            const Figures figures = Figures::of(*bot);
            price_chart->show_candles(candles, figures.price_places(candles.back().close));
            price_chart->show_grid(_chart_lines);
        });
}

void BotPage::open_backtest() {
    if (!_problems.empty()) {
        ui->bot_info->setText(qs(_problems.front().message));
        return;
    }
    const auto b = preview_bot();
    auto* dialog = new BacktestDialog(b ? b->exchange() : nullptr,
                                      b ? b->exchange_name.value_or("") : std::string(),
                                      base_currency() + "/" + stake_currency(), form_input(), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->set_form_setter([this](SettingField field, double v) { set_form_value(field, v); });
    backtest_dialog = dialog;
    dialog->show();
    dialog->run();
}

void BotPage::show_balance_age() {
    auto adapter = bot->exchange();
    const std::int64_t read_at = adapter ? adapter->last_balance_refresh() : 0;
    const std::int64_t age = read_at > 0 ? clock::utc_seconds() - read_at : 0;
    QString title = tr("Available balance");
    if (age > 60) {
        // A reading that failed, or an account the refresher has not come back to: say how old
        // the figures are rather than pass them off as now.
        title += age < 3600 ? tr(" · %1 min ago").arg(age / 60) : tr(" · %1 h ago").arg(age / 3600);
    }
    set_text(ui->label_8, title);
}

void BotPage::show_stream_mode() {
    if (stream_mode == nullptr) {
        return;
    }
    const auto adapter = bot->exchange();
    if (!adapter) {
        // Not attached yet, or no working keys: there is no connection to describe.
        stream_mode->hide();
        return;
    }
    const auto entry = global_settings.get_exchange(bot->exchange_name.value_or(""));
    const bool keys = entry && !entry->public_key().empty();
    stream_mode->set_mode(tarvel::stream_mode(adapter.get(), keys), QStringLiteral("\u00b7 "));
    stream_mode->show();
}

void BotPage::update_current_trade_info() {
    if (!bot) {
        return;
    }
    if (auto grid = bot->grid_snapshot()) {
        update_current_trade_info_from(*grid);
    } else {
        clear_table(ui->current_grid_table);
    }
}

void BotPage::update_current_trade_info_from(const GridModel& grid) {
    auto* table = ui->current_grid_table;
    clear_table(table);
    const auto cells = row_cells(grid, is_long(), Figures::of(*bot));
    table->setRowCount(static_cast<int>(cells.size()));
    // The ledger says how each row's latest order stands, also one sent whose answer is not
    // in yet ("sent", "unknown").
    std::map<std::int64_t, LedgerModel> latest;
    if (bot) {
        for (auto& entry : bot->ledger().snapshot()) {
            if (entry.round != grid.round || entry.role != "entry") {
                continue;
            }
            auto it = latest.find(entry.row);
            if (it == latest.end() || it->second.attempt < entry.attempt) {
                latest[entry.row] = std::move(entry);
            }
        }
    }
    for (std::size_t r = 0; r < cells.size(); ++r) {
        const int row = static_cast<int>(r);
        fill_row(table, row, cells[r]);
        const auto& order = grid.rows[r]->order;
        QString status = QStringLiteral("-");
        if (order.is_object()) {
            const auto it = order.find("status");
            const std::string st =
                it != order.end() && it->is_string() ? it->get<std::string>() : std::string();
            status = st == "closed" ? QStringLiteral("filled") : qs(st);
        }
        if (const auto it = latest.find(grid.rows[r]->step); it != latest.end()) {
            const auto& state = it->second.state;
            if (state == "sent" || state == "unknown" || order.is_object()) {
                status = state == "cancelled" ? QStringLiteral("canceled") : qs(state);
            }
        }
        put_cell(table, row, 7, status, Qt::AlignCenter);
    }
    fit_columns(table);
}

QString log_time_text(std::int64_t at_ms, std::int64_t now_ms) {
    const std::tm at = clock::local_time_at_ms(at_ms);
    const std::tm now = clock::local_time_at_ms(now_ms);
    char text[80];  // room for any int the fields could hold, as the compiler counts
    if (at.tm_year == now.tm_year && at.tm_yday == now.tm_yday) {
        std::snprintf(text, sizeof text, "%02d:%02d:%02d  ", at.tm_hour, at.tm_min, at.tm_sec);
    } else {
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d  ", at.tm_year + 1900,
                      at.tm_mon + 1, at.tm_mday, at.tm_hour, at.tm_min, at.tm_sec);
    }
    return QString::fromLatin1(text);
}

void BotPage::append_new_logs() {
    if (!bot) {
        return;
    }
    // The view follows the short log from its first line, or from the oldest line the bot
    // still keeps when the page opens on a bot that has been running long.
    const auto got = bot->log_lines_from(_last_logs_line);
    if (!got.lines.empty()) {
        // One append for the lot: the first look at a long-running bot brings thousands. Each
        // line leads with the local time it was written at, with its date when not today's.
        const std::int64_t now = clock::utc_ms();
        const LogFigures figures{Figures::of(*bot), qs(bot->base_currency),
                                 qs(bot->stake_currency)};
        QStringList lines;
        lines.reserve(static_cast<qsizetype>(got.lines.size()));
        for (std::size_t i = 0; i < got.lines.size(); ++i) {
            const std::int64_t at = i < got.times.size() ? got.times[i] : now;
            lines.append(log_time_text(at, now) + short_log_text(qs(got.lines[i]), figures));
        }
        ui->logs_text->appendPlainText(lines.join(QLatin1Char('\n')));
    }
    _last_logs_line = got.next();
}

// --- commands --------------------------------------------------------------------------------

void BotPage::start_bot_now() {
    if (!bot) {
        return;
    }
    if (!_problems.empty()) {
        ui->bot_info->setText(qs(_problems.front().message));
        return;
    }
    // A bot whose worker has ended starts again whatever request its state still holds; one
    // that is stopping runs its round to the end first.
    if (shown_state(*bot) == State::STOPPED && !_starting &&
        (bot->state == State::STOPPED || !bot->worker_alive())) {
        _fill_settings(*settings);
        if (settings->id == 0) {
            db::UnitOfWork::current()->add(settings);
        }
        BotSettingsModel::commit();
        ui->btn_save->setEnabled(false);
        ui->bot_info->setText(tr("Starting... "));
        // The worker clears it too, but only once it has its adapter; a failure left from an
        // earlier run must not read as this start's.
        bot->set_error("");
        _stop_forced = false;
        _start_logs_mark = bot->logs_count();
        _starting = true;
        _bot_state = State::STOPPED;
        ui->btn_start->setEnabled(false);
        bot->run_start_bot();
        leftovers->hide();  // the start takes them over: it goes on with them or cancels them
        if (_current_tab_index != 0) {
            ui->tabWidget->setCurrentIndex(0);
        }
        // A short wait lets the worker mark the bot running before the list is sorted again;
        // it is taken on the process clock, off the GUI thread.
        off_gui<int>(
            [] {
                clock::sleep_for(0.1);
                return 0;
            },
            [this](int) { emit reload(); });
    }
}

void BotPage::stop_bot() {
    if (!bot) {
        return;
    }
    ui->bot_info->setText(tr("Stopping... "));
    bot->run_stop_bot();
}

void BotPage::show_submenu() {
    status_box->move(width() - 130, 50);
    if (status_box->isVisible()) {
        status_box->hide();
        return;
    }
    if (!bot) {
        return;  // a bot that does not exist yet has no commands
    }
    status_box->show_menu(shown_state(*bot), is_long() ? Strategies::LONG : Strategies::SHORT);
}

void BotPage::sub_menu_clicked_now(const QString& command) {
    if (!bot) {
        return;
    }
    const State s = shown_state(*bot);
    // What a question shows is what the bot holds as the user decides: its grid snapshot, its
    // ledger and the adapter's last price, all read without waiting.
    const auto grid = bot->grid_snapshot();
    const auto price = [this]() -> std::optional<double> {
        const auto p = cached_price();
        return p && *p > 0.0 ? p : std::nullopt;
    };
    if (command == QLatin1String("delete")) {
        // Deleting the records of a bot whose worker still runs would leave that worker trading
        // on a bot nobody can see; one that is still starting reads STOPPED too.
        if (s == State::STOPPED && !bot->worker_alive() &&
            ask(this, delete_question(*bot, ledger_open_orders(*bot))) &&
            shown_state(*bot) == State::STOPPED && !bot->worker_alive()) {
            emit delete_(bot->id);
        }
    } else if (command == QLatin1String("forced_stop")) {
        if (works(s) &&
            ask(this, forced_stop_question(*bot, grid.get(), ledger_open_orders(*bot), price())) &&
            works(shown_state(*bot))) {
            _stop_forced = true;
            bot->state = State::FORCED_STOP;
        }
    } else if (command == QLatin1String("extra_stop")) {
        // Only a worker acts on these requests: set on a stopped bot, one would be stored by the
        // next commit and taken for an unfinished exit at the next start.
        if (works(s) && is_long() &&
            ask(this, sell_all_question(*bot, grid.get(), ledger_open_orders(*bot), price())) &&
            works(shown_state(*bot))) {
            bot->state = State::EXTRA_STOP;
        }
    } else if (command == QLatin1String("reset_profit")) {
        if (!ask(this, reset_profit_question(*bot))) {
            return;
        }
        bot->profit = 0.0;
        // One statement for the profit alone: the worker books profits through its own unit of
        // work, so this thread's copy of the row may be older than the file, and a plain commit
        // would see no change to write. The last activity stays as it is.
        const std::int64_t id = bot->id;
        db::UnitOfWork::current()->bulk_update(
            BotModel::definition(), {{"profit", 0.0}}, "id = ?", {id},
            [id](const db::Record& r) { return static_cast<const BotModel&>(r).id == id; });
    }
}

// --- the pair picker (new-bot mode) ----------------------------------------------------------

struct BotPage::DraftReady {
    bool listed = false;  // the exchange answered with its markets
    std::string exchange_name;
    std::vector<MarketChoice> markets;
};

namespace {

double limit_min(const Record& market, const char* kind) {
    const auto limits = market.find("limits");
    if (limits == market.end() || !limits->is_object() || !limits->contains(kind)) {
        return 0.0;
    }
    const auto& bounds = (*limits)[kind];
    const auto min = bounds.find("min");
    return min != bounds.end() && min->is_number() ? min->get<double>() : 0.0;
}

}  // namespace

void BotPage::build_pair_picker() {
    pair_picker = new QComboBox(ui->base_currency_settings_div);
    pair_picker->setObjectName(QStringLiteral("pair_picker"));
    pair_picker->setEditable(true);
    pair_picker->setInsertPolicy(QComboBox::NoInsert);
    pair_picker->setMinimumWidth(130);
    pair_picker->setMaxVisibleItems(12);
    pair_picker->setCompleter(nullptr);  // the page's own completer searches anywhere in a pair
    pair_picker->lineEdit()->setPlaceholderText(tr("Search a pair"));
    pair_picker->view()->setItemDelegate(new MarketDelegate(pair_picker->view()));
    pair_picker->setToolTip(tr("Type a coin (\"eth\") and pick one of the exchange's markets"));
    pair_picker->setEditText(QStringLiteral("BTC/USDT"));
    pair_hint = new QLabel(ui->base_currency_settings_div);
    pair_hint->setObjectName(QStringLiteral("pair_hint"));
    pair_hint->setStyleSheet(QStringLiteral("font: 400 8pt \"Segoe UI\"; color: #8a93a3;"));
    auto* layout = static_cast<QBoxLayout*>(ui->base_currency_settings_div->layout());
    layout->insertWidget(1, pair_picker);
    pair_hint->hide();
    stack_under(ui->base_currency_settings_div, pair_hint);
    // The two coin fields stay as the identity the rest of the page reads, filled from the choice.
    ui->base_currency_lineEdit->hide();
    ui->stake_currency_lineEdit->hide();

    _completer = new QCompleter(pair_picker->model(), this);
    _completer->setCaseSensitivity(Qt::CaseInsensitive);
    _completer->setFilterMode(Qt::MatchContains);
    _completer->setCompletionMode(QCompleter::PopupCompletion);
    _completer->setWidget(pair_picker->lineEdit());
    _completer->popup()->setItemDelegate(new MarketDelegate(_completer->popup()));
    _completer->popup()->setMinimumWidth(260);  // room for each market's quote and minimum
    pair_picker->view()->setMinimumWidth(260);
    _completer->popup()->setStyleSheet(QStringLiteral(
        "QListView { color: rgb(220, 224, 230); background-color: #2c3644; border: 1px solid "
        "#3b4657; font: 400 10pt \"Segoe UI\"; outline: none; }"
        "QListView::item { padding: 4px 8px; }"
        "QListView::item:selected { color: #fff; background-color: rgb(59, 130, 246); }"));
    connect(pair_picker->lineEdit(), &QLineEdit::textEdited, this, [this](const QString& text) {
        // Blanks around what is typed search as well as without them.
        const QString search = text.trimmed();
        _completer->setCompletionPrefix(search);
        if (search.isEmpty()) {
            _completer->popup()->hide();
        } else {
            _completer->complete();
        }
    });
    connect(_completer, qOverload<const QString&>(&QCompleter::activated), this,
            [this](const QString& text) { choose_pair(text); });
    connect(pair_picker, &QComboBox::activated, this,
            [this](int index) { choose_pair(pair_picker->itemText(index)); });
    connect(pair_picker->lineEdit(), &QLineEdit::editingFinished, this, [this] {
        if (!_completer->popup()->isVisible()) {
            choose_pair(pair_picker->currentText());
        }
    });
}

void BotPage::fill_pair_picker(std::vector<MarketChoice> markets) {
    std::sort(markets.begin(), markets.end(),
              [](const MarketChoice& a, const MarketChoice& b) { return a.pair < b.pair; });
    _markets = std::move(markets);
    auto* model = new QStandardItemModel(pair_picker);
    for (const auto& m : _markets) {
        auto* item = new QStandardItem(qs(m.pair));
        const QString minimum = m.min_cost > 0
                                    ? min_text(m.min_cost) + QLatin1Char(' ') + qs(m.quote)
                                    : min_text(m.min_amount) + QLatin1Char(' ') + qs(m.base);
        item->setData(qs(m.quote) + tr(" \u00b7 min. ") + minimum, kHintRole);
        item->setToolTip(tr("Quote coin %1, smallest order %2").arg(qs(m.quote), minimum));
        model->appendRow(item);
    }
    {
        const QSignalBlocker block(pair_picker);
        _completer->setModel(model);
        // A new model sets the popup up anew, its own delegate with it.
        _completer->popup()->setItemDelegate(new MarketDelegate(_completer->popup()));
        pair_picker->setModel(model);  // deletes the list it held before
        pair_picker->view()->setItemDelegate(new MarketDelegate(pair_picker->view()));
    }
    const std::string current = base_currency() + "/" + stake_currency();
    auto listed = [&](const std::string& pair) {
        return std::any_of(_markets.begin(), _markets.end(),
                           [&](const MarketChoice& m) { return m.pair == pair; });
    };
    if (listed(current) || _markets.empty()) {
        choose_pair(qs(current));
        return;
    }
    if (_pair_chosen) {
        choose_pair(qs(current));  // says the exchange does not list it
        return;
    }
    // The usual default where it is traded, else the first market quoted in USDT.
    const auto usdt = std::find_if(_markets.begin(), _markets.end(),
                                   [](const MarketChoice& m) { return m.quote == "USDT"; });
    choose_pair(qs(usdt != _markets.end() ? usdt->pair : _markets.front().pair));
    _pair_chosen = false;
}

void BotPage::show_pair_hint() {
    const std::string current = base_currency() + "/" + stake_currency();
    for (const auto& m : _markets) {
        if (m.pair == current) {
            const QString minimum = m.min_cost > 0
                                        ? min_text(m.min_cost) + QLatin1Char(' ') + qs(m.quote)
                                        : min_text(m.min_amount) + QLatin1Char(' ') + qs(m.base);
            pair_hint->setText(tr("Quote %1 \u00b7 min. order %2").arg(qs(m.quote), minimum));
            pair_hint->setStyleSheet(QStringLiteral("font: 400 8pt \"Segoe UI\"; color: #8a93a3;"));
            pair_hint->hide();
            // Under the title, beside the exchange: what the chosen market asks of an order
            // (its quote coin stands in the title already, and the header's room is short).
            ui->trade_exchange->setText(ui->exchange_comboBox->currentText() +
                                        QStringLiteral(" \u00b7 ") +
                                        tr("min. order %1").arg(minimum));
            return;
        }
    }
    pair_hint->clear();
    pair_hint->hide();
}

bool BotPage::choose_pair(const QString& typed) {
    if (!pair_picker) {
        return false;
    }
    const std::string text = to_upper(typed.trimmed().toStdString());
    const MarketChoice* found = nullptr;
    for (const auto& m : _markets) {
        std::string joined = m.base + m.quote;
        if (m.pair == text || joined == text) {
            found = &m;
            break;
        }
    }
    if (!found && !text.empty() && text.find('/') == std::string::npos) {
        // A coin alone: its USDT market where there is one, else its first.
        for (const auto& m : _markets) {
            if (m.base == text && (!found || m.quote == "USDT")) {
                found = &m;
            }
        }
    }
    const std::string current = base_currency() + "/" + stake_currency();
    if (!found) {
        const QString exchange = ui->exchange_comboBox->currentText();
        pair_hint->setText(_markets.empty()
                               ? tr("The markets of %1 are not loaded yet").arg(exchange)
                               : tr("%1 is not traded on %2").arg(qs(text), exchange));
        pair_hint->setStyleSheet(QStringLiteral("font: 400 8pt \"Segoe UI\"; color: #f0648f;"));
        pair_hint->show();
        const QSignalBlocker block(pair_picker);
        pair_picker->setEditText(qs(current));
        return false;
    }
    const MarketChoice choice = *found;
    _pair_chosen = true;
    {
        const QSignalBlocker block(pair_picker);
        pair_picker->setCurrentIndex(pair_picker->findText(qs(choice.pair)));
        pair_picker->setEditText(qs(choice.pair));
    }
    if (choice.pair != current) {
        // Both fields change before the page looks at the identity, so that no half-changed
        // pair (ETH/USDT on the way from BTC/BTC) is attached.
        {
            const QSignalBlocker base_block(ui->base_currency_lineEdit);
            const QSignalBlocker stake_block(ui->stake_currency_lineEdit);
            ui->base_currency_lineEdit->setText(qs(choice.base));
            ui->stake_currency_lineEdit->setText(qs(choice.quote));
        }
        creating_new();
    }
    show_pair_hint();
    return true;
}

void BotPage::attach_draft() {
    if (!is_new) {
        return;
    }
    const int generation = ++_draft_generation;
    auto draft = std::make_shared<Bot>();
    draft->base_currency = base_currency();
    draft->stake_currency = stake_currency();
    draft->strategy = is_long() ? Strategies::LONG : Strategies::SHORT;
    const std::string exchange_name = to_lower(ui->exchange_comboBox->currentText().toStdString());
    draft->exchange_name = exchange_name;
    draft->pair = draft->base_currency + "/" + draft->stake_currency;
    // Shown at once, unattached: the preview stays empty until the adapter is there.
    _draft = draft;
    _preview_rows.reset();
    if (exchange_name.empty()) {
        return;
    }
    const bool list_markets = exchange_name != _markets_exchange;
    auto registry = bots.shared_exchanges();  // kept alive by the work, however long it runs
    off_gui<DraftReady>(
        [registry, draft, exchange_name, list_markets] {
            DraftReady ready;
            ready.exchange_name = exchange_name;
            // The registry may still be opening the exchanges, and an adapter opened now loads
            // its markets: all of it here, off the window's thread.
            auto adapter = registry->get(exchange_name);
            if (!adapter) {
                return ready;
            }
            if (list_markets) {
                const auto markets = adapter->markets();
                if (markets && markets->is_object()) {
                    for (auto it = markets->begin(); it != markets->end(); ++it) {
                        MarketChoice m;
                        m.pair = it.key();
                        m.base = it->value("base", std::string());
                        m.quote = it->value("quote", std::string());
                        m.min_cost = limit_min(*it, "cost");
                        m.min_amount = limit_min(*it, "amount");
                        ready.markets.push_back(std::move(m));
                    }
                    ready.listed = true;
                }
            }
            draft->attach_exchange(adapter);
            if (draft->market_rules()) {
                adapter->get_price(draft->pair);  // watched from now on, so the cache holds it
            }
            adapter->balance_refresh(false);
            return ready;
        },
        [this, generation](DraftReady ready) {
            if (ready.listed) {
                _markets_exchange = ready.exchange_name;
                fill_pair_picker(std::move(ready.markets));
            }
            if (generation != _draft_generation) {
                return;  // the identity changed meanwhile; a newer attach is on its way
            }
            update_balance();
            update_price();
            update_grid_table();
        });
}

// --- checks ----------------------------------------------------------------------------------

namespace {

struct FieldCell {
    SettingField field;
    QWidget* input;
    QWidget* cell;
    const char* name;
};

}  // namespace

void BotPage::build_problem_labels() {
    const FieldCell cells[] = {
        {SettingField::FIRST_STEP, ui->first_step_doubleSpinBox, ui->first_step_settings_div,
         "first_step"},
        {SettingField::ORDER_STEP, ui->orders_step_doubleSpinBox, ui->orders_step_settings_div,
         "order_step"},
        {SettingField::STEP_PLUS, ui->step_plus_doubleSpinBox, ui->step_plus_settings_div,
         "step_plus"},
        {SettingField::ORDER_SIZE, ui->order_size_doubleSpinBox, ui->order_size_settings_div,
         "order_size"},
        {SettingField::MARTINGALE, ui->martingale_doubleSpinBox, ui->martingale_settings_div,
         "martingale"},
        {SettingField::PROFIT, ui->profit_doubleSpinBox, ui->profit_settings_div, "profit"},
        {SettingField::RELOAD, ui->reload_doubleSpinBox, ui->reload_settings_div, "reload"},
        {SettingField::OPEN_ORDERS, ui->open_orders_spinBox, ui->open_orders_settings_div,
         "open_orders"},
        {SettingField::INTERVAL, ui->interval_doubleSpinBox, ui->interval_div, "interval"},
        {SettingField::BALANCE_LIMIT, ui->balance_limit_doubleSpinBox,
         ui->balance_limit_settings_div, "balance_limit"},
    };
    for (const auto& c : cells) {
        auto* label = new QLabel(c.cell);
        label->setObjectName(QString::fromLatin1(c.name) + QStringLiteral("_problem"));
        label->setWordWrap(true);
        label->setStyleSheet(
            QStringLiteral("color: #f0648f; font: 400 8pt \"Segoe UI\"; background: transparent;"));
        label->hide();
        stack_under(c.cell, label);
        c.input->setToolTip(qs(setting_range(c.field).hint));
        c.input->setProperty("setting_field", static_cast<int>(c.field));
        _problem_labels.emplace_back(c.field, label);
        // An edit of the field is the user's answer to what the stored value was.
        const SettingField field = c.field;
        auto forget = [this, field] { _load_notes.erase(field); };
        if (auto* box = qobject_cast<QDoubleSpinBox*>(c.input)) {
            connect(box, &QDoubleSpinBox::valueChanged, this, forget);
        } else if (auto* box = qobject_cast<QSpinBox*>(c.input)) {
            connect(box, &QSpinBox::valueChanged, this, forget);
        }
    }
}

void BotPage::set_up_keyboard() {
    // Each field is named by its label, for screen readers, and is its label's buddy.
    const std::pair<QLabel*, QWidget*> named[] = {
        {ui->exchange_label, ui->exchange_comboBox},
        {ui->strategy_label, ui->strategy_comboBox},
        {ui->first_step_label, ui->first_step_doubleSpinBox},
        {ui->orders_step_label, ui->orders_step_doubleSpinBox},
        {ui->step_plus_label, ui->step_plus_doubleSpinBox},
        {ui->martingale_label, ui->martingale_doubleSpinBox},
        {ui->open_orders_label, ui->open_orders_spinBox},
        {ui->profit_label, ui->profit_doubleSpinBox},
        {ui->reload_label, ui->reload_doubleSpinBox},
        {ui->label_6, ui->interval_doubleSpinBox},
        {ui->type_limits_label, ui->type_limits_comboBox},
        {ui->balance_limit_label, ui->balance_limit_doubleSpinBox},
        {ui->order_size_label, ui->order_size_doubleSpinBox},
        {ui->dr_balance_label, ui->dry_run_balance},
        {ui->dr_price_label, ui->dry_run_price},
    };
    for (const auto& [label, field] : named) {
        label->setBuddy(field);
        field->setAccessibleName(label->text());
    }
    ui->base_currency_lineEdit->setAccessibleName(tr("Base coin"));
    ui->stake_currency_lineEdit->setAccessibleName(tr("Quote coin"));
    ui->btn_more->setAccessibleName(tr("More commands"));
    ui->tabWidget->setAccessibleName(tr("Live trade, test trade and logs"));
    ui->btn_more->setToolTip(tr("More commands: forced stop, sell all, reset profit, delete"));
    ui->btn_reload_balance->setAccessibleName(tr("Read the balance again"));
    ui->btn_reload_balance->setToolTip(tr("Read the balance again"));
    ui->btn_reload_price->setAccessibleName(tr("Read the price again"));
    ui->btn_reload_price->setToolTip(tr("Read the price again"));

    // The main commands from the keyboard, named in their tooltips.
    ui->btn_save->setShortcut(QKeySequence::Save);
    ui->btn_start->setShortcut(QKeySequence(Qt::Key_F5));
    ui->btn_stop->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F5));
    const auto with_keys = [](QAbstractButton* button, const QString& what) {
        button->setToolTip(what + QStringLiteral(" (") +
                           button->shortcut().toString(QKeySequence::NativeText) +
                           QLatin1Char(')'));
    };
    with_keys(ui->btn_save, tr("Save the settings"));
    with_keys(ui->btn_start, tr("Start the bot"));
    with_keys(ui->btn_stop, tr("Stop after the current round"));

    // Tab goes through the form as it reads: identity, then the grid's fields row by row, then
    // the commands.
    const QWidget* order[] = {
        ui->base_currency_lineEdit,
        ui->stake_currency_lineEdit,
        ui->exchange_comboBox,
        ui->strategy_comboBox,
        ui->first_step_doubleSpinBox,
        ui->open_orders_spinBox,
        ui->type_limits_comboBox,
        ui->orders_step_doubleSpinBox,
        ui->profit_doubleSpinBox,
        ui->balance_limit_doubleSpinBox,
        ui->step_plus_doubleSpinBox,
        ui->reload_doubleSpinBox,
        ui->order_size_doubleSpinBox,
        ui->martingale_doubleSpinBox,
        ui->interval_doubleSpinBox,
        ui->btn_save,
        ui->btn_start,
        ui->btn_stop,
        ui->btn_more,
        ui->tabWidget,
    };
    for (std::size_t i = 1; i < std::size(order); ++i) {
        setTabOrder(const_cast<QWidget*>(order[i - 1]), const_cast<QWidget*>(order[i]));
    }
    if (pair_picker != nullptr) {
        // On a new bot's page the picker stands for the two coin fields.
        pair_picker->setAccessibleName(tr("Pair"));
        ui->label_5->setBuddy(pair_picker);
        setTabOrder(pair_picker, ui->exchange_comboBox);
    }
}

QString BotPage::problem_text(SettingField field) const {
    for (const auto& [f, label] : _problem_labels) {
        if (f == field) {
            return label->isVisible() || !label->text().isEmpty() ? label->text() : QString();
        }
    }
    return {};
}

void BotPage::set_form_value(SettingField field, double value) {
    for (auto* box : findChildren<QAbstractSpinBox*>()) {
        if (box->property("setting_field") == QVariant(static_cast<int>(field))) {
            if (auto* d = qobject_cast<QDoubleSpinBox*>(box)) {
                d->setValue(value);
            } else if (auto* i = qobject_cast<QSpinBox*>(box)) {
                i->setValue(static_cast<int>(std::lround(value)));
            }
        }
    }
}

SettingsInput BotPage::form_input() const {
    SettingsInput in;
    in.first_step = ui->first_step_doubleSpinBox->value();
    in.order_step = ui->orders_step_doubleSpinBox->value();
    in.step_plus = ui->step_plus_doubleSpinBox->value();
    in.order_size = ui->order_size_doubleSpinBox->value();
    in.martingale = ui->martingale_doubleSpinBox->value();
    in.profit = ui->profit_doubleSpinBox->value();
    in.reload = ui->reload_doubleSpinBox->value();
    in.open_orders = ui->open_orders_spinBox->value();
    in.interval = ui->interval_doubleSpinBox->value();
    in.limit_in_percent = ui->type_limits_comboBox->currentIndex() != 0;
    in.balance_limit = ui->balance_limit_doubleSpinBox->value();
    in.is_long = is_long();
    in.base = base_currency();
    in.stake = stake_currency();
    const auto b = preview_bot();
    const auto adapter = b ? b->exchange() : nullptr;
    // A balance the adapter has not read yet is not a balance of 0.
    if (adapter && adapter->good() && adapter->last_balance_refresh() != 0) {
        in.balance = adapter->get_balance(grid_currency());  // the adapter's cache
        // The account's own fee where the exchange told it, else the usual 0.1 % a side.
        const Record fees = adapter->trading_fees();
        const auto fee = fees.find(b->pair);
        if (fee != fees.end() && fee->is_object() && fee->contains("taker") &&
            (*fee)["taker"].is_number()) {
            in.fee_rate = (*fee)["taker"].get<double>();
        }
    }
    if (const auto rules = b ? b->market_rules() : nullptr) {
        if (rules->cost.min.set) {
            in.min_cost = rules->cost.min.value;
        }
        if (rules->amount.min.set) {
            in.min_amount = rules->amount.min.value;
        }
    }
    return in;
}

void BotPage::check_form() {
    SettingsInput in = form_input();
    if (_current_tab_index == 1) {
        in.rows = _preview_rows;
    }
    _problems = check_settings(in);

    for (const auto& [field, label] : _problem_labels) {
        QString text;
        for (const auto& p : _problems) {
            if (p.field == field) {
                text = qs(p.message);
            }
        }
        if (text.isEmpty()) {
            const auto note = _load_notes.find(field);
            if (note != _load_notes.end()) {
                text = note->second;
            }
        }
        if (label->text() != text) {
            label->setText(text);
            label->setVisible(!text.isEmpty());
            auto* input = label->parentWidget()->findChild<QAbstractSpinBox*>();
            if (input != nullptr) {
                input->setStyleSheet(text.isEmpty() ? QString()
                                                    : QStringLiteral("QAbstractSpinBox { border: "
                                                                     "1px solid #d1276b; }"));
            }
        }
    }
    ui->balance_limit_doubleSpinBox->setToolTip(
        qs(setting_range(SettingField::BALANCE_LIMIT, in.limit_in_percent).hint));

    if (!_problems.empty()) {
        if (ui->btn_save->isEnabled()) {
            _save_held = true;
            ui->btn_save->setEnabled(false);
        }
    } else if (_save_held) {
        _save_held = false;
        if (!_saving) {
            ui->btn_save->setEnabled(true);
        }
    }
    if (bot && bot->state == State::STOPPED && !_starting && !_create_new) {
        ui->btn_start->setEnabled(_problems.empty());
    }
}

// --- orders left standing ----------------------------------------------------------------------

namespace {

// The exchange's word on one order: still open, gone (filled, cancelled, unknown to it), or not
// known now (the look-up failed), which keeps the order listed.
bool still_open(Exchange& adapter, const StandingOrder& order) {
    try {
        const auto record = adapter.fetch_order(order.exchange_id, order.pair);
        const auto it = record.find("status");
        return it == record.end() || !it->is_string() || it->get<std::string>() == "open";
    } catch (const std::exception&) {
        return true;
    }
}

struct LeftoverCheck {
    std::vector<StandingOrder> open;
    int cancelled = 0;
    std::string failure;  // the first cancel that failed, if any
};

}  // namespace

void BotPage::check_leftovers() {
    if (!bot || is_new || _checking_leftovers) {
        return;
    }
    auto candidates = ledger_open_orders(*bot);
    // A ledger the worker has not loaded since the program started is read from the file.
    const bool from_file = candidates.empty() && bot->ledger().snapshot().empty();
    if (candidates.empty() && !from_file) {
        leftovers->hide();
        return;
    }
    _checking_leftovers = true;
    auto b = bot;
    off_gui<LeftoverCheck>(
        [b, candidates, from_file]() mutable {
            LeftoverCheck out;
            if (from_file) {
                candidates = stored_open_orders(b->id);
                if (candidates.empty()) {
                    return out;
                }
            }
            b->init();
            auto adapter = b->exchange();
            for (const auto& order : candidates) {
                if (!adapter || still_open(*adapter, order)) {
                    out.open.push_back(order);
                }
            }
            return out;
        },
        [this](LeftoverCheck result) {
            _checking_leftovers = false;
            if (shown_state(*bot) == State::STOPPED && !_starting) {
                leftovers->show_orders(result.open, *bot);
            }
        });
}

void BotPage::cancel_leftovers() {
    if (!bot || leftovers->orders().empty() || _checking_leftovers) {
        return;
    }
    if (!ask(this, cancel_leftovers_question(*bot, leftovers->orders()))) {
        return;
    }
    // Only what the ledger still holds as the bot's goes, whatever the list shows by now; a
    // ledger not loaded since the start was read from the file for the list.
    std::vector<StandingOrder> owned = ledger_open_orders(*bot);
    if (owned.empty() && bot->ledger().snapshot().empty()) {
        owned = leftovers->orders();
    }
    std::vector<StandingOrder> chosen;
    for (const auto& order : owned) {
        for (const auto& listed : leftovers->orders()) {
            if (listed.exchange_id == order.exchange_id && listed.pair == order.pair) {
                chosen.push_back(order);
                break;
            }
        }
    }
    if (chosen.empty()) {
        leftovers->show_orders({}, *bot);
        return;
    }
    _checking_leftovers = true;
    leftovers->set_busy(true);
    auto b = bot;
    off_gui<LeftoverCheck>(
        [b, chosen] {
            LeftoverCheck out;
            b->init();
            auto adapter = b->exchange();
            if (!adapter) {
                out.open = chosen;
                out.failure = "Exchange API not working";
                return out;
            }
            for (const auto& order : chosen) {
                try {
                    adapter->cancel_order(order.exchange_id, order.pair);
                    ++out.cancelled;
                } catch (const std::exception& e) {
                    if (out.failure.empty()) {
                        out.failure = e.what();
                    }
                }
            }
            // What the exchange says afterwards is the list: an order that filled meanwhile is
            // gone too, one whose cancel failed stays.
            for (const auto& order : chosen) {
                if (still_open(*adapter, order)) {
                    out.open.push_back(order);
                }
            }
            return out;
        },
        [this](LeftoverCheck result) {
            _checking_leftovers = false;
            QString note;
            if (result.failure.empty()) {
                note = result.cancelled == 1 ? tr("1 order cancelled.")
                                             : tr("%1 orders cancelled.").arg(result.cancelled);
            } else {
                note = tr("%1 left open: %2")
                           .arg(static_cast<int>(result.open.size()))
                           .arg(qs(result.failure));
            }
            leftovers->show_orders(result.open, *bot, note);
        });
}

}  // namespace tarvel
