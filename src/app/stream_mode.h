#pragma once

#include <QLabel>
#include <QString>
#include <QStringList>

namespace tarvel {

class Exchange;
namespace stream {
class StreamHub;
}

// How an account hears of its fills and prices.
enum class StreamMode {
    kLive,          // both streams live
    kReconnecting,  // a stream is down; the bots poll until it is back
    kPricesOnly,    // no keys, so no user stream: prices streamed, orders polled
    kPolling,       // no streams at all
};

// The account's mode from its hub (null: streams off). `user_stream` says whether the account
// can have a user stream at all, which it cannot without API keys. Reads two flags: cheap and
// never waits, so a screen may call it on every tick.
StreamMode stream_mode(const stream::StreamHub* hub, bool user_stream = true);
// The same for an adapter (null: no connection, shown as polling).
StreamMode stream_mode(const Exchange* adapter, bool user_stream = true);

// "Streams live", "Streams reconnecting — polling meanwhile", "Prices streamed · orders polled
// (no keys)", "Polling (streams off)".
QString stream_mode_text(StreamMode mode);
// The mode's text, then shorter forms of it for a narrow place, the shortest last.
QStringList stream_mode_texts(StreamMode mode);
// One sentence on what the mode means for the bots, for a tooltip.
QString stream_mode_tip(StreamMode mode);
// The colour the mode is written in: the gain colour when live, amber while reconnecting, the
// muted grey of plain text otherwise.
QString stream_mode_color(StreamMode mode);

// A one-line label of a mode, in its colour, with the longest of its forms that fits the
// width it is given (the full text and what it means in the tooltip), so that a narrow window
// neither cuts the text nor is widened by it.
class StreamModeLabel : public QLabel {
  public:
    explicit StreamModeLabel(QWidget* parent = nullptr);

    // `prefix` goes before every form ("· ").
    void set_mode(StreamMode mode, const QString& prefix = QString());
    StreamMode mode() const { return mode_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void fit();
    QSize size_of(const QString& text) const;

    StreamMode mode_ = StreamMode::kPolling;
    bool shown_ = false;
    QString prefix_;
    QStringList forms_;
};

}  // namespace tarvel
