#include "app/main/main_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QIcon>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollArea>
#include <QShortcut>
#include <QSignalBlocker>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <exception>

#include "app/bot_button/bot_button.h"
#include "app/bot_page/bot_page.h"
#include "app/bot_view.h"
#include "app/confirm/confirm.h"
#include "app/dashboard/dashboard.h"
#include "app/dashboard/dashboard_controller.h"
#include "app/exchange/exchange_keys.h"
#include "app/main_window/functions.h"
#include "app/main_window/left_menu_button.h"
#include "app/stream_mode.h"
#include "app/tray/tray.h"
#include "base/text.h"
#include "core/bot.h"
#include "core/bots.h"
#include "exchange/exchanges.h"
#include "gateway/gateway.h"
#include "repository/bot_model.h"
#include "repository/bot_settings_model.h"
#include "repository/grid_model.h"
#include "repository/ledger_model.h"
#include "repository/order_model.h"
#include "repository/round_model.h"
#include "settings/settings.h"
#include "ui_main_window.h"

namespace tarvel {

namespace {

// A failure in a slot (a database error, say) ends that slot and nothing else: an exception
// must not leave through the event loop, which would end the program.
// The home page's logo (logo-login.png) and the line under it, in pixels.
constexpr int kHomeLogoHeight = 70;
constexpr int kHomeHintGap = 24;
constexpr int kHomeHintHeight = 22;

template <typename F>
void guarded(F&& slot) {
    try {
        slot();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
}

}  // namespace

MainWindow::MainWindow(Gateway& gateway_, Settings& settings_, QWidget* parent)
    : QMainWindow(parent),
      ui(std::make_unique<Ui_MainWindow>()),
      settings(settings_),
      gateway(gateway_) {
    // The registry starts opening the exchange adapters on its own thread before the form is
    // built, so that they are ready sooner.
    bots = std::make_unique<Bots>(settings);
    ui->setupUi(this);
    ui->app_pages->setCurrentWidget(ui->home);

    btn_dashboard = new LeftMenuButton(this, QStringLiteral("btn_dashboard"),
                                       QStringLiteral("images/icons_svg/icon_dashboard.svg"),
                                       QStringLiteral("What the bots made (Ctrl+D)"));
    ui->top_menus_layout->addWidget(btn_dashboard);
    connect(btn_dashboard, &LeftMenuButton::clicked, this, &MainWindow::show_home);
    auto* home_keys = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_D), this);
    connect(home_keys, &QShortcut::activated, this, &MainWindow::show_home);
    btn_add_bot = new LeftMenuButton(this, QStringLiteral("btn_add_bot"),
                                     QStringLiteral("images/icons_svg/icon_plus.svg"),
                                     QStringLiteral("Add new bot (Ctrl+N)"));
    ui->top_menus_layout->addWidget(btn_add_bot);
    connect(btn_add_bot, &LeftMenuButton::clicked, this, &MainWindow::btn_add_bot_clicked);
    auto* new_bot_keys = new QShortcut(QKeySequence::New, this);
    connect(new_bot_keys, &QShortcut::activated, this, &MainWindow::btn_add_bot_clicked);
    btn_api_keys = new LeftMenuButton(this, QStringLiteral("btn_api_keys"),
                                      QStringLiteral("images/icons_svg/api.svg"),
                                      QStringLiteral("Api keys of exchanges"));
    ui->bottom_menus_layout->addWidget(btn_api_keys);
    connect(btn_api_keys, &LeftMenuButton::clicked, this, &MainWindow::btn_api_keys_clicked);
    btn_settings = new LeftMenuButton(this, QStringLiteral("custom_btn_bottom_2"),
                                      QStringLiteral("images/icons_svg/icon_settings.svg"),
                                      QStringLiteral("Open settings"));
    ui->bottom_menus_layout->addWidget(btn_settings);
    connect(btn_settings, &LeftMenuButton::clicked, this, &MainWindow::btn_settings_clicked);
    connect(ui->btn_reload_keys, &QPushButton::clicked, this, &MainWindow::reload_keys);

    UiFunctions::set_ui_definitions(chrome());
    show_connection_mode();
    stream_status = new QLabel(ui->signal_text);
    stream_status->setObjectName(QStringLiteral("stream_status"));
    stream_status->setStyleSheet(QStringLiteral("color: rgb(166, 166, 166); font-size: 8pt;"));
    // The column is narrow: a long mode wraps, and the strip has room for three lines.
    stream_status->setWordWrap(true);
    stream_status->hide();
    ui->signal_frame->setMaximumHeight(ui->bottom_messages->maximumHeight() - 4);
    ui->signal_text_layout->addWidget(stream_status);
    stream_timer = new QTimer(this);
    stream_timer->setInterval(1000);
    connect(stream_timer, &QTimer::timeout, this, &MainWindow::show_stream_status);
    stream_timer->start();
    show_stream_status();
    build_home_hint();
    connect(ui->app_pages, &QStackedWidget::currentChanged, this, [this] {
        if (ui->app_pages->currentWidget() == ui->home) {
            update_home_hint();
        } else if (dashboard_control != nullptr) {
            dashboard_control->set_active(false);
        }
    });
    init_bots_menu();
    update_home_hint();  // the dashboard once there are bots
    setWindowIcon(QIcon(QStringLiteral("images/images/icon.jpg")));
    // After the bots are loaded, so that its first look notes where each of them stands.
    tray = new Tray([this] { return bots->bots(); }, settings, {}, this);
    connect(tray, &Tray::show_window, this, &MainWindow::show_from_tray);
    connect(tray, &Tray::quit, this, &MainWindow::quit_from_tray);
    connect(tray, &Tray::open_bot, this, [this](qint64 bot_id) {
        for (BotButton* button : buttons) {
            if (button->bot()->id == bot_id) {
                select_bot(button);
                return;
            }
        }
    });
}

MainWindow::~MainWindow() = default;

void MainWindow::show_connection_mode() {
    const QString where = QString::fromStdString(Exchanges::connection_where());
    if (where.isEmpty()) {
        return;
    }
    const QString dot = QStringLiteral(" \u00b7 ");
    ui->label_bottom->setText(ui->label_bottom->text() + dot + where);
    setWindowTitle(windowTitle() + dot + where);
}

void MainWindow::show_stream_status() {
    // The exchanges sharing a mode on one line, in the order their connections opened:
    // "Binance: Streams live", or "Binance, OKX: Polling (streams off)".
    std::vector<std::pair<StreamMode, QStringList>> lines;
    for (const auto& adapter : Exchanges::exchanges()) {
        const auto entry = settings.get_exchange(adapter->id());
        const bool keys = entry && !entry->public_key().empty();
        const StreamMode mode = stream_mode(adapter.get(), keys);
        auto line = std::find_if(lines.begin(), lines.end(),
                                 [mode](const auto& l) { return l.first == mode; });
        if (line == lines.end()) {
            lines.emplace_back(mode, QStringList());
            line = std::prev(lines.end());
        }
        line->second << QString::fromStdString(exchange_title(adapter->id()));
    }
    QStringList texts;
    QStringList tips;
    for (const auto& [mode, names] : lines) {
        texts << names.join(QStringLiteral(", ")) + QStringLiteral(": ") + stream_mode_text(mode);
        tips << names.join(QStringLiteral(", ")) + QStringLiteral(": ") + stream_mode_tip(mode);
    }
    const QString text = texts.join(QLatin1Char('\n'));
    if (text == stream_status->text() && stream_status->isHidden() == text.isEmpty()) {
        return;
    }
    stream_status->setText(text);
    stream_status->setToolTip(tips.join(QLatin1Char('\n')));
    stream_status->setVisible(!text.isEmpty());
}

void MainWindow::build_home_hint() {
    // Where a new user begins: the link opens the keys page.
    home_hint = new QLabel(
        tr("To begin, <a href=\"keys\" style=\"color: rgb(96, 165, 250);\">enter the API keys</a> "
           "of your Binance or OKX account, made for spot trading only."),
        ui->home);
    home_hint->setTextFormat(Qt::RichText);
    home_hint->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    connect(home_hint, &QLabel::linkActivated, this, [this] { btn_api_keys_clicked(); });
    home_hint->setObjectName(QStringLiteral("home_hint"));
    home_hint->setAlignment(Qt::AlignCenter);
    home_hint->setWordWrap(true);
    home_hint->setFixedHeight(kHomeHintHeight);
    home_hint->setStyleSheet(QStringLiteral("color: rgb(156, 163, 175); font-size: 13px;"));
    // The logo is the page's centred background: the line sits a little below it. Both
    // stretches are equal, so the block of the spacing and the line is centred, which puts the
    // line's top kHomeHintGap under the logo's bottom edge.
    //
    // With bots the page is their dashboard instead: the two share the page, one shown at a time.
    welcome = new QWidget(ui->home);
    welcome->setObjectName(QStringLiteral("home_welcome"));
    welcome->setStyleSheet(
        ui->home->styleSheet().replace(QLatin1String("#home"), QLatin1String("#home_welcome")));
    welcome->setAttribute(Qt::WA_StyledBackground);
    ui->home->setStyleSheet(QString());
    home_hint->setParent(welcome);
    auto* layout = new QVBoxLayout(welcome);
    layout->addStretch(1);
    layout->addSpacing(kHomeLogoHeight + 2 * kHomeHintGap + kHomeHintHeight);
    layout->addWidget(home_hint);
    layout->addStretch(1);
    dashboard = new Dashboard(ui->home);
    dashboard_control = new DashboardController(dashboard, settings, this);
    connect(dashboard, &Dashboard::bot_activated, this, [this](std::int64_t id) {
        for (BotButton* button : buttons) {
            if (button->bot()->id == id) {
                select_bot(button);
                return;
            }
        }
    });
    home_pages = new QStackedLayout(ui->home);
    home_pages->addWidget(welcome);
    home_pages->addWidget(dashboard);
    update_home_hint();
}

void MainWindow::update_home_hint() {
    if (home_hint != nullptr) {
        home_hint->setVisible(settings.working_exchanges().empty());
    }
    if (home_pages != nullptr) {
        const bool with_bots = !buttons.empty();
        home_pages->setCurrentWidget(with_bots ? static_cast<QWidget*>(dashboard) : welcome);
        dashboard_control->set_active(with_bots && ui->app_pages->currentWidget() == ui->home);
    }
}

void MainWindow::show_home() {
    UiFunctions::deselect_trade(chrome(), QString());
    ui->app_pages->setCurrentWidget(ui->home);
    update_home_hint();
}

FramedWindow MainWindow::chrome() {
    return {this, ui.get(), &dragPos, &left_grip, &right_grip, &top_grip, &bottom_grip};
}

void MainWindow::init_bots_menu() {
    guarded([&] {
        bots->load_bots();
        for (const auto& bot : bots->bots()) {
            BotButton* button = make_button(bot);
            buttons.push_back(button);
            ui->trades_list_layout->addWidget(button);
        }
    });
}

BotButton* MainWindow::make_button(const std::shared_ptr<Bot>& bot) {
    auto* button = new BotButton(bot, settings, ui->trades_frame);
    connect(button, &BotButton::clicked, this, &MainWindow::btn_clicked);
    // A card that sees its bot's state change asks for a re-sort: running bots come first at
    // once, not only when the bot page asks.
    connect(button, &BotButton::reload, this, &MainWindow::reload_bots_menu);
    return button;
}

void MainWindow::reload_bots_menu() {
    for (BotButton* button : buttons) {
        ui->trades_list_layout->removeWidget(button);
    }
    const auto key = [](const BotButton* b) {
        const State st = b->bot()->state.load();
        const int weight = st == State::RUNNING || st == State::STOPPING ? 1 : 0;
        return std::make_pair(weight, b->bot()->last_activity.load());
    };
    std::stable_sort(buttons.begin(), buttons.end(),
                     [&](const BotButton* a, const BotButton* b) { return key(a) > key(b); });
    for (BotButton* button : buttons) {
        ui->trades_list_layout->addWidget(button);
    }
}

void MainWindow::btn_clicked() {
    if (auto* button = qobject_cast<BotButton*>(sender())) {
        select_bot(button);
    }
}

void MainWindow::show_bot_page(BotPage* page) {
    clear_layout(ui->trade_page_layout);
    bot_page = page;
    // Below the page's own minimum (a small window) it scrolls rather than squeezing its
    // labels together and its live grid to nothing.
    auto* scroll = new QScrollArea(ui->trade_page_widget);
    scroll->setObjectName(QStringLiteral("bot_page_scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Its height is what its layout needs (the tables keep a few rows): an explicit one would
    // let the layout squeeze the parts below their own.
    page->setMinimumWidth(BotPage::kMinimumWidth);
    scroll->setWidget(page);
    // The page paints on the panel's own dark background, as it did without the scroll area.
    scroll->viewport()->setAutoFillBackground(false);
    page->setAutoFillBackground(false);
    ui->trade_page_layout->addWidget(scroll);
    ui->app_pages->setCurrentWidget(ui->trade_page_widget);
}

void MainWindow::select_bot(BotButton* button) {
    const QString name = button->objectName();
    UiFunctions::deselect_trade(chrome(), name);
    if (name.isEmpty()) {
        return;
    }
    UiFunctions::select_trade(chrome(), name);
    auto* page = new BotPage(*bots, button->bot(), settings);
    connect(page, &BotPage::delete_, this, &MainWindow::delete_bot);
    connect(page, &BotPage::reload, this, &MainWindow::reload_bots_menu);
    connect(page, &BotPage::add, this, &MainWindow::add_bot);
    show_bot_page(page);
}

void MainWindow::btn_add_bot_clicked() {
    UiFunctions::deselect_trade(chrome(), QStringLiteral("new"));
    auto* page = new BotPage(*bots, nullptr, settings);
    connect(page, &BotPage::reload, this, &MainWindow::reload_bots_menu);
    connect(page, &BotPage::add, this, &MainWindow::add_bot);
    show_bot_page(page);
}

void MainWindow::add_bot(qint64 bot_id) {
    const bool listed = std::any_of(buttons.begin(), buttons.end(),
                                    [&](const BotButton* b) { return b->bot()->id == bot_id; });
    if (listed) {
        return;
    }
    guarded([&] {
        auto bot = bots->get_bot(bot_id);
        if (!bot) {
            return;
        }
        BotButton* button = make_button(bot);
        buttons.push_back(button);
        reload_bots_menu();
        select_bot(button);
    });
}

void MainWindow::delete_bot(qint64 bot_id) {
    // Only a stopped bot whose worker has ended goes: a worker still finishing would write its
    // rows back after the delete, and one still starting would trade for a bot nobody sees.
    for (const auto& bot : bots->bots()) {
        if (bot->id == bot_id &&
            (shown_state(*bot) != State::STOPPED || bot->grid() || bot->worker_alive())) {
            return;
        }
    }
    guarded([&] {
        // Each table's delete commits on its own: a failure half-way leaves the earlier ones
        // cleared, and the entry stays so that the user can try again.
        BotModel::delete_(bot_id);
        BotSettingsModel::delete_(bot_id);
        GridModel::delete_(bot_id);
        OrderModel::delete_(bot_id);
        // A later bot may get the same number: it must not take this one's orders for its own.
        LedgerModel::delete_(bot_id);
        RoundModel::delete_(bot_id);
        bots->delete_(bot_id);
        const auto it = std::find_if(buttons.begin(), buttons.end(),
                                     [&](const BotButton* b) { return b->bot()->id == bot_id; });
        if (it != buttons.end()) {
            (*it)->deleteLater();
            buttons.erase(it);
        }
        ui->app_pages->setCurrentWidget(ui->home);
    });
}

void MainWindow::clear_layout(QLayout* layout) {
    for (int i = layout->count() - 1; i >= 0; --i) {
        if (QWidget* w = layout->itemAt(i)->widget()) {
            w->deleteLater();
        }
    }
}

void MainWindow::build_keys_panels() {
    guarded([&] {
        for (const auto& entry : settings.exchanges()) {
            auto* panel = new ExchangeKeys(settings, entry);
            // Read when the keys are about to be cleared, so that it names the bots as they
            // stand then.
            const std::string name = entry->name();
            panel->set_users([this, name] {
                std::vector<ExchangeKeys::User> users;
                for (const auto& bot : bots->bots()) {
                    if (bot->exchange_name.value_or("") == name) {
                        const State s = shown_state(*bot);
                        users.push_back({bot->name, s == State::RUNNING || s == State::STOPPING ||
                                                        bot->worker_alive()});
                    }
                }
                return users;
            });
            ui->exchanges_layout->addWidget(panel);
        }
    });
}

void MainWindow::btn_api_keys_clicked() {
    UiFunctions::deselect_trade(chrome(), QString());
    clear_layout(ui->exchanges_layout);
    build_keys_panels();
    ui->app_pages->setCurrentWidget(ui->page_api_keys);
}

void MainWindow::reload_keys() {
    clear_layout(ui->exchanges_layout);
    guarded([&] { gateway.update_exchanges(); });
    build_keys_panels();
}

void MainWindow::btn_settings_clicked() {
    UiFunctions::deselect_trade(chrome(), QString());
    ui->app_pages->setCurrentWidget(ui->page_settings);
    guarded([&] {
        ui->last_profit_time_spinBox->setValue(static_cast<int>(settings.time_last_profit()));
        ui->full_log_checkBox->setChecked(settings.full_log());
        if (report_server == nullptr) {
            build_report_server();
        }
        report_server->setText(QString::fromStdString(settings.get_setting("profit_report_url")));
        report_server_hint->clear();
        show_report_switch();
        ui->notify_checkBox->setChecked(tray->available() && tray->notifications());
        ui->keep_in_tray_checkBox->setChecked(tray->available() && tray->keep_setting());
    });
    // Without a tray there is nothing to notify through and nothing to come back from.
    ui->notify_checkBox->setEnabled(tray->available());
    ui->keep_in_tray_checkBox->setEnabled(tray->available());
    ui->frame_6->setVisible(!tray->available());
    // Bound after the stored values are shown, and once, so that showing them writes nothing.
    if (!settings_bound_) {
        settings_bound_ = true;
        connect(ui->last_profit_time_spinBox, &QSpinBox::valueChanged, this,
                &MainWindow::set_last_profit_time);
        connect(ui->full_log_checkBox, &QCheckBox::stateChanged, this,
                &MainWindow::switch_full_log);
        connect(ui->send_profit_checkBox, &QCheckBox::stateChanged, this,
                &MainWindow::switch_send_profit);
        connect(ui->notify_checkBox, &QCheckBox::stateChanged, this,
                &MainWindow::switch_notifications);
        connect(ui->keep_in_tray_checkBox, &QCheckBox::stateChanged, this,
                &MainWindow::switch_keep_in_tray);
    }
}

void MainWindow::switch_full_log() {
    guarded([&] { settings.set_full_log(ui->full_log_checkBox->isChecked()); });
}

void MainWindow::switch_send_profit() {
    guarded([&] { settings.set_send_profit(ui->send_profit_checkBox->isChecked()); });
}

void MainWindow::build_report_server() {
    report_server = new QLineEdit(ui->frame_3);
    report_server->setObjectName(QStringLiteral("report_server_lineEdit"));
    report_server->setPlaceholderText(tr("Report server, e.g. https://reports.example.com"));
    report_server->setAccessibleName(tr("Profit report server"));
    report_server->setClearButtonEnabled(true);
    report_server->setMinimumWidth(280);
    report_server->setStyleSheet(QStringLiteral(
        "QLineEdit { background-color: #2c3644; color: rgb(230, 230, 230); border: 1px solid "
        "#3b4657; border-radius: 5px; padding: 3px 6px; }"
        "QLineEdit:focus { border: 1px solid rgb(59, 130, 246); }"));
    report_server_hint = new QLabel(ui->frame_3);
    report_server_hint->setObjectName(QStringLiteral("report_server_hint"));
    report_server_hint->setStyleSheet(QStringLiteral("color: #f0648f;"));
    ui->frame_3_layout->addWidget(report_server, 1);
    ui->frame_3_layout->addWidget(report_server_hint);
    connect(report_server, &QLineEdit::editingFinished, this, &MainWindow::set_report_server);
}

void MainWindow::set_report_server() {
    const std::string text = report_server->text().trimmed().toStdString();
    if (text == settings.get_setting("profit_report_url")) {
        return;
    }
    if (!text.empty()) {
        const auto target = Gateway::profit_target(text);
        if (target.url.empty()) {
            // Refused: nothing is stored, and the switch stays as the stored server allows.
            report_server_hint->setText(QString::fromStdString("Not used: " + target.refusal));
            return;
        }
    }
    report_server_hint->clear();
    guarded([&] {
        Settings::save("profit_report_url", text);
        settings.set("profit_report_url", text);
    });
    show_report_switch();
}

void MainWindow::show_report_switch() {
    const bool has_server = !settings.get_setting("profit_report_url").empty();
    const QSignalBlocker quiet(ui->send_profit_checkBox);
    ui->send_profit_checkBox->setEnabled(has_server);
    guarded([&] { ui->send_profit_checkBox->setChecked(has_server && settings.send_profit()); });
    ui->send_profit_checkBox->setToolTip(has_server ? QString()
                                                    : tr("Set a report server to send profits"));
}

void MainWindow::set_last_profit_time(int val) {
    guarded([&] { settings.set_time_last_profit(val); });
}

void MainWindow::switch_notifications() {
    guarded([&] { tray->set_notifications(ui->notify_checkBox->isChecked()); });
}

void MainWindow::switch_keep_in_tray() {
    guarded([&] { tray->set_keep_setting(ui->keep_in_tray_checkBox->isChecked()); });
}

void MainWindow::show_from_tray() {
    showNormal();
    raise();
    activateWindow();
}

void MainWindow::quit_from_tray() {
    if (!confirm_close()) {
        return;
    }
    quitting_ = true;
    close_confirmed_ = true;
    close();
    // The window may have been hidden already, so its close ends nothing by itself.
    QCoreApplication::quit();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (!quitting_ && tray != nullptr && tray->keeps_running()) {
        event->ignore();
        hide();
        if (!told_hidden_) {
            told_hidden_ = true;
            tray->notify({QStringLiteral("Tarvel"),
                          QStringLiteral("The bots go on running. The tray icon brings the "
                                         "window back; its menu ends the program.")});
        }
        return;
    }
    if (!close_confirmed_ && !confirm_close()) {
        event->ignore();
        return;
    }
    close_confirmed_ = true;
    QMainWindow::closeEvent(event);
}

bool MainWindow::confirm_close() {
    QStringList working;
    for (const auto& bot : bots->bots()) {
        const State s = shown_state(*bot);
        if (s == State::RUNNING || s == State::STOPPING || bot->worker_alive()) {
            working << QString::fromStdString(bot->name);
        }
    }
    if (working.isEmpty()) {
        return true;
    }
    const QString count = working.size() == 1 ? tr("1 bot is running")
                                              : tr("%1 bots are running").arg(working.size());
    return ask(this,
               {tr("Close Tarvel"), tr("Close Tarvel while %1?").arg(count),
                tr("%1: %2.\n\nTheir orders stay on the exchange, and nothing follows them while "
                   "Tarvel is closed: a take-profit may fill, prices may run past the grid. The "
                   "next start resumes each of them where its round stands.")
                    .arg(count, working.join(QStringLiteral(", "))),
                tr("Close")});
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    UiFunctions::resize_grips(chrome());
}

void MainWindow::mousePressEvent(QMouseEvent* event) {
    dragPos = event->globalPosition().toPoint();
    QMainWindow::mousePressEvent(event);
}

}  // namespace tarvel
