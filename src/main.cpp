#include "app/app_main.h"
#include "backtest/sweep.h"
#include "cli/command_line.h"

int main(int argc, char** argv) {
    // Before anything opens a database: the window's backtest sweeps replay on every core, and
    // SQLite's count of its memory would make them all queue on one lock.
    tarvel::backtest::prepare_parallel_replays();
    // The command line decides: a subcommand, the headless service, or the window.
    return tarvel::cli::main(argc, argv, [](int window_argc, char** window_argv) {
        tarvel::app_main(window_argc, window_argv);
        return 0;  // app_main ends the process itself
    });
}
