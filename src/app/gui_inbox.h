#pragma once

#include <QObject>
#include <deque>
#include <functional>
#include <mutex>

namespace tarvel {

// Hands the results of other threads (a registry's wait, a credential test, a price read) to the
// GUI thread. A task travels through a queue under a standard mutex and only the wake-up through
// Qt's event queue, so that every checker of threads (and every reader) sees where one thread's
// writes meet the other's reads. The inbox lives as long as the process: a call queued on a
// screen itself would be dropped by Qt with the screen, and a result that must still be stored
// (a tested key) would be lost. Made by the first screen that uses it, on the GUI thread.
class GuiInbox : public QObject {
    Q_OBJECT

  public:
    static GuiInbox& instance();

    // Any thread. The task runs on the GUI thread at its next pass of the event loop; one that
    // throws is reported on the console and does not take the event loop down.
    void post(std::function<void()> task);

  private:
    GuiInbox() = default;
    Q_INVOKABLE void drain();

    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
};

}  // namespace tarvel
