#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

namespace tarvel::stream {

// Runs tasks on the thread this object lives on, in the order they were posted. The tasks
// cross threads in a queue under our own mutex and Qt's event only wakes the thread, so that
// the hand-off is one the thread sanitizer sees (Qt's own queue is not instrumented). Post only
// once the object has moved to its thread.
class TaskPort : public QObject {
  public:
    using QObject::QObject;

    void post(std::function<void()> task) {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        QCoreApplication::postEvent(this, new QEvent(QEvent::User));
    }

    // Runs the task there and waits until it is done; never from that thread itself.
    void run(const std::function<void()>& task) {
        std::mutex done_mutex;
        std::condition_variable done_cv;
        bool done = false;
        post([&] {
            task();
            std::lock_guard lock(done_mutex);
            done = true;
            done_cv.notify_all();
        });
        std::unique_lock lock(done_mutex);
        done_cv.wait(lock, [&] { return done; });
    }

  protected:
    // Every event drains: the wake-up's own fields are written inside Qt, where the sanitizer
    // cannot see it, so its type is not read here. Tasks only ever run on this thread.
    bool event(QEvent* e) override {
        drain();
        return QObject::event(e);
    }

  private:
    void drain() {
        std::deque<std::function<void()>> tasks;
        {
            std::lock_guard lock(mutex_);
            tasks.swap(tasks_);
        }
        for (auto& task : tasks) {
            task();
        }
    }

    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
};

}  // namespace tarvel::stream
