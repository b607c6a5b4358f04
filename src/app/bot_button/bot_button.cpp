#include "app/bot_button/bot_button.h"

#include <QDir>
#include <QEnterEvent>
#include <QFileInfo>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QSpacerItem>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <bit>
#include <cstdio>
#include <exception>
#include <utility>

#include "app/bot_view.h"
#include "app/figures.h"
#include "base/display_number.h"
#include "core/bot.h"
#include "settings/settings.h"

namespace tarvel {

namespace {

constexpr int kLogoWidth = 80;
constexpr int kLogoHeight = 20;
constexpr double kStoppedLogoOpacity = 0.5;
// What the store gives for time_last_profit when it has no row yet.
constexpr std::int64_t kDefaultHighlightTicks = 100;

// Colours of the card's labels.
constexpr const char* kGreen = kGainColor;
constexpr const char* kRed = kLossColor;
constexpr const char* kGreyBackground = "#303134";
constexpr const char* kGreyText = "#686D72";
// The profit badge of a working bot that has made nothing either way: neither good nor bad news.
constexpr const char* kNeutralBackground = "#4b5563";
// A stopped card is dimmed; its profit still says gain or loss, in quieter tones.
constexpr const char* kDimGreen = "#3f9e6f";
constexpr const char* kDimRed = "#a8436b";
constexpr const char* kStrategyGradient =
    "qlineargradient(spread:pad, x1:0, y1:0, x2:1, y2:0, stop:0 rgb(59, 130, 246), "
    "stop:1 rgb(139, 92, 246))";

QString label_style(const QString& body) {
    return QStringLiteral(
               "QLabel {\n"
               "    padding-left: 5px;\n"
               "    padding-right: 5px;\n") +
           body + QStringLiteral("}");
}

QString pair_style(const char* color) {
    return label_style(QStringLiteral("    color: %1;\n"
                                      "    font: 600 12pt \"Segoe UI\";\n")
                           .arg(QLatin1String(color)));
}

QString status_style(const char* background, const char* color) {
    return label_style(QStringLiteral("    background-color: %1;\n"
                                      "    color: %2;\n"
                                      "    border-radius: 3px;\n"
                                      "    font: 8pt \"Segoe UI\";\n")
                           .arg(QLatin1String(background), QLatin1String(color)));
}

QString strategy_style(const char* background, const char* color) {
    return label_style(QStringLiteral("    background-color: %1;\n"
                                      "    color: %2;\n"
                                      "    border-radius: 5px;\n"
                                      "    font: 600 9pt \"Segoe UI\";\n")
                           .arg(QLatin1String(background), QLatin1String(color)));
}

QString profit_style(const char* background, const char* color) {
    return label_style(QStringLiteral("    background-color: %1;\n"
                                      "    color: %2;\n"
                                      "    border-radius: 5px;\n"
                                      "    font: 600 10pt \"Segoe UI\";\n")
                           .arg(QLatin1String(background), QLatin1String(color)));
}

QString last_profit_style(const char* color) {
    return label_style(QStringLiteral("    color: %1;\n"
                                      "    font: 600 9pt \"Segoe UI\";\n")
                           .arg(QLatin1String(color)));
}

// The same double, bit for bit: a NaN equals itself and -0.0 differs from 0.0, so a tick
// redraws exactly when the text it would write could differ.
bool same_value(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// Exchange names come from the database; only a plain word may become part of a file path.
bool plain_word(const QString& text) {
    if (text.isEmpty()) {
        return false;
    }
    for (const QChar c : text) {
        const bool ok = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                        (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('_') ||
                        c == QLatin1Char('-');
        if (!ok) {
            return false;
        }
    }
    return true;
}

QFrame* row_frame(QWidget* parent, const QString& name) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(name);
    frame->setFrameShape(QFrame::NoFrame);
    frame->setFrameShadow(QFrame::Raised);
    return frame;
}

QHBoxLayout* row_layout(QFrame* frame, int spacing) {
    auto* layout = new QHBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    if (spacing >= 0) {
        layout->setSpacing(spacing);
    }
    return layout;
}

QSpacerItem* expanding_spacer(int width = 40) {
    return new QSpacerItem(width, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
}

// The pair's label: a pair too long for the header (a long base currency beside a long state
// name) ends in an ellipsis instead of being cut off mid-letter; the whole pair is its tooltip.
class PairLabel : public QLabel {
  public:
    using QLabel::QLabel;

    QSize minimumSizeHint() const override {
        return {fontMetrics().horizontalAdvance(QStringLiteral("\u2026")) + kPadding,
                QLabel::minimumSizeHint().height()};
    }

  protected:
    void paintEvent(QPaintEvent* /*event*/) override {
        QPainter painter(this);
        const QRect area = contentsRect();
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
        style()->drawItemText(&painter, area, static_cast<int>(alignment()), palette(), isEnabled(),
                              shown, foregroundRole());
    }

  private:
    // Left and right padding of the style sheet.
    static constexpr int kPadding = 10;
};

QLabel* card_label(QWidget* parent, const QString& name, Qt::Alignment alignment) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setAlignment(alignment);
    return label;
}

}  // namespace

BotButton::BotButton(std::shared_ptr<Bot> bot, Settings& global_settings, QWidget* parent)
    : QWidget(parent),
      bot_(std::move(bot)),
      global_settings_(global_settings),
      app_path_(QDir::currentPath()) {
    setObjectName(QString::fromStdString(bot_->name));
    setFixedSize(kWidth, kHeight);
    setCursor(Qt::PointingHandCursor);

    const QString base = QString::fromStdString(bot_->base_currency);
    const QString stake = QString::fromStdString(bot_->stake_currency);
    pair_ = base + QStringLiteral(" / ") + stake;
    currency_ = bot_->is_long() ? stake : base;
    places_ = coin_decimals(currency_.toStdString());

    build();
    // The card starts from the stopped look, the state it remembers until its first tick; a
    // state without styles of its own (a sell-all exit under way at start-up) keeps that look.
    apply_state_style(State::STOPPED);
    update_status();

    timer_ = new QTimer(this);
    timer_->setObjectName(QStringLiteral("timer"));
    timer_->setInterval(kTickMs);
    connect(timer_, &QTimer::timeout, this, &BotButton::updater);
    timer_->start();
}

BotButton::~BotButton() = default;

void BotButton::build() {
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(10);

    QFrame* header = row_frame(this, QStringLiteral("frame_header"));
    QHBoxLayout* header_layout = row_layout(header, 10);
    label_status_ = card_label(header, QStringLiteral("label_status"), Qt::AlignCenter);
    label_pair_ = new PairLabel(header);
    label_pair_->setObjectName(QStringLiteral("label_pair"));
    label_pair_->setAlignment(Qt::AlignVCenter);
    label_pair_->setText(pair_);
    label_pair_->setToolTip(pair_);
    label_strategy_ = card_label(header, QStringLiteral("label_strategy"), Qt::AlignCenter);
    if (bot_->strategy) {
        label_strategy_->setText(QString::fromUtf8(to_name(*bot_->strategy)));
    }
    header_layout->addWidget(label_status_);
    header_layout->addWidget(label_pair_);
    // A layout short of room takes it from every item alike; with no width of its own the gap
    // gives way before the pair has to shorten.
    header_layout->addItem(expanding_spacer(0));
    header_layout->addWidget(label_strategy_);
    layout->addWidget(header);

    QFrame* main_row = row_frame(this, QStringLiteral("frame_main"));
    QHBoxLayout* main_layout = row_layout(main_row, -1);
    exchange_logo_ = card_label(main_row, QStringLiteral("exchange_logo"), Qt::AlignCenter);
    exchange_logo_->setFixedSize(kLogoWidth, kLogoHeight);
    load_logo(QString::fromStdString(bot_->exchange_name.value_or("")).toLower());
    label_profit_ = card_label(main_row, QStringLiteral("label_profit"), Qt::AlignCenter);
    // The last round's profit waits for the first tick, which starts its highlight.
    label_profit_->setText(profit_text(bot_->profit));
    label_profit_->setToolTip(QStringLiteral("Profit booked by all rounds"));
    profit_sign_ = display_sign(bot_->profit, places_);
    main_layout->addWidget(exchange_logo_);
    main_layout->addItem(expanding_spacer());
    main_layout->addWidget(label_profit_);
    layout->addWidget(main_row);

    QFrame* footer = row_frame(this, QStringLiteral("frame_footer"));
    QHBoxLayout* footer_layout = row_layout(footer, 10);
    label_last_profit_ = card_label(footer, QStringLiteral("label_last_profit"), Qt::AlignCenter);
    set_last_profit_style(false);
    // The error takes the footer's free room on the left and is cut short to fit it; the whole
    // text is its tooltip and the page's status line.
    label_error_ =
        card_label(footer, QStringLiteral("label_error"), Qt::AlignLeft | Qt::AlignVCenter);
    label_error_->setStyleSheet(
        QStringLiteral("color: %1; font-size: 11px;").arg(QLatin1String(kRed)));
    label_error_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    label_error_->hide();
    footer_layout->addWidget(label_error_, 1);
    footer_layout->addItem(expanding_spacer(0));
    footer_layout->addWidget(label_last_profit_);
    layout->addWidget(footer);
}

void BotButton::load_logo(const QString& exchange_name) {
    // A name that cannot be a file of ours, or a file that is missing or unreadable, leaves the
    // logo empty; the card works without it.
    if (!plain_word(exchange_name)) {
        return;
    }
    const QString path = QDir(app_path_).filePath(QStringLiteral("images/exchanges/") +
                                                  exchange_name + QStringLiteral(".svg"));
    if (!QFileInfo(path).isFile()) {
        return;
    }
    const QIcon icon(path);
    const QPixmap pixmap = icon.pixmap(QSize(kLogoWidth, kLogoHeight));
    if (!pixmap.isNull()) {
        exchange_logo_->setPixmap(pixmap);
    }
}

void BotButton::updater() {
    if (_last_profit_counter > 0) {
        ++_last_profit_counter;
        if (_last_profit_counter > highlight_ticks()) {
            set_last_profit_style(false);
            _last_profit_counter = 0;
        }
    }

    // Each field is read once, so what the card shows and what it remembers are the same value
    // even while the worker writes them.
    const double profit = bot_->profit;
    if (!_profit || !same_value(*_profit, profit)) {
        show_profit(profit);
        _profit = profit;
    }

    const std::string error = tarvel::shown_error(*bot_);
    if (error != shown_error_) {
        show_error(error);
    }

    // What the bot's state says, and what the card shows: a bot whose worker has ended reads
    // stopped whatever request its state still holds. A change of either is news for the list.
    const State raw = bot_->state;
    const State state = card_state();
    if (state != _state || raw != raw_state_) {
        if (state != _state) {
            show_status(state);
        }
        _state = state;
        raw_state_ = raw;
        emit reload();
    }
}

State BotButton::card_state() {
    // A worker the card has seen end, or one that ended saying why, has stopped whatever its
    // state still says. A state no worker ever held (a bot set up by hand) shows as it is.
    worker_seen_ = worker_seen_ || bot_->worker_alive();
    const State shown = tarvel::shown_state(*bot_);
    if (shown != bot_->state.load() && !worker_seen_ && bot_->error().empty()) {
        return bot_->state;
    }
    return shown;
}

QString BotButton::error_text() const {
    return QString::fromStdString(shown_error_);
}

void BotButton::show_error(const std::string& error) {
    shown_error_ = error;
    const QString text = QString::fromStdString(error);
    label_error_->setToolTip(text);
    label_error_->setVisible(!error.empty());
    // Cut at the room the footer leaves beside the last profit.
    const int room = std::max(40, width() - 20 - label_last_profit_->sizeHint().width() - 10);
    label_error_->setText(label_error_->fontMetrics().elidedText(text, Qt::ElideRight, room));
}

void BotButton::update_profit() {
    show_profit(bot_->profit);
}

void BotButton::update_status() {
    show_status(card_state());
}

QString BotButton::profit_text(double profit) const {
    return figure_text(profit, places_) + QLatin1Char(' ') + currency_;
}

void BotButton::show_profit(double profit) {
    label_profit_->setText(profit_text(profit));
    const int sign = display_sign(profit, places_);
    if (sign != profit_sign_) {
        profit_sign_ = sign;
        apply_profit_style();
    }
    // A round that lost (a sell-all exit below the entries, fees above the gain) is news as much
    // as one that won; a round that made nothing to show is not.
    const double last_profit = bot_->last_profit;
    const int last_sign = display_sign(last_profit, places_);
    if (last_sign != 0) {
        last_profit_sign_ = last_sign;
        const QString text = figure_text(last_profit, places_);
        // Named, so that a loss on the footer is not read as a second total beside the first.
        label_last_profit_->setText(QStringLiteral("Last round ") +
                                    (last_profit_sign_ > 0 ? QStringLiteral("+") : QString()) +
                                    text + QLatin1Char(' ') + currency_);
        set_last_profit_style(true);
        _last_profit_counter = 1;
    }
}

void BotButton::show_status(State state) {
    label_status_->setText(QString::fromUtf8(to_name(state)));
    apply_state_style(state);
}

void BotButton::apply_state_style(State state) {
    switch (state) {
        case State::STOPPED: {
            label_pair_->setStyleSheet(pair_style("#879B95"));
            label_status_->setStyleSheet(status_style(kGreyBackground, kGreyText));
            label_strategy_->setStyleSheet(strategy_style(kGreyBackground, kGreyText));
            look_ = State::STOPPED;
            apply_profit_style();
            auto* dimmed = new QGraphicsOpacityEffect(exchange_logo_);
            dimmed->setOpacity(kStoppedLogoOpacity);
            exchange_logo_->setGraphicsEffect(dimmed);
            break;
        }
        case State::RUNNING:
        case State::STOPPING:
            label_pair_->setStyleSheet(pair_style("#fff"));
            label_status_->setStyleSheet(
                status_style(state == State::RUNNING ? kGreen : kRed, "#fff"));
            label_strategy_->setStyleSheet(strategy_style(kStrategyGradient, "#fff"));
            look_ = State::RUNNING;
            apply_profit_style();
            exchange_logo_->setGraphicsEffect(nullptr);
            break;
        case State::EXTRA_STOP:
        case State::RELOAD_CONFIG:
        case State::FORCED_STOP:
            // Only the state name changes; the look of the state before stays.
            break;
    }
}

void BotButton::apply_profit_style() {
    const char* gain = profit_sign_ > 0 ? kGreen : profit_sign_ < 0 ? kRed : nullptr;
    if (look_ == State::STOPPED) {
        const char* text = profit_sign_ > 0 ? kDimGreen : profit_sign_ < 0 ? kDimRed : kGreyText;
        label_profit_->setStyleSheet(profit_style(kGreyBackground, text));
    } else {
        label_profit_->setStyleSheet(profit_style(gain ? gain : kNeutralBackground, "#fff"));
    }
}

void BotButton::set_last_profit_style(bool highlighted) {
    // Once faded, the footer is old news whichever way the round went; its sign still says.
    const char* color = !highlighted ? kGreyText : last_profit_sign_ < 0 ? kRed : kGreen;
    label_last_profit_->setStyleSheet(last_profit_style(color));
}

std::int64_t BotButton::highlight_ticks() {
    try {
        return global_settings_.time_last_profit();
    } catch (const std::exception& e) {
        // A store that cannot write the missing default (a locked file) must not end the
        // program from a timer; the next tick asks again.
        std::fprintf(stderr, "%s\n", e.what());
        return kDefaultHighlightTicks;
    }
}

void BotButton::set_active(bool active) {
    is_active_ = active;
    if (!active) {
        _bg_color = bg_color_leave;
    }
    repaint();
}

void BotButton::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(current_color());
    painter.drawRect(rect());
}

void BotButton::enterEvent(QEnterEvent* /*event*/) {
    if (is_active_) {
        return;
    }
    _bg_color = bg_color_entered;
    update();
}

void BotButton::leaveEvent(QEvent* /*event*/) {
    if (is_active_) {
        return;
    }
    _bg_color = bg_color_leave;
    update();
}

void BotButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        emit clicked();
    }
}

}  // namespace tarvel
