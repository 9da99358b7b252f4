#pragma once
// Connections through the upstream proxy: a tunnel to a target (HTTP CONNECT or SOCKS5), or a
// connection to the HTTP upstream itself for plain requests; over TLS when the document says so.

#include <memory>
#include <set>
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
  bool refuses_tunnels = false;  // the HTTP upstream refuses tunnels to this port as policy
};

using TunnelResult = std::variant<Tunnel, TunnelError>;

// A connection that carries plain requests to one origin.
struct OriginRoute {
  TunnelResult result;
  bool absolute_form = false;  // to the HTTP upstream itself, which wants the absolute form
};

// Lives as long as the bridge, across event loops: what it has learnt about the upstream stays.
// Connections are made on the event loop of the coroutine that asks.
class UpstreamConnector {
 public:
  explicit UpstreamConnector(Upstream upstream, Limits limits = {});

  const Upstream& upstream() const { return upstream_; }
  const Limits& limits() const { return limits_; }

  // A byte stream to `target` through the upstream.
  boost::asio::awaitable<TunnelResult> open_tunnel(Authority target);
  // A tunnel to `origin` for requests in origin form: the upstream relays tunnels far faster than
  // absolute-form requests. Where the HTTP upstream refuses tunnels to that port as policy, a
  // connection to the upstream itself, from then on.
  boost::asio::awaitable<OriginRoute> open_route(Authority origin);

 private:
  boost::asio::awaitable<TunnelResult> open(const Authority* target);
  boost::asio::ssl::context& tls_context();

  Upstream upstream_;
  Limits limits_;
  std::unique_ptr<boost::asio::ssl::context> tls_context_;  // made on first use
  std::set<std::uint16_t> tunnel_refused_ports_;
};

}  // namespace ondrask::pclient
