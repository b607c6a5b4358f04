#include "app/tray/tray.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <exception>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "app/bot_view.h"
#include "app/figures.h"
#include "base/clock.h"
#include "base/display_number.h"
#include "base/number_format.h"
#include "core/bot.h"
#include "exchange/exchange.h"
#include "exchange/exchanges.h"
#include "settings/settings.h"

namespace tarvel {

namespace {

// The short-log lines the engine writes when it books a round and when a sell-all books what it
// sold.
constexpr std::string_view kRoundBooked = "Profit round ";
constexpr std::string_view kSellAllBooked = "Profit: ";
// A bot that waited for the exchange when it was stopped keeps that text; it did not fail.
constexpr std::string_view kWaiting = "Waiting for the exchange";
constexpr std::string_view kExitWithError = "Exit with error";

constexpr int kTickMs = 1000;

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

QString signed_amount(double value, const std::string& coin) {
    // At the coin's usual precision and grouped as the rest of the window writes money; a sum
    // that reads as zero carries no sign.
    const int places = coin_decimals(coin);
    const QString number = figure_text(value, places);
    return (display_sign(value, places) > 0 ? QStringLiteral("+") : QString()) + number +
           QLatin1Char(' ') + q(coin);
}

// The number the line carries right after `from`, up to the next blank.
std::optional<double> number_after(std::string_view line, std::size_t from) {
    if (from >= line.size()) {
        return std::nullopt;
    }
    const std::string_view rest = line.substr(from);
    return read_double(rest.substr(0, rest.find_first_of(" \n")));
}

// "binance" -> "Binance".
QString exchange_title(const std::string& id) {
    QString name = q(id);
    if (!name.isEmpty()) {
        name[0] = name[0].toUpper();
    }
    return name;
}

void write_switch(Settings& settings, const char* name, bool on) {
    const std::string value = on ? "True" : "False";
    Settings::save(name, value);
    settings.set(name, value);
}

const char* const kMenuStyle =
    "QMenu { background-color: #171f2e; color: #CCCCCC; border: 1px solid #2c3445;"
    " border-radius: 5px; padding: 6px 0px; font-family: \"Segoe UI\"; font-size: 13px; }\n"
    "QMenu::item { padding: 5px 22px 5px 18px; }\n"
    "QMenu::item:selected { background-color: #151617; color: #FFFFFF; }\n"
    "QMenu::item:disabled { color: #879B95; }\n"
    "QMenu::separator { height: 1px; background: #2c3445; margin: 5px 10px; }";

}  // namespace

Tray::Tray(BotList bots, Settings& settings, AdapterList adapters, QObject* parent)
    : QObject(parent),
      bots_(std::move(bots)),
      settings_(settings),
      adapters_(adapters ? std::move(adapters) : AdapterList(&Exchanges::exchanges)),
      available_(QSystemTrayIcon::isSystemTrayAvailable()),
      menu_(std::make_unique<QMenu>()) {
    menu_->setObjectName(QStringLiteral("tray_menu"));
    menu_->setStyleSheet(QString::fromLatin1(kMenuStyle));
    day_ = day_now();
    if (available_) {
        QIcon image(QStringLiteral("images/images/icon.jpg"));
        icon_ = new QSystemTrayIcon(image.isNull() ? QApplication::windowIcon() : image, this);
        icon_->setContextMenu(menu_.get());
        connect(
            icon_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
                    emit show_window();
                }
            });
        icon_->show();
    }
    // The first tick's look notes where everything stands; the menu lists the bots already.
    rebuild_menu();
    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, &Tray::tick);
    timer_->start(kTickMs);
}

Tray::~Tray() {
    // The icon goes before the menu it shows.
    delete icon_;
}

void Tray::set_available(bool available) {
    available_ = available;
}

bool Tray::notifications() const {
    const std::string stored = settings_.get_setting(kNotifySetting);
    return stored.empty() ? available_ : str2bool(stored);
}

void Tray::set_notifications(bool on) {
    write_switch(settings_, kNotifySetting, on);
}

bool Tray::keep_setting() const {
    return str2bool(settings_.get_setting(kKeepSetting));
}

void Tray::set_keep_setting(bool on) {
    write_switch(settings_, kKeepSetting, on);
}

std::int64_t Tray::day_now() const {
    const std::tm local = clock::local_time_at_ms(clock::utc_ms());
    return static_cast<std::int64_t>(local.tm_year) * 1000 + local.tm_yday;
}

void Tray::poll_bot(const std::shared_ptr<Bot>& bot, std::vector<TrayNotice>& out) {
    const State state = bot->state.load();
    const std::string error = bot->error();
    const double profit = bot->profit.load();
    const bool error_stop =
        starts_with(error, kExitWithError) ||
        (state == State::STOPPED && !error.empty() && !starts_with(error, kWaiting));

    auto found = watched_.find(bot->id);
    if (found == watched_.end() || found->second.bot != bot.get()) {
        Watched first;
        first.bot = bot.get();
        first.next_log = bot->logs_count();
        first.error_stop = error_stop;
        first.coin = bot->grid_currency();
        first.day_start = profit;
        first.profit_seen = profit;
        watched_[bot->id] = first;
        return;
    }
    Watched& seen = found->second;
    const QString title = q(bot->name);

    const Bot::LogLines read = bot->log_lines_from(seen.next_log);
    seen.next_log = read.next();
    bool booked = false;
    for (const std::string& line : read.lines) {
        if (starts_with(line, kRoundBooked)) {
            booked = true;
            const std::size_t colon = line.find(": ", kRoundBooked.size());
            const double amount =
                (colon == std::string::npos ? std::nullopt : number_after(line, colon + 2))
                    .value_or(bot->last_profit.load());
            out.push_back({title, (amount < 0.0 ? QStringLiteral("Round booked at a loss: ")
                                                : QStringLiteral("Round booked: ")) +
                                      signed_amount(amount, seen.coin)});
        } else if (starts_with(line, kSellAllBooked)) {
            booked = true;
            const double amount =
                number_after(line, kSellAllBooked.size()).value_or(bot->last_profit.load());
            out.push_back({title, QStringLiteral("Sold everything and stopped: ") +
                                      signed_amount(amount, seen.coin)});
        }
    }
    seen.booked_today = seen.booked_today || booked;
    // A profit that drops to nothing with no booking is the user's reset: what the bot had
    // booked today stays counted.
    if (!booked && profit == 0.0 && seen.profit_seen != 0.0) {
        seen.before_reset += seen.profit_seen - seen.day_start;
        seen.day_start = 0.0;
    }
    seen.profit_seen = profit;

    if (error_stop && !seen.error_stop) {
        // In the words the bot's page uses, which name what to mend.
        const std::string plain = plain_error_text(*bot, error, !bot->exchange());
        out.push_back({title, starts_with(plain, "Stopped")
                                  ? q(plain)
                                  : QStringLiteral("Stopped: ") + q(plain)});
    }
    seen.error_stop = error_stop;
}

std::vector<TrayNotice> Tray::poll() {
    std::vector<TrayNotice> out;
    const std::int64_t today = day_now();
    if (today != day_) {
        day_ = today;
        for (auto& [id, seen] : watched_) {
            seen.day_start = seen.profit_seen;
            seen.before_reset = 0.0;
            seen.booked_today = false;
        }
    }
    for (const auto& bot : bots_()) {
        if (bot) {
            poll_bot(bot, out);
        }
    }
    for (const auto& adapter : adapters_()) {
        if (!adapter) {
            continue;
        }
        const bool good = adapter->good();
        auto found = adapters_seen_.find(adapter.get());
        const bool known = found != adapters_seen_.end() && !found->second.adapter.expired() &&
                           found->second.adapter.lock() == adapter;
        if ((!known && !good) || (known && found->second.good && !good)) {
            out.push_back({exchange_title(adapter->id()),
                           QStringLiteral("The exchange refused the API keys. Its bots cannot "
                                          "trade until working keys are saved on the API keys "
                                          "page.")});
        }
        adapters_seen_[adapter.get()] = {adapter, good};
    }
    return out;
}

void Tray::notify(const TrayNotice& notice) {
    if (!notifications()) {
        return;
    }
    if (icon_ != nullptr) {
        icon_->showMessage(notice.title, notice.text, QSystemTrayIcon::Information);
    }
    emit notified(notice.title, notice.text);
}

void Tray::tick() {
    try {
        for (const TrayNotice& notice : poll()) {
            notify(notice);
        }
        rebuild_menu();
    } catch (const std::exception& e) {
        // A settings write or a read that fails must not leave through the event loop.
        std::fprintf(stderr, "%s\n", e.what());
    }
}

QStringList Tray::menu_texts() const {
    QStringList texts;
    for (const QAction* action : menu_->actions()) {
        texts << (action->isSeparator() ? QString() : action->text());
    }
    return texts;
}

void Tray::rebuild_menu() {
    // Today's profit per coin, in the order of the coins' names.
    std::map<std::string, double> per_coin;
    for (const auto& [id, seen] : watched_) {
        const double today = seen.before_reset + seen.profit_seen - seen.day_start;
        if (seen.booked_today || today != 0.0) {
            per_coin[seen.coin] += today;
        }
    }
    QStringList profits;
    for (const auto& [coin, amount] : per_coin) {
        profits << signed_amount(amount, coin);
    }
    struct Running {
        qint64 id;
        QString text;
    };
    std::vector<Running> running;
    for (const auto& bot : bots_()) {
        const State state = bot ? bot->state.load() : State::STOPPED;
        if (state != State::STOPPED) {
            running.push_back({bot->id, q(bot->name) + QStringLiteral("  \u00b7  ") +
                                            q(std::string(to_name(state)))});
        }
    }

    QStringList texts;
    texts << QStringLiteral("Booked today");
    texts << (profits.isEmpty() ? QStringList{QStringLiteral("Nothing booked yet today")}
                                : profits);
    texts << QString() << QStringLiteral("Running bots");
    if (running.empty()) {
        texts << QStringLiteral("No bot is running");
    }
    for (const auto& r : running) {
        texts << r.text;
    }
    texts << QString() << QStringLiteral("Show window") << QStringLiteral("Quit");
    // A tick that changed nothing leaves the menu alone, also while it is open.
    if (texts == shown_texts_) {
        return;
    }
    shown_texts_ = texts;

    menu_->clear();
    auto add_label = [&](const QString& text) { menu_->addAction(text)->setEnabled(false); };
    add_label(QStringLiteral("Booked today"));
    if (profits.isEmpty()) {
        add_label(QStringLiteral("Nothing booked yet today"));
    }
    for (const QString& line : profits) {
        add_label(line);
    }
    menu_->addSeparator();
    add_label(QStringLiteral("Running bots"));
    if (running.empty()) {
        add_label(QStringLiteral("No bot is running"));
    }
    for (const auto& r : running) {
        connect(menu_->addAction(r.text), &QAction::triggered, this, [this, id = r.id] {
            emit show_window();
            emit open_bot(id);
        });
    }
    menu_->addSeparator();
    connect(menu_->addAction(QStringLiteral("Show window")), &QAction::triggered, this,
            &Tray::show_window);
    connect(menu_->addAction(QStringLiteral("Quit")), &QAction::triggered, this, &Tray::quit);
    if (icon_ != nullptr) {
        const auto n = static_cast<qsizetype>(running.size());
        icon_->setToolTip(n == 0   ? QStringLiteral("Tarvel: no bot is running")
                          : n == 1 ? QStringLiteral("Tarvel: 1 bot running")
                                   : QStringLiteral("Tarvel: %1 bots running").arg(n));
    }
}

}  // namespace tarvel
