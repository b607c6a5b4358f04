#include "app/bot_view.h"

#include <regex>

#include "base/text.h"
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
    return plain_error_text(bot, error, !bot.exchange());
}

std::string plain_error_text(const Bot& bot, const std::string& text, bool keys_missing) {
    const std::string exchange = exchange_title(bot.exchange_name.value_or("the exchange"));
    if (text == "Exchange API not working") {
        return keys_missing ? exchange + " keys missing: enter them on the keys page"
                            : exchange +
                                  " did not accept the keys or cannot be reached: check them on "
                                  "the keys page";
    }
    if (text == "Calculated rows < 2") {
        return "The balance limit is too small for two orders of this grid: raise \"Balance "
               "limit\" or lower \"Order size, %\"";
    }
    // "USDT limit < 5.0": the limit does not reach the market's smallest order.
    static const std::regex below_minimum(R"(^([A-Z0-9]+) limit < ([0-9.eE+-]+)$)");
    std::smatch m;
    if (std::regex_match(text, m, below_minimum)) {
        return "The balance limit is below the smallest order " + exchange + " takes (" +
               m[2].str() + " " + m[1].str() + "): raise \"Balance limit\"";
    }
    const std::string exit = "Exit with error";
    if (text == exit) {
        return "Stopped on an error: see the bot's log";
    }
    if (text.rfind(exit + ": ", 0) == 0) {
        return "Stopped on an error: " + text.substr(exit.size() + 2);
    }
    return text;
}

}  // namespace tarvel
