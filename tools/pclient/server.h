#pragma once
// The bridge's listening side: an HTTP proxy without authentication on 127.0.0.1 that serves
// CONNECT tunnels and plain absolute-form requests, each through the upstream.

#include <cstdint>

#include <utility>  // before Asio: Boost 1.74's awaitable.hpp uses std::exchange without it
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "core/result.h"
#include "pclient/memory_return.h"
#include "pclient/pipe_pool.h"
#include "pclient/upstream.h"

namespace ondrask::pclient {

// How long a client may take to send a request head, the first or the next on a kept connection.
inline constexpr std::chrono::seconds kClientHeadLimit{60};

class Link;
class MessageReader;
struct RequestHead;

class Server {
 public:
  // `connector` must outlive the server.
  Server(boost::asio::io_context& context, UpstreamConnector& connector);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds 127.0.0.1:port; the error text names the cause.
  Result<void> listen(std::uint16_t port);
  // Takes over a listening socket given up by an earlier server.
  Result<void> adopt(int listening);
  // Gives up the listening socket, still listening, to the caller.
  int release_listener();
  // Accepts connections until a burst of them is over and nothing is left running on the
  // context: its run() then returns, and a new context and server can take over the listener.
  boost::asio::awaitable<void> run();

 private:
  boost::asio::awaitable<void> serve(Tcp::socket client);
  boost::asio::awaitable<void> open_tunnel(Link& client, MessageReader& from_client, const RequestHead& head,
                                           MemoryReturn::Token token);
  bool turn_away_one();
  void stop_when_quiet();

  boost::asio::io_context& context_;
  Tcp::acceptor acceptor_;
  UpstreamConnector& connector_;
  PipePool pipes_;
  MemoryReturn memory_;
  bool quiet_ = false;  // accepting was cancelled because nothing is going on
  int reserve_;  // a descriptor kept back for telling clients that there are no more
};

}  // namespace ondrask::pclient
