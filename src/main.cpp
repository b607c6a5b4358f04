#include "app/app_main.h"
#include "cli/command_line.h"

int main(int argc, char** argv) {
    // The command line decides: a subcommand, the headless service, or the window.
    return tarvel::cli::main(argc, argv, [](int window_argc, char** window_argv) {
        tarvel::app_main(window_argc, window_argv);
        return 0;  // app_main ends the process itself
    });
}
