#pragma once
// The bridge's listening side: an HTTP proxy without authentication on 127.0.0.1 that serves
// CONNECT tunnels and plain absolute-form requests, each through the upstream.

#include <cstdint>

#include <utility>  // before Asio: Boost 1.74's awaitable.hpp uses std::exchange without it
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "core/result.h"
#include "pclient/upstream.h"

namespace ondrask::pclient {

// How long a client may take to send its request head.
inline constexpr std::chrono::seconds kClientHeadLimit{60};

class Server {
 public:
  Server(boost::asio::io_context& context, Upstream upstream);

  // Binds 127.0.0.1:port; the error text names the cause.
  Result<void> listen(std::uint16_t port);
  // Accepts connections until the process ends.
  boost::asio::awaitable<void> run();

 private:
  boost::asio::awaitable<void> serve(Tcp::socket client);

  boost::asio::io_context& context_;
  Tcp::acceptor acceptor_;
  UpstreamConnector connector_;
};

}  // namespace ondrask::pclient
