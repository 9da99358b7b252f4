#pragma once
// Ends a relayed exchange between a client and an origin that nobody will finish: when the client
// has gone (a reset, seen while the bridge waits on the origin), or when nothing has come in from
// either side for the idle limit. The origin's connection is closed and the client's operations
// cancelled, so that whatever waits on either returns with an error.

#include <chrono>
#include <memory>

#include <boost/asio/steady_timer.hpp>

#include "pclient/link.h"

namespace ondrask::pclient {

// Once a client has ended its sending side (a FIN), how long nothing may move before its exchange
// ends. A client that closed its socket altogether looks the same until the bridge writes to it,
// and one that left a stalled reply is let go after this; short, as such clients are typically
// gone, yet long enough for a reply that is on its way.
inline constexpr std::chrono::seconds kHalfClosedClientIdle{5};

class ExchangeWatch {
 public:
  // Both links must outlive the watch.
  ExchangeWatch(Link& client, Link& origin, std::chrono::steady_clock::duration idle_limit);
  ~ExchangeWatch();
  ExchangeWatch(const ExchangeWatch&) = delete;
  ExchangeWatch& operator=(const ExchangeWatch&) = delete;

  // From now on the client owes nothing more of this exchange. Its end of sending (FIN) only
  // shortens the idle limit to kHalfClosedClientIdle: the reply still goes to it. A reset means
  // that it has gone. Bytes it sends early (a pipelined request) end the watching instead.
  void watch_client();

  bool client_left() const { return state_->client_left; }
  bool went_idle() const { return state_->went_idle; }

 private:
  struct State {
    Link& client;
    Link& origin;
    std::chrono::steady_clock::duration idle_limit;
    bool armed = true;
    bool client_left = false;
    bool went_idle = false;
    std::chrono::steady_clock::time_point half_closed_at{};
    std::chrono::steady_clock::time_point idle_since() const;
    void end();
  };
  static void wait_idle(boost::asio::steady_timer& timer, std::shared_ptr<State> state);

  boost::asio::steady_timer idle_timer_;
  std::shared_ptr<State> state_;
};

}  // namespace ondrask::pclient
