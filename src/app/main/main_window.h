#pragma once

#include <QMainWindow>
#include <QPoint>
#include <QPointer>
#include <cstdint>
#include <memory>
#include <vector>

class Ui_MainWindow;

class QLabel;
class QLineEdit;
class QStackedLayout;

namespace tarvel {

struct FramedWindow;
class BotButton;
class BotPage;
class Bots;
class CustomGrip;
class Gateway;
class LeftMenuButton;
class Settings;
class Tray;

// The program's only top-level window: the bot list on the left, the content pages on the right
// (home, the bot page, the API keys page, the settings page), its own frame and chrome.
class MainWindow : public QMainWindow {
    Q_OBJECT

  public:
    MainWindow(Gateway& gateway, Settings& settings, QWidget* parent = nullptr);
    ~MainWindow() override;
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    std::unique_ptr<Ui_MainWindow> ui;
    Settings& settings;
    Gateway& gateway;
    std::unique_ptr<Bots> bots;
    // The bot list entries, in the order they stand in the list.
    std::vector<BotButton*> buttons;
    LeftMenuButton* btn_dashboard = nullptr;
    LeftMenuButton* btn_add_bot = nullptr;
    LeftMenuButton* btn_api_keys = nullptr;
    LeftMenuButton* btn_settings = nullptr;
    // The home page's line on what to do next, shown while no exchange has working keys.
    QLabel* home_hint = nullptr;
    // The home page: the welcome (logo and hint) without bots, their dashboard with them.
    QWidget* welcome = nullptr;
    class Dashboard* dashboard = nullptr;
    class DashboardController* dashboard_control = nullptr;
    QStackedLayout* home_pages = nullptr;
    // The settings page's report server: reporting stays off until one is set and accepted.
    QLineEdit* report_server = nullptr;
    QLabel* report_server_hint = nullptr;
    // Under the version line: how each open exchange connection hears of fills and prices,
    // refreshed every second by stream_timer.
    QLabel* stream_status = nullptr;
    class QTimer* stream_timer = nullptr;
    // The bot page last opened, while the trade page holds it.
    QPointer<BotPage> bot_page;
    // Global cursor position of the last mouse press on the window: the drag of the title
    // strip moves the window from there.
    QPoint dragPos;
    CustomGrip* left_grip = nullptr;
    CustomGrip* right_grip = nullptr;
    CustomGrip* top_grip = nullptr;
    CustomGrip* bottom_grip = nullptr;
    // The tray icon, its menu and the desktop notifications (a child of the window).
    Tray* tray = nullptr;

    // What the window chrome works on: this window, its form, its drag start and its grips.
    FramedWindow chrome();

    void init_bots_menu();
    void reload_bots_menu();
    void select_bot(BotButton* button);

  public slots:
    void btn_clicked();
    void add_bot(qint64 bot_id);
    void delete_bot(qint64 bot_id);
    void btn_add_bot_clicked();
    void btn_api_keys_clicked();
    void btn_settings_clicked();
    void reload_keys();
    void switch_full_log();
    void switch_send_profit();
    void show_home();
    void set_report_server();
    void set_last_profit_time(int val);
    void switch_notifications();
    void switch_keep_in_tray();
    // Back from the tray: the window shown, restored and in front.
    void show_from_tray();
    // The tray's Quit: the program ends even when closing the window would only hide it.
    void quit_from_tray();

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    // With the tray switch on and a tray to come back from, closing hides the window and the
    // bots go on; otherwise it ends the program.
    void closeEvent(QCloseEvent* event) override;

  private:
    BotButton* make_button(const std::shared_ptr<class Bot>& bot);
    void show_bot_page(BotPage* page);
    // One keys panel per exchange entry of the store, in entry order.
    void build_keys_panels();
    void build_home_hint();
    void build_report_server();
    // The report switch is offered only with a server to report to.
    void show_report_switch();
    void update_home_hint();
    // The version line and the title name where the program trades when that is not the
    // exchanges' production hosts.
    void show_connection_mode();
    void show_stream_status();
    // Every widget of the layout goes at the next pass of the event loop, last first.
    static void clear_layout(QLayout* layout);

    // Asks before the program ends with bots still working; true when it may end.
    bool confirm_close();

    bool settings_bound_ = false;
    bool quitting_ = false;
    // The user has agreed to end the program: the close that follows asks nothing more.
    bool close_confirmed_ = false;
    bool told_hidden_ = false;
};

}  // namespace tarvel
