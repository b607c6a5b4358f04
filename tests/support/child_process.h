#pragma once

#ifndef _WIN32

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarvel::testing {

// A program of the tests run as a child process, its standard output and error in a file, with
// extra environment entries before the test's own. A child still running when this goes out
// of scope is killed.
class ChildProcess {
  public:
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const std::vector<std::string>& extra_env, const std::string& out_file);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    // The child's process id while it has not been reaped, -1 after.
    pid_t pid() const { return pid_; }
    // SIGKILL and reap; nothing when the child has already been reaped.
    void kill_hard();
    // The exit code once the child has left by itself (128 + the signal when killed); none
    // while it runs.
    std::optional<int> exited();
    // Waits, with a bound, for the child to leave by itself (on Linux woken by its end, not by
    // polling).
    std::optional<int> wait_exit(std::chrono::seconds limit = std::chrono::seconds(60));
    std::string output() const;
    // The JSON of the last line that begins with "PROBE ", or null.
    nlohmann::json summary() const;

  private:
    std::string out_file_;
    pid_t pid_ = -1;
    std::optional<int> code_;
};

}  // namespace tarvel::testing

#endif  // _WIN32
