#include "pclient/server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "pclient/http_head.h"
#include "pclient/relay.h"
#include "pclient/watchdog.h"

namespace ondrask::pclient {
namespace {

namespace asio = boost::asio;
using asio::redirect_error;
using asio::use_awaitable;
using boost::system::error_code;

asio::awaitable<void> reply_and_close(Tcp::socket& client, std::string response) {
  error_code ec;
  co_await asio::async_write(client, asio::buffer(response), redirect_error(use_awaitable, ec));
  client.shutdown(Tcp::socket::shutdown_both, ec);
  client.close(ec);
}

}  // namespace

Server::Server(asio::io_context& context, Upstream upstream)
    : context_(context), acceptor_(context), connector_(context.get_executor(), std::move(upstream)) {}

Result<void> Server::listen(std::uint16_t port) {
  error_code ec;
  Tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  acceptor_.open(endpoint.protocol(), ec);
  if (!ec) acceptor_.set_option(Tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Failure{"cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + ec.message()};
  return {};
}

asio::awaitable<void> Server::run() {
  asio::steady_timer pause(context_);
  for (;;) {
    error_code ec;
    Tcp::socket client = co_await acceptor_.async_accept(redirect_error(use_awaitable, ec));
    if (ec) {
      // Out of descriptors or memory: wait for tunnels to end instead of spinning.
      pause.expires_after(std::chrono::milliseconds(100));
      co_await pause.async_wait(redirect_error(use_awaitable, ec));
      continue;
    }
    client.set_option(Tcp::no_delay(true), ec);
    asio::co_spawn(context_, serve(std::move(client)), asio::detached);
  }
}

asio::awaitable<void> Server::serve(Tcp::socket client) {
  std::string buffer;
  std::size_t head_length = 0;
  error_code ec;
  {
    Watchdog watchdog(context_.get_executor(), kClientHeadLimit, [&] {
      error_code ignored;
      client.cancel(ignored);
    });
    head_length = co_await asio::async_read_until(client, asio::dynamic_buffer(buffer, kMaxRequestHead), "\r\n\r\n",
                                                  redirect_error(use_awaitable, ec));
    if (watchdog.expired()) {
      std::string response = error_response(408, "Request Timeout", "no request head in time");
    co_await reply_and_close(client, std::move(response));
      co_return;
    }
  }
  if (ec == asio::error::not_found) {
    std::string response = error_response(431, "Request Header Fields Too Large", "the request head is too large");
    co_await reply_and_close(client, std::move(response));
    co_return;
  }
  if (ec) co_return;  // the client went away

  auto head = parse_request_head(std::string_view(buffer).substr(0, head_length));
  if (!head) {
    std::string response = error_response(400, "Bad Request", head.error());
    co_await reply_and_close(client, std::move(response));
    co_return;
  }
  std::string early_request = buffer.substr(head_length);
  buffer = std::string();

  TunnelResult result = TunnelError{};
  std::string to_upstream;
  if (head->method == "CONNECT") {
    auto target = parse_connect_target(head->target);
    if (!target) {
      std::string response = error_response(400, "Bad Request", target.error());
    co_await reply_and_close(client, std::move(response));
      co_return;
    }
    result = co_await connector_.open_tunnel(std::move(*target));
    if (std::holds_alternative<Tunnel>(result)) {
      static const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
      co_await asio::async_write(client, asio::buffer(established), redirect_error(use_awaitable, ec));
      if (ec) co_return;
    }
    to_upstream = std::move(early_request);
  } else {
    auto target = parse_absolute_http(head->target);
    if (!target) {
      std::string response = error_response(400, "Bad Request", target.error());
    co_await reply_and_close(client, std::move(response));
      co_return;
    }
    const auto& upstream = connector_.upstream();
    if (upstream.kind == UpstreamKind::http) {
      std::optional<std::string> authorization;
      if (upstream.credentials) authorization = basic_credentials(upstream.credentials->user, upstream.credentials->pass);
      to_upstream = forwarded_request(*head, *target, true, authorization);
      result = co_await connector_.open_proxy_connection();
    } else {
      to_upstream = forwarded_request(*head, *target, false, std::nullopt);
      result = co_await connector_.open_tunnel(target->authority);
    }
    to_upstream += early_request;
  }

  if (auto* error = std::get_if<TunnelError>(&result)) {
    std::string response = error_response(error->status, error->reason, error->text);
    co_await reply_and_close(client, std::move(response));
    co_return;
  }
  start_relay(std::move(client), std::move(std::get<Tunnel>(result)), std::move(to_upstream));
}

}  // namespace ondrask::pclient
