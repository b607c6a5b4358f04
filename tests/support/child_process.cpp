#ifndef _WIN32

#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/syscall.h>
#endif

#include <fstream>
#include <iterator>
#include <thread>

extern char** environ;

namespace tarvel::testing {

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& extra_env, const std::string& out_file)
    : out_file_(out_file) {
    std::vector<std::string> env_texts = extra_env;
    for (char** e = environ; *e; ++e) {
        env_texts.emplace_back(*e);
    }
    std::vector<char*> envp;
    for (auto& t : env_texts) {
        envp.push_back(t.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> argv_texts = {program};
    argv_texts.insert(argv_texts.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& t : argv_texts) {
        argv.push_back(t.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
        pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess() {
    kill_hard();
}

void ChildProcess::kill_hard() {
    if (pid_ <= 0) {
        return;  // never kill(-1, ...): that would reach every process of the user
    }
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    code_ = 128 + SIGKILL;
    pid_ = -1;
}

std::optional<int> ChildProcess::exited() {
    int status = 0;
    if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) {
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        pid_ = -1;
    }
    return code_;
}

std::optional<int> ChildProcess::wait_exit(std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
#ifdef SYS_pidfd_open
    // A process descriptor turns readable when the child ends.
    const int fd = pid_ > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)) : -1;
    if (fd >= 0) {
        while (!exited()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                break;
            }
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(left.count()));
        }
        ::close(fd);
        return exited();
    }
#endif
    while (!exited() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return exited();
}

std::string ChildProcess::output() const {
    std::ifstream in(out_file_);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

nlohmann::json ChildProcess::summary() const {
    std::ifstream in(out_file_);
    std::string line;
    nlohmann::json last;
    while (std::getline(in, line)) {
        if (line.rfind("PROBE ", 0) == 0) {
            last = nlohmann::json::parse(line.substr(6), nullptr, false);
        }
    }
    return last;
}

}  // namespace tarvel::testing

#endif  // _WIN32
