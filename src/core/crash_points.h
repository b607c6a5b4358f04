#pragma once

namespace tarvel::crash_points {

// Named points of the worker where a killed process must leave nothing booked twice and
// nothing lost: the steps of booking a round and of the sell-all exit. A watcher installed by a
// test program (one that kills its own process at one of them) is told each time a worker
// passes one; without a watcher nothing happens.
using Watcher = void (*)(const char* point);
void set_watcher(Watcher watcher);
void reach(const char* point);

}  // namespace tarvel::crash_points
