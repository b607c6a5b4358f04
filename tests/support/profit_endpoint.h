#pragma once

#include <memory>
#include <string>
#include <vector>

namespace tarvel::testing {

// A profit-report endpoint on loopback that keeps every request it receives at "/profit".
class ProfitEndpoint {
  public:
    struct Received {
        std::string body;
        std::string content_type;
        std::string authorization;
    };

    ProfitEndpoint();
    ~ProfitEndpoint();
    ProfitEndpoint(const ProfitEndpoint&) = delete;
    ProfitEndpoint& operator=(const ProfitEndpoint&) = delete;

    // The base URL to put into the profit_report_url setting.
    std::string url() const;
    std::vector<Received> received() const;
    std::vector<std::string> bodies() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tarvel::testing
