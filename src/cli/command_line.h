#pragma once

#include <QStringList>
#include <filesystem>
#include <functional>
#include <vector>

class QCommandLineParser;

namespace tarvel::cli {

// Exit codes of the command line: done, refused or failed, bad arguments.
inline constexpr int kOk = 0;
inline constexpr int kFailed = 1;
inline constexpr int kBadArguments = 2;

// What every subcommand gets: its own arguments (its name first, as a parser takes them) and the
// working directory the options before it chose (--dir, --desktop, or the current one).
struct Invocation {
    QStringList args;
    std::filesystem::path dir;
    // --dir was given before the subcommand; a --dir of the subcommand's own then wins.
    bool dir_given = false;
};

// One subcommand: a name, a line for --help, and the function that runs it and gives the exit
// code. Each parses its own arguments with QCommandLineParser and says what is wrong with them
// (exit code 2).
struct Subcommand {
    const char* name;
    const char* synopsis;
    const char* summary;
    std::function<int(const Invocation&)> run;
};

// The subcommands in the order --help lists them.
const std::vector<Subcommand>& subcommands();

// The window: the entry point of the program with its display, called with the process's
// argument vector once the working directory is the current one. The command line never links
// the widgets itself, so that the service runs where no display exists.
using WindowEntry = std::function<int(int argc, char** argv)>;

// The program's entry: the options before a subcommand (--dir DIR, --desktop, --headless,
// --help, --version), then the subcommand, the headless service or the window.
int main(int argc, char** argv, const WindowEntry& window);

// The working directory a run uses: `dir` when given (made when missing), else the desktop
// entry's $XDG_DATA_HOME/tarvel (made when missing) when `desktop`, else the current directory.
// Throws std::runtime_error with what went wrong.
std::filesystem::path working_directory(const QString& dir, bool desktop);

// The subcommand parsers' shared parts: --dir DIR (the same as before the subcommand) and
// -h/--help. Returns the exit code when the run ends here (help shown, or bad arguments), else
// -1 with `dir` set to the directory to use.
int parse_subcommand(QCommandLineParser& parser, const Invocation& call,
                     std::filesystem::path& dir);

// Prints "tarvel: MESSAGE" and the hint to --help on standard error; gives exit code 2.
int bad_arguments(const QString& message, const QString& command = {});

}  // namespace tarvel::cli
