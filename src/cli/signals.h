#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;

namespace tarvel::cli {

// SIGTERM, SIGINT and SIGHUP delivered as a call on the thread of the event loop that made the
// relay, where the program may do anything (close its window, store its state), instead of in
// a signal handler, where it may do almost nothing. The handler only writes the signal's number
// into a pipe that the event loop watches. One relay per process; on Windows it does nothing.
class SignalRelay : public QObject {
  public:
    // `on_signal` gets the signal's number.
    explicit SignalRelay(std::function<void(int)> on_signal, QObject* parent = nullptr);
    ~SignalRelay() override;
    SignalRelay(const SignalRelay&) = delete;
    SignalRelay& operator=(const SignalRelay&) = delete;

    // The name of a signal for the log ("SIGTERM").
    static const char* name(int signal);

  private:
    std::function<void(int)> on_signal_;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace tarvel::cli
