#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QMenu;
class QSystemTrayIcon;
class QTimer;

namespace tarvel {

class Bot;
class Exchange;
class Settings;

// One desktop notification: the bot's or the exchange's name and what happened.
struct TrayNotice {
    QString title;
    QString text;
    bool operator==(const TrayNotice&) const = default;
};

// The tray icon, its menu and the desktop notifications. It watches the live bots and the
// exchange adapters on a one-second timer of its own, through what any screen may read (the
// atomic fields, the short log from an index, the error text, the adapters' good flag), and
// never waits on anything.
//
// What to notify and what the menu holds are decided here whether or not the desktop has a
// tray: without one there is no icon, nothing reaches the desktop, and the window's close
// button ends the program as it always did.
class Tray : public QObject {
    Q_OBJECT

  public:
    using BotList = std::function<std::vector<std::shared_ptr<Bot>>()>;
    using AdapterList = std::function<std::vector<std::shared_ptr<Exchange>>()>;

    // Stored as "True"/"False"; missing: notifications follow whether a tray exists, and the
    // bots do not outlive the window.
    static constexpr const char* kNotifySetting = "tray_notifications";
    static constexpr const char* kKeepSetting = "keep_in_tray";

    // adapters: the exchange registry's adapters unless given.
    Tray(BotList bots, Settings& settings, AdapterList adapters = {}, QObject* parent = nullptr);
    ~Tray() override;
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    // Whether the program behaves as having a tray: the desktop's answer at start, which the
    // window's tests may overrule (offscreen there never is one).
    bool available() const { return available_; }
    void set_available(bool available);
    // The real icon; none without a desktop tray.
    QSystemTrayIcon* icon() const { return icon_; }

    bool notifications() const;
    void set_notifications(bool on);
    // The switch as stored, and whether closing the window hides it (a tray to come back from).
    bool keep_setting() const;
    void set_keep_setting(bool on);
    bool keeps_running() const { return available_ && keep_setting(); }

    // One look at the bots and the adapters: what happened since the last look. The first look
    // at a bot or an adapter notes where it stands and says nothing of it, except an adapter
    // that is already refused: its keys were turned down while it opened.
    std::vector<TrayNotice> poll();
    // The timer's tick: poll(), each notice out (when switched on), the menu brought up to date.
    void tick();
    // The menu's lines from top to bottom; a separator is an empty line.
    QStringList menu_texts() const;
    QMenu* menu() const { return menu_.get(); }
    QTimer* timer() const { return timer_; }
    // Sends one notice to the desktop (when switched on) and to `notified`.
    void notify(const TrayNotice& notice);

  signals:
    // A notice that went out.
    void notified(const QString& title, const QString& text);
    void show_window();
    void open_bot(qint64 bot_id);
    void quit();

  private:
    // Where a bot stood at the last look.
    struct Watched {
        const Bot* bot = nullptr;  // the live object, to tell a new bot under a reused id
        std::size_t next_log = 0;
        bool error_stop = false;
        // Today's profit: what the bot booked since the day began, in its grid currency. The
        // engine keeps no round history, so it is the profit now less the profit at the start
        // of the day (or at the program's start), plus what a profit reset took away meanwhile.
        std::string coin;
        double day_start = 0.0;
        double before_reset = 0.0;
        double profit_seen = 0.0;
        bool booked_today = false;
    };
    struct WatchedAdapter {
        std::weak_ptr<Exchange> adapter;
        bool good = true;
    };

    void rebuild_menu();
    void poll_bot(const std::shared_ptr<Bot>& bot, std::vector<TrayNotice>& out);
    std::int64_t day_now() const;

    BotList bots_;
    Settings& settings_;
    AdapterList adapters_;
    bool available_ = false;
    QSystemTrayIcon* icon_ = nullptr;
    std::unique_ptr<QMenu> menu_;
    QTimer* timer_ = nullptr;
    std::map<std::int64_t, Watched> watched_;
    std::map<const Exchange*, WatchedAdapter> adapters_seen_;
    std::int64_t day_ = 0;
    QStringList shown_texts_;
};

}  // namespace tarvel
