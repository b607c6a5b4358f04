#pragma once

#include <chrono>

// An orderly end of the process while bots trade: the service (and the window, on a signal)
// asks for it, and every bot worker stops at its next pause, the moment between two exchange
// calls when everything the last call brought is stored. A worker in the middle of a call
// finishes it first; one that takes longer than the caller waits is left where it is, which the
// engine survives as it survives a kill (an order is in the ledger before it is sent).
namespace tarvel::shutdown {

// Asks every worker to stop at its next pause and wakes the pauses under way. For good.
void request();
bool requested();

// Marks the calling thread as a bot worker for the life of the object: its pauses stop it once
// an end is asked for, and wait_for_workers() waits for it.
class WorkerScope {
  public:
    WorkerScope();
    ~WorkerScope();
    WorkerScope(const WorkerScope&) = delete;
    WorkerScope& operator=(const WorkerScope&) = delete;
};

// Called by the clock at the start and the end of every pause: a worker of a process that is
// ending stays here for good (the process ends around it). Nothing for other threads.
void at_pause();
// A pause of the system clock: for a worker, false and early when an end is asked for
// meanwhile.
bool sleep_unless_ending(double seconds);

// Waits until every worker has stopped at a pause or ended, at most `limit`. True when all have.
bool wait_for_workers(std::chrono::milliseconds limit);
// Workers running and workers stopped at a pause, for the log.
int workers();
int stopped_workers();

}  // namespace tarvel::shutdown
