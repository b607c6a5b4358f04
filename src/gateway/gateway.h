#pragma once

#include <string>

#include "base/number_format.h"

namespace tarvel {

class Settings;

// The program's link between the settings store and the outside: the exchanges table
// reconciliation and the profit report.
class Gateway {
  public:
    explicit Gateway(Settings& settings) : settings_(settings) {}

    // Brings the exchanges table in line with the supported exchanges and loads every
    // supported row into the settings store. Never changes a stored credential.
    void update_exchanges();

    // Reports one round's profit to the endpoint named by the global setting
    // `profit_report_url` (a base URL; the report goes to its path "/profit"). Never raises:
    // every failure is one console line, and a lost report stays lost. An empty setting sends
    // nothing and says nothing: reporting is off until a server is set. The optional setting
    // `profit_report_token` is sent as a bearer token.
    void send_profit(double profit, const std::string& pair, const std::string& strategy,
                     const std::string& exchange, double price, double amount, double cost,
                     double start_price);

    // Where a report for the base URL `base` (the setting profit_report_url) goes: `url`, its path
    // "/profit", or, when it goes nowhere, `refusal`, the reason as the console shows it after
    // "Profit report not sent: ". https:// goes to any host; plain http:// only to a loopback
    // address as the URL parser reads the host (127.0.0.0/8, [::1], localhost), never to a name
    // that merely looks like one ("127.0.0.1.example.com") or to the host behind user info
    // ("http://127.0.0.1@example.com"). The reason never holds user info, path or query.
    struct ProfitTarget {
        std::string url;
        std::string refusal;
    };
    static ProfitTarget profit_target(const std::string& base);

    // The report's JSON body, members in order, numbers in their shortest form.
    static std::string profit_body(double profit, const std::string& pair,
                                   const std::string& strategy, const std::string& exchange,
                                   double price, double amount, double cost, double start_price);

    Settings& settings() { return settings_; }

    // Upper bound of one report's request, so that a silent endpoint cannot hold a worker.
    static constexpr long kTimeoutMs = 10'000;

  private:
    Settings& settings_;
};

}  // namespace tarvel
