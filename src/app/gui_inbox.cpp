#include "app/gui_inbox.h"

#include <exception>
#include <string>
#include <utility>

#include "exchange/exchange.h"

namespace tarvel {

GuiInbox& GuiInbox::instance() {
    static auto* inbox = new GuiInbox();
    return *inbox;
}

void GuiInbox::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    QMetaObject::invokeMethod(this, "drain", Qt::QueuedConnection);
}

void GuiInbox::drain() {
    std::deque<std::function<void()>> tasks;
    {
        std::lock_guard lock(mutex_);
        tasks.swap(tasks_);
    }
    for (auto& task : tasks) {
        // The tasks guard their own failures; one that still throws must not take the event
        // loop down.
        try {
            task();
        } catch (const std::exception& e) {
            console_line(std::string("Window: ") + e.what());
        }
    }
}

}  // namespace tarvel
