#pragma once

#include <memory>
#include <string>

#include "book.h"

namespace exchange_sim {

// The simulator's WebSocket endpoints on a loopback port of their own, served by Qt WebSockets
// on a thread of their own (with its own event loop):
//   Binance market streams   /ws/<stream>[/<stream>...], /stream?streams=<a>/<b>  (bookTicker,
//                            miniTicker; SUBSCRIBE, UNSUBSCRIBE, LIST_SUBSCRIPTIONS, SET_PROPERTY,
//                            GET_PROPERTY; 5 incoming messages a second, 1024 streams)
//   Binance WebSocket API    /ws-api/v3  (ping, time, userDataStream.subscribe.signature,
//                            userDataStream.unsubscribe, session.subscriptions)
//   OKX                      /ws/v5/public (tickers), /ws/v5/private (login, orders, account),
//                            /ws/v5/business (no channel of ours: every subscribe is refused)
// The book tells it of every order change and price move (under the simulator's lock); it turns
// them into the exchanges' pushes there and sends them on its own thread, in order.
class StreamServer {
  public:
    explicit StreamServer(Simulator::Impl& sim);
    ~StreamServer();
    StreamServer(const StreamServer&) = delete;
    StreamServer& operator=(const StreamServer&) = delete;

    // Listens on 127.0.0.1 (0: a free port) and returns the port. Needs a QCoreApplication in the
    // process (Qt runs no event loop without one); throws std::runtime_error without it or when
    // the port cannot be bound.
    int start(int port);
    void stop();
    int port() const;

    // Under the simulator's lock: formats what the event pushes and queues it for the sockets.
    void on_book_event(const BookEvent& event, Book& book);

    // Test hooks (see Simulator).
    void drop(const std::string& path_prefix);
    void set_silent(bool silent);
    void lose_pushes(int count);
    void notice();
    int connections(const std::string& path_prefix) const;

    struct State;

  private:
    std::unique_ptr<State> s_;
};

}  // namespace exchange_sim
