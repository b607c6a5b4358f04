#include "app/stream_mode.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QResizeEvent>

#include "app/figures.h"
#include "exchange/exchange.h"
#include "exchange/stream/stream_hub.h"

namespace tarvel {

StreamMode stream_mode(const stream::StreamHub* hub, bool user_stream) {
    if (hub == nullptr) {
        return StreamMode::kPolling;
    }
    const bool market = hub->market_live();
    if (market && hub->user_live()) {
        return StreamMode::kLive;
    }
    if (market && !user_stream) {
        return StreamMode::kPricesOnly;
    }
    // Down or still connecting: the refresher and the bots' steps poll in the meantime.
    return StreamMode::kReconnecting;
}

StreamMode stream_mode(const Exchange* adapter, bool user_stream) {
    return stream_mode(adapter != nullptr ? adapter->streams() : nullptr, user_stream);
}

QString stream_mode_text(StreamMode mode) {
    switch (mode) {
        case StreamMode::kLive:
            return QCoreApplication::translate("StreamMode", "Streams live");
        case StreamMode::kReconnecting:
            return QCoreApplication::translate("StreamMode",
                                               "Streams reconnecting \u2014 polling meanwhile");
        case StreamMode::kPricesOnly:
            return QCoreApplication::translate("StreamMode",
                                               "Prices streamed \u00b7 orders polled (no keys)");
        case StreamMode::kPolling:
            break;
    }
    return QCoreApplication::translate("StreamMode", "Polling (streams off)");
}

QStringList stream_mode_texts(StreamMode mode) {
    const auto tr = [](const char* text) {
        return QCoreApplication::translate("StreamMode", text);
    };
    QStringList forms{stream_mode_text(mode)};
    switch (mode) {
        case StreamMode::kLive:
            break;
        case StreamMode::kReconnecting:
            forms << tr("Reconnecting \u2014 polling") << tr("Reconnecting");
            break;
        case StreamMode::kPricesOnly:
            forms << tr("Prices streamed (no keys)") << tr("Prices streamed");
            break;
        case StreamMode::kPolling:
            forms << tr("Polling");
            break;
    }
    return forms;
}

QString stream_mode_tip(StreamMode mode) {
    switch (mode) {
        case StreamMode::kLive:
            return QCoreApplication::translate(
                "StreamMode", "Fills and prices arrive from the exchange at once.");
        case StreamMode::kReconnecting:
            return QCoreApplication::translate(
                "StreamMode",
                "A stream of the exchange is down: the bots poll it until the stream is back.");
        case StreamMode::kPricesOnly:
            return QCoreApplication::translate(
                "StreamMode", "Without API keys the exchange streams no orders: they are polled.");
        case StreamMode::kPolling:
            break;
    }
    return QCoreApplication::translate("StreamMode",
                                       "The bots poll the exchange for fills and prices. Streams "
                                       "are switched on the API keys page.");
}

QString stream_mode_color(StreamMode mode) {
    switch (mode) {
        case StreamMode::kLive:
            return QString::fromLatin1(kGainColor);
        case StreamMode::kReconnecting:
            return QStringLiteral("#e0a526");
        case StreamMode::kPricesOnly:
        case StreamMode::kPolling:
            break;
    }
    return QStringLiteral("#8a93a3");
}

StreamModeLabel::StreamModeLabel(QWidget* parent) : QLabel(parent) {
    setWordWrap(false);
}

void StreamModeLabel::set_mode(StreamMode mode, const QString& prefix) {
    if (shown_ && mode == mode_ && prefix == prefix_) {
        return;
    }
    shown_ = true;
    mode_ = mode;
    prefix_ = prefix;
    forms_ = stream_mode_texts(mode);
    setStyleSheet(
        QStringLiteral("background-color: transparent; color: %1;").arg(stream_mode_color(mode)));
    setToolTip(stream_mode_text(mode) + QLatin1Char('\n') + stream_mode_tip(mode));
    setAccessibleName(stream_mode_text(mode));
    updateGeometry();
    fit();
}

QSize StreamModeLabel::size_of(const QString& text) const {
    const QFontMetrics metrics(font());
    const QMargins m = contentsMargins();
    return {metrics.horizontalAdvance(prefix_ + text) + m.left() + m.right() + 2 * margin(),
            metrics.height() + m.top() + m.bottom() + 2 * margin()};
}

QSize StreamModeLabel::sizeHint() const {
    return forms_.isEmpty() ? QLabel::sizeHint() : size_of(forms_.front());
}

QSize StreamModeLabel::minimumSizeHint() const {
    return forms_.isEmpty() ? QLabel::minimumSizeHint() : size_of(forms_.back());
}

void StreamModeLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    fit();
}

void StreamModeLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        updateGeometry();
        fit();
    }
}

void StreamModeLabel::fit() {
    if (forms_.isEmpty()) {
        return;
    }
    QString chosen = forms_.back();
    for (const QString& form : forms_) {
        if (size_of(form).width() <= width()) {
            chosen = form;
            break;
        }
    }
    if (text() != prefix_ + chosen) {
        setText(prefix_ + chosen);
    }
}

}  // namespace tarvel
