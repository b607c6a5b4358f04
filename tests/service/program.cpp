#include "service/program.h"

#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "support/stored_value.h"

namespace tarvel::testing {

namespace {

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

}  // namespace

std::unique_ptr<ChildProcess> start_program(const std::vector<std::string>& args,
                                            const std::filesystem::path& out,
                                            const std::vector<std::string>& env) {
    std::string command =
        "unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM; exec " + quoted(TARVEL_PROGRAM);
    for (const auto& arg : args) {
        command += " " + quoted(arg);
    }
    return std::make_unique<ChildProcess>("/bin/sh", std::vector<std::string>{"-c", command}, env,
                                          out.string());
}

Finished run_program(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    static std::atomic<int> counter{0};
    const auto out =
        std::filesystem::temp_directory_path() /
        ("tarvel-cli-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".out");
    Finished done;
    {
        auto child = start_program(args, out, env);
        const auto code = child->wait_exit(std::chrono::seconds(60));
        done.code = code ? *code : -1;
        done.output = child->output();
    }
    std::filesystem::remove(out);
    return done;
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string db_value(const std::filesystem::path& db, const std::string& sql) {
    return stored_value(db.string(), sql);
}

void db_exec(const std::filesystem::path& db, const std::string& sql) {
    sqlite3* h = nullptr;
    if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        sqlite3_close(h);
        throw std::runtime_error("cannot open " + db.string());
    }
    sqlite3_busy_timeout(h, 10000);
    char* error = nullptr;
    const int rc = sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &error);
    const std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(h);
    if (rc != SQLITE_OK) {
        throw std::runtime_error(message + " in " + sql);
    }
}

}  // namespace tarvel::testing
