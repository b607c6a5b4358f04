#pragma once

#include <memory>
#include <string>

#include "exchange/client/http.h"

namespace exchange_sim {
class Simulator;
}

namespace tarvel::backtest {

// The client's transport for a simulator in the same process: each request is served by the
// simulator's own front, without a socket, so that signing, budgets, answer readers and error
// mapping above it are the live ones. The base URL names the exchange for the client (and its
// request budgets); only the path and query after it reach the simulator.
class InProcessTransport final : public client::Transport {
  public:
    InProcessTransport(exchange_sim::Simulator& simulator, std::string base_url);
    client::HttpResponse perform(const client::HttpRequest& request) override;

    // A base URL of its own for each in-process exchange ("http://127.0.0.1:9/in-process/N"):
    // requests never leave the process, and budgets are not shared between two replays.
    static std::string fresh_base_url();

  private:
    exchange_sim::Simulator& simulator_;
    std::string base_url_;
};

}  // namespace tarvel::backtest
