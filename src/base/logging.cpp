#include "base/logging.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <mutex>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "base/clock.h"

namespace tarvel::logging {

namespace {

class LevelFlag final : public spdlog::custom_flag_formatter {
  public:
    void format(const spdlog::details::log_msg& msg, const std::tm&,
                spdlog::memory_buf_t& dest) override {
        const auto name = level_name(msg.level);
        dest.append(name.data(), name.data() + name.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<LevelFlag>();
    }
};

// spdlog stamps entries with the system clock; ours must follow the process clock so that a
// test with a fake clock sees the time it set.
class TimeFlag final : public spdlog::custom_flag_formatter {
  public:
    void format(const spdlog::details::log_msg&, const std::tm&,
                spdlog::memory_buf_t& dest) override {
        const auto text = timestamp_text(clock::local_time());
        dest.append(text.data(), text.data() + text.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<TimeFlag>();
    }
};

class JournalPriorityFlag final : public spdlog::custom_flag_formatter {
  public:
    void format(const spdlog::details::log_msg& msg, const std::tm&,
                spdlog::memory_buf_t& dest) override {
        char digit = '6';
        switch (msg.level) {
            case spdlog::level::critical:
                digit = '2';
                break;
            case spdlog::level::err:
                digit = '3';
                break;
            case spdlog::level::warn:
                digit = '4';
                break;
            case spdlog::level::debug:
            case spdlog::level::trace:
                digit = '7';
                break;
            default:
                break;
        }
        dest.push_back('<');
        dest.push_back(digit);
        dest.push_back('>');
    }
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<JournalPriorityFlag>();
    }
};

struct ProcessLog {
    std::shared_ptr<spdlog::sinks::dist_sink_mt> fanout =
        std::make_shared<spdlog::sinks::dist_sink_mt>();
    std::shared_ptr<spdlog::logger> logger;
    std::mutex file_mutex;
    std::atomic<bool> has_file{false};
    std::shared_ptr<spdlog::logger> file_logger;

    std::shared_ptr<spdlog::sinks::sink> console;

    ProcessLog() {
        console = std::make_shared<spdlog::sinks::stdout_sink_mt>();
        console->set_formatter(make_formatter());
        fanout->add_sink(console);
        logger = std::make_shared<spdlog::logger>("tarvel", fanout);
        logger->set_level(spdlog::level::info);
        logger->flush_on(spdlog::level::info);
    }
};

ProcessLog& process_log() {
    static ProcessLog* log = new ProcessLog();  // never destroyed: worker threads outlive main
    return *log;
}

}  // namespace

std::string_view level_name(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace:
            return "TRACE";
        case spdlog::level::debug:
            return "DEBUG";
        case spdlog::level::info:
            return "INFO";
        case spdlog::level::warn:
            return "WARNING";
        case spdlog::level::err:
            return "ERROR";
        case spdlog::level::critical:
            return "CRITICAL";
        default:
            return "NOTSET";
    }
}

std::string timestamp_text(const std::tm& t) {
    static constexpr std::array<const char*, 12> kMonths = {
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const int month = (t.tm_mon >= 0 && t.tm_mon < 12) ? t.tm_mon : 0;
    std::array<char, 32> buf{};
    std::snprintf(buf.data(), buf.size(), "%02d-%s-%02d %02d:%02d:%02d", t.tm_mday,
                  kMonths[static_cast<std::size_t>(month)], (t.tm_year + 1900) % 100, t.tm_hour,
                  t.tm_min, t.tm_sec);
    return buf.data();
}

std::unique_ptr<spdlog::formatter> make_formatter() {
    auto formatter = std::make_unique<spdlog::pattern_formatter>();
    formatter->add_flag<LevelFlag>('*');
    formatter->add_flag<TimeFlag>('&');
    formatter->set_pattern("%*[%&]: %v");
    return formatter;
}

std::shared_ptr<spdlog::logger> logger() {
    return process_log().logger;
}

void info(std::string_view message) {
    logger()->info(message);
}
void warning(std::string_view message) {
    logger()->warn(message);
}
void error(std::string_view message) {
    logger()->error(message);
}

void error_with_trace(std::string_view message, const std::exception& failure) {
    std::string text(message);
    text += "\nTraceback: ";
    text += failure.what();
    logger()->error(text);
}

bool attach_file(const std::filesystem::path& path) {
    auto& log = process_log();
    std::lock_guard lock(log.file_mutex);
    if (log.has_file) {
        return false;
    }
    auto file = make_file_sink(path);
    file->set_formatter(make_formatter());
    file->set_level(spdlog::level::info);
    log.fanout->add_sink(file);
    log.file_logger = std::make_shared<spdlog::logger>("tarvel-file", file);
    log.file_logger->set_level(spdlog::level::info);
    log.file_logger->flush_on(spdlog::level::info);
    log.has_file = true;
    return true;
}

std::shared_ptr<spdlog::sinks::sink> make_file_sink(const std::filesystem::path& path,
                                                    std::size_t max_bytes, std::size_t files_kept) {
    // Appends to the file there; rotates only once it is full, never at opening.
    return std::make_shared<spdlog::sinks::rotating_file_sink_mt>(path.string(), max_bytes,
                                                                  files_kept, false);
}

void use_journal_console() {
    auto& log = process_log();
    std::lock_guard lock(log.file_mutex);
    auto journal = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    auto formatter = std::make_unique<spdlog::pattern_formatter>();
    formatter->add_flag<JournalPriorityFlag>('*');
    formatter->set_pattern("%*%v");
    journal->set_formatter(std::move(formatter));
    log.fanout->remove_sink(log.console);
    log.fanout->add_sink(journal);
    log.console = journal;
}

bool has_file() {
    return process_log().has_file;
}

void to_file_only(spdlog::level::level_enum level, std::string_view message) {
    auto& log = process_log();
    if (!log.has_file) {
        return;
    }
    std::shared_ptr<spdlog::logger> file;
    {
        std::lock_guard lock(log.file_mutex);
        file = log.file_logger;
    }
    if (file) {
        file->log(level, message);
    }
}

void add_sink(std::shared_ptr<spdlog::sinks::sink> sink) {
    process_log().fanout->add_sink(std::move(sink));
}

void remove_sink(const std::shared_ptr<spdlog::sinks::sink>& sink) {
    process_log().fanout->remove_sink(sink);
}

void flush() {
    logger()->flush();
}

}  // namespace tarvel::logging
