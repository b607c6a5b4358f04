#include "app/bot_view.h"

#include "core/bot.h"

namespace tarvel {

State shown_state(const Bot& bot) {
    // The state first: a worker that ends right after it was read has stored STOPPED by then.
    const State state = bot.state;
    if (state != State::STOPPED && !bot.worker_alive()) {
        return State::STOPPED;
    }
    return state;
}

std::string shown_error(const Bot& bot) {
    std::string error = bot.error();
    if (!bot.worker_alive() && error.rfind("Waiting for the exchange", 0) == 0) {
        return {};
    }
    return error;
}

}  // namespace tarvel
