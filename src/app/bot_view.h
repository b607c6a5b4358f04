#pragma once

#include <string>

#include "enums/state.h"

namespace tarvel {

class Bot;

// Where a bot stands as the card and the page show it. A bot whose worker has ended has stopped,
// whatever its state still says: a stop asked for of a worker that was gone already, or a
// resumed bot whose exchange did not work, would otherwise read as working forever and could
// neither start nor go.
State shown_state(const Bot& bot);

// The bot's last error as the screens show it (red), empty for none. A wait for the exchange is
// news only while a worker waits: a forced stop that ended the wait leaves its text behind.
std::string shown_error(const Bot& bot);

// An error the engine wrote for its log ("Calculated rows < 2", "USDT limit < 5.0", "Exchange
// API not working") in words a trader acts on, naming the setting or the page that mends it.
// `keys_missing` says that no keys are stored for the bot's exchange. Texts that read well
// already (the waits, with their time) pass as they are.
std::string plain_error_text(const Bot& bot, const std::string& engine_text, bool keys_missing);

}  // namespace tarvel
