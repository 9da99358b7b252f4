#pragma once
// Connections through the upstream proxy: a tunnel to a target (HTTP CONNECT or SOCKS5), or a
// connection to the HTTP upstream itself for plain requests; over TLS when the document says so.

#include <memory>
#include <string>
#include <variant>

#include <utility>  // before Asio: Boost 1.74's awaitable.hpp uses std::exchange without it
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>

#include "pclient/bridge_config.h"
#include "pclient/http_head.h"

namespace ondrask::pclient {

using Tcp = boost::asio::ip::tcp;
using TlsStream = boost::asio::ssl::stream<Tcp::socket>;

struct Tunnel {
  std::variant<Tcp::socket, std::unique_ptr<TlsStream>> stream;
  std::string early_reply;  // bytes the upstream sent after its reply head, for the client
};

// What the client is told when no tunnel comes about.
struct TunnelError {
  int status;
  std::string reason;
  std::string text;
};

using TunnelResult = std::variant<Tunnel, TunnelError>;

// Limit for reaching the upstream and completing its handshake.
inline constexpr std::chrono::seconds kUpstreamLimit{15};

class UpstreamConnector {
 public:
  UpstreamConnector(boost::asio::any_io_executor executor, Upstream upstream);

  const Upstream& upstream() const { return upstream_; }

  // A byte stream to `target` through the upstream.
  boost::asio::awaitable<TunnelResult> open_tunnel(Authority target);
  // A connection to the HTTP upstream itself, ready for a request in absolute form.
  boost::asio::awaitable<TunnelResult> open_proxy_connection();

 private:
  boost::asio::awaitable<TunnelResult> open(const Authority* target);
  boost::asio::ssl::context& tls_context();

  boost::asio::any_io_executor executor_;
  Upstream upstream_;
  std::unique_ptr<boost::asio::ssl::context> tls_context_;  // made on first use
};

}  // namespace ondrask::pclient
