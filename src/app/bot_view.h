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

}  // namespace tarvel
