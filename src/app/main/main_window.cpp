#include "app/main/main_window.h"

#include <QIcon>
#include <QLayout>
#include <QMouseEvent>
#include <cstdio>
#include <exception>

#include "app/main_window/functions.h"
#include "app/main_window/left_menu_button.h"
#include "core/bots.h"
#include "gateway/gateway.h"
#include "settings/settings.h"
#include "ui_main_window.h"

namespace tarvel {

namespace {

// A failure in a slot (a database error, say) ends that slot and nothing else: an exception
// must not leave through the event loop, which would end the program.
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

    btn_add_bot = new LeftMenuButton(this, QStringLiteral("btn_add_bot"),
                                     QStringLiteral("images/icons_svg/icon_plus.svg"),
                                     QStringLiteral("Add new bot"));
    ui->top_menus_layout->addWidget(btn_add_bot);
    connect(btn_add_bot, &LeftMenuButton::clicked, this, &MainWindow::btn_add_bot_clicked);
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
    init_bots_menu();
    setWindowIcon(QIcon(QStringLiteral("images/images/icon.jpg")));
}

MainWindow::~MainWindow() = default;

FramedWindow MainWindow::chrome() {
    return {this, ui.get(), &dragPos, &left_grip, &right_grip, &top_grip, &bottom_grip};
}

void MainWindow::init_bots_menu() {
    guarded([&] { bots->load_bots(); });
}

void MainWindow::clear_layout(QLayout* layout) {
    for (int i = layout->count() - 1; i >= 0; --i) {
        if (QWidget* w = layout->itemAt(i)->widget()) {
            w->deleteLater();
        }
    }
}

void MainWindow::btn_add_bot_clicked() {
    UiFunctions::deselect_trade(chrome(), QStringLiteral("new"));
    ui->app_pages->setCurrentWidget(ui->trade_page_widget);
}

void MainWindow::btn_api_keys_clicked() {
    UiFunctions::deselect_trade(chrome(), QString());
    clear_layout(ui->exchanges_layout);
    ui->app_pages->setCurrentWidget(ui->page_api_keys);
}

void MainWindow::reload_keys() {
    clear_layout(ui->exchanges_layout);
    guarded([&] { gateway.update_exchanges(); });
}

void MainWindow::btn_settings_clicked() {
    UiFunctions::deselect_trade(chrome(), QString());
    ui->app_pages->setCurrentWidget(ui->page_settings);
    guarded([&] {
        ui->last_profit_time_spinBox->setValue(static_cast<int>(settings.time_last_profit()));
        ui->full_log_checkBox->setChecked(settings.full_log());
        ui->send_profit_checkBox->setChecked(settings.send_profit());
    });
    // Bound after the stored values are shown, and once, so that showing them writes nothing.
    if (!settings_bound_) {
        settings_bound_ = true;
        connect(ui->last_profit_time_spinBox, &QSpinBox::valueChanged, this,
                &MainWindow::set_last_profit_time);
        connect(ui->full_log_checkBox, &QCheckBox::stateChanged, this,
                &MainWindow::switch_full_log);
        connect(ui->send_profit_checkBox, &QCheckBox::stateChanged, this,
                &MainWindow::switch_send_profit);
    }
}

void MainWindow::switch_full_log() {
    guarded([&] { settings.set_full_log(ui->full_log_checkBox->isChecked()); });
}

void MainWindow::switch_send_profit() {
    guarded([&] { settings.set_send_profit(ui->send_profit_checkBox->isChecked()); });
}

void MainWindow::set_last_profit_time(int val) {
    guarded([&] { settings.set_time_last_profit(val); });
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
