#include "discovery.h"

#include <stop_token>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "socket_address_order.h"
#include "stop_context.h"

namespace devtools::detail {
namespace {

namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;

// A discovery reply is a few hundred bytes; anything far larger is not a DevTools endpoint.
constexpr std::size_t max_body_size = 1 << 20;

}  // namespace

std::optional<std::string> websocket_url_from_body(std::string_view body) {
  auto document = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!document.is_object()) return std::nullopt;
  auto url = document.find("webSocketDebuggerUrl");
  if (url == document.end() || !url->is_string()) return std::nullopt;
  return url->get<std::string>();
}

// The endpoint is local and speaks plain HTTP/1.1: one GET, no proxy from the environment, each
// step bounded by its limit and by a stop request.
std::optional<std::string> discover_websocket_url(std::string_view host, std::uint16_t port,
                                                  const CdpLimits& limits) {
  net::io_context io;
  std::stop_callback<StopContext> on_stop(limits.stop, StopContext{&io});
  if (limits.stop.stop_requested()) return std::nullopt;

  auto endpoints = resolve_in_order(host, port);
  if (endpoints.empty()) return std::nullopt;

  tcp::socket socket(io);
  net::steady_timer bound(io);
  http::request<http::empty_body> request(http::verb::get, "/json/version", 11);
  request.set(http::field::host, std::string(host) + ":" + std::to_string(port));
  boost::beast::flat_buffer buffer;
  http::response_parser<http::string_body> reply;
  reply.body_limit(max_body_size);
  bool answered = false;

  // The bound closes the socket, which fails whatever step is waiting; every end cancels it, so
  // the run returns as soon as the exchange does.
  auto bounded = [&](std::chrono::milliseconds limit) {
    bound.expires_after(limit);
    bound.async_wait([&](boost::system::error_code error) {
      if (!error) socket.close(error);
    });
  };
  auto finish = [&](bool ok) {
    answered = ok;
    bound.cancel();
  };
  bounded(limits.discovery_connect_timeout);
  net::async_connect(socket, endpoints, [&](boost::system::error_code error, const tcp::endpoint&) {
    if (error) return finish(false);
    bounded(limits.discovery_request_timeout);
    http::async_write(socket, request, [&](boost::system::error_code error, std::size_t) {
      if (error) return finish(false);
      // The header on its own first: a whole reply read at once is not held to the body limit.
      http::async_read_header(socket, buffer, reply, [&](boost::system::error_code error, std::size_t) {
        if (error) return finish(false);
        http::async_read(socket, buffer, reply,
                         [&](boost::system::error_code error, std::size_t) { finish(!error); });
      });
    });
  });
  io.run();
  if (!answered || limits.stop.stop_requested()) return std::nullopt;
  return websocket_url_from_body(reply.get().body());
}

}  // namespace devtools::detail
