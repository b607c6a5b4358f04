#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>

namespace tarvel::testing {

// Collects the lines of the process-wide log while it lives, in the log's own layout.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Whole formatted lines, without the line end ("WARNING[24-Dec-26 00:00:00]: ...").
    std::vector<std::string> lines() const;
    // Only the messages, without level and time.
    std::vector<std::string> messages() const;
    // Messages of one level name ("INFO", "WARNING", "ERROR").
    std::vector<std::string> messages(const std::string& level) const;
    bool contains(const std::string& needle) const;
    void clear();

  private:
    class Sink;
    std::shared_ptr<Sink> sink_;
};

}  // namespace tarvel::testing
