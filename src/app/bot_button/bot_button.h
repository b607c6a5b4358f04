#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/main_window/selectable.h"
#include "enums/state.h"

class QEnterEvent;
class QEvent;
class QLabel;
class QMouseEvent;
class QPaintEvent;
class QTimer;

namespace tarvel {

class Bot;
class Settings;

// The card that stands for one bot in the bot list: state, pair, strategy, the exchange's logo,
// the accumulated profit and, for a while after each round, the last round's profit.
//
// It polls the live bot once a second on the GUI thread and reads only the bot's whole-value
// fields (state, profit, last profit), so a worker changing them never blocks it. A tick that
// sees nothing new touches no widget: the card restyles only when the state or the profit moved,
// or when a highlight ends.
class BotButton : public QWidget, public Selectable {
    Q_OBJECT

  public:
    static constexpr int kWidth = 300;
    static constexpr int kHeight = 100;
    static constexpr int kTickMs = 1000;

    const QColor bg_color_leave{QStringLiteral("#171f2e")};
    const QColor bg_color_entered{QStringLiteral("#1F2835")};
    const QColor bg_color_active{QStringLiteral("#2c3644")};

    // The card of `bot`, named after the bot (UiFunctions selects cards by that name). The bot
    // must have been set up (its name filled); the card only reads it. `global_settings` gives
    // how many ticks a new profit stays highlighted and must outlive the card.
    BotButton(std::shared_ptr<Bot> bot, Settings& global_settings, QWidget* parent = nullptr);
    ~BotButton() override;
    BotButton(const BotButton&) = delete;
    BotButton& operator=(const BotButton&) = delete;

    const std::shared_ptr<Bot>& bot() const { return bot_; }
    // Absolute working directory at construction; the logo is read below it.
    const QString& app_path() const { return app_path_; }
    // "BTC / USDT".
    const QString& pair() const { return pair_; }
    // Unit of the profit figures: the stake currency of a long bot, the base currency of a short.
    const QString& currency() const { return currency_; }
    bool is_active() const { return is_active_; }
    // The colour the card paints itself in now.
    QColor current_color() const { return is_active_ ? bg_color_active : _bg_color; }
    // Ticks since the last-profit highlight began (1 on the tick that showed it); 0 when none
    // runs.
    int last_profit_counter() const { return _last_profit_counter; }
    // The state the card has shown since its last tick.
    State shown_state() const { return _state; }
    // The error line as the card shows it (the whole text; the label may elide it).
    QString error_text() const;
    // The card's one-second timer, for the window to pause or a test to stop.
    QTimer* timer() const { return timer_; }

    void set_active(bool active) override;

  signals:
    // A left-button press on the card.
    void clicked();
    // A tick saw the bot's state change and restyled the card.
    void reload();
    // Declared for listeners; the card never emits it.
    void released();

  public slots:
    // The one-second tick: ends a highlight that has run its time, then refreshes the profit
    // texts and the state styles that changed.
    void updater();
    // Writes the profit text from the bot's profit and, when the last round made a profit,
    // shows it highlighted.
    void update_profit();
    // Shows the bot's state name and the styles of that state.
    void update_status();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

  private:
    void build();
    void load_logo(const QString& exchange_name);
    QString profit_text(double profit) const;
    void show_profit(double profit);
    void show_status(State state);
    void show_error(const std::string& error);
    State card_state();
    void apply_state_style(State state);
    // The profit badge's colours: the state's look, and green, red or neutral by the profit's
    // sign as the badge writes it.
    void apply_profit_style();
    void set_last_profit_style(bool highlighted);
    // The setting's value, read on each tick while a highlight runs; the default when the store
    // cannot give one.
    std::int64_t highlight_ticks();

    std::shared_ptr<Bot> bot_;
    Settings& global_settings_;
    QString app_path_;
    QString pair_;
    QString currency_;
    // Digits after the point of the profit figures: the currency's usual precision.
    int places_ = 2;

    State _state = State::STOPPED;
    State raw_state_ = State::STOPPED;
    bool worker_seen_ = false;
    // Last profit shown; none until the first tick, so that tick always refreshes the profit.
    std::optional<double> _profit;
    int _last_profit_counter = 0;
    bool is_active_ = false;
    QColor _bg_color = bg_color_leave;
    // The look the card has (STOPPED, or RUNNING for a working bot) and the signs of the
    // profits it shows, which pick the profit colours.
    State look_ = State::STOPPED;
    int profit_sign_ = 0;
    int last_profit_sign_ = 0;

    QLabel* label_status_ = nullptr;
    QLabel* label_pair_ = nullptr;
    QLabel* label_strategy_ = nullptr;
    QLabel* exchange_logo_ = nullptr;
    QLabel* label_profit_ = nullptr;
    QLabel* label_last_profit_ = nullptr;
    // The bot's last error, in red, whatever its state; empty for none.
    QLabel* label_error_ = nullptr;
    std::string shown_error_;
    QTimer* timer_ = nullptr;
};

}  // namespace tarvel
