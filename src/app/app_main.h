#pragma once

#include <functional>

namespace tarvel {

class MainWindow;

// The program's start-up and event loop, from the argument vector to the exit code. `on_shown`
// runs on the GUI thread once the main window is shown (tests use it to drive and close the
// window); the program itself passes nothing.
int app_main(int argc, char** argv, const std::function<void(MainWindow&)>& on_shown = {});

}  // namespace tarvel
