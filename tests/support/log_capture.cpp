#include "support/log_capture.h"

#include "base/logging.h"

namespace tarvel::testing {

class LogCapture::Sink final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    struct Entry {
        std::string level;
        std::string message;
        std::string line;
    };

    std::vector<Entry> entries() {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        entries_.clear();
    }

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t formatted;
        formatter_->format(msg, formatted);
        std::string line(formatted.data(), formatted.size());
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.pop_back();
        }
        entries_.push_back({std::string(logging::level_name(msg.level)),
                            std::string(msg.payload.data(), msg.payload.size()), line});
    }
    void flush_() override {}

  private:
    std::vector<Entry> entries_;
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) {
    sink_->set_formatter(logging::make_formatter());
    logging::add_sink(sink_);
}

LogCapture::~LogCapture() {
    logging::remove_sink(sink_);
}

std::vector<std::string> LogCapture::lines() const {
    std::vector<std::string> out;
    for (auto& e : sink_->entries()) {
        out.push_back(e.line);
    }
    return out;
}

std::vector<std::string> LogCapture::messages() const {
    std::vector<std::string> out;
    for (auto& e : sink_->entries()) {
        out.push_back(e.message);
    }
    return out;
}

std::vector<std::string> LogCapture::messages(const std::string& level) const {
    std::vector<std::string> out;
    for (auto& e : sink_->entries()) {
        if (e.level == level) {
            out.push_back(e.message);
        }
    }
    return out;
}

bool LogCapture::contains(const std::string& needle) const {
    for (auto& e : sink_->entries()) {
        if (e.line.find(needle) != std::string::npos) {
            return true;
        }
    }
    return false;
}

void LogCapture::clear() {
    sink_->clear();
}

}  // namespace tarvel::testing
