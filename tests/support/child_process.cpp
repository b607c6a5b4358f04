#ifndef _WIN32

#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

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
