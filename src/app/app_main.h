#pragma once

#include <functional>

namespace tarvel {

class MainWindow;

// The program's start-up and event loop, from the argument vector to the end of the process:
// it takes the working directory's instance lock before it opens anything, and ends the process
// with the loop's exit code (or 1 when start-up fails or another process holds the lock, its
// message on standard error), flushing the loggers first and running no destructors, since
// daemon threads (adapters' refreshers, bots' workers) are never joined. `on_shown` runs on the GUI
// thread once the main window is shown (tests use it to drive and close the window); the program
// passes nothing.
[[noreturn]] void app_main(int argc, char** argv,
                           const std::function<void(MainWindow&)>& on_shown = {});

}  // namespace tarvel
