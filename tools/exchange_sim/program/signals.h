#pragma once

#include <chrono>

// The one place of the program that knows about operating-system signals.
namespace exchange_sim::program {

// Ctrl-C and SIGTERM (Ctrl-Break and console close on Windows) ask the program to stop.
void install_stop_handlers();
// Waits up to `limit` for a stop request; true once one came.
bool wait_for_stop(std::chrono::milliseconds limit);

}  // namespace exchange_sim::program
