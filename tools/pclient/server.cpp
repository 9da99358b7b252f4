/*
 * Accepts client connections on the listener and serves each one in its own coroutine. Each
 * coroutine reads request heads under a time limit. It hands a CONNECT to an upstream tunnel whose
 * relay then owns the socket, and passes other requests to a RequestForwarder until the connection
 * must end. Failures before a request is served are answered with a status and a close. The
 * callback given to memory_ calls stop_when_quiet, which cancels the pending accept so that run
 * returns.
 */
#include "pclient/server.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "pclient/http_head.h"
#include "pclient/message_reader.h"
#include "pclient/relay.h"
#include "pclient/request_forwarder.h"
#include "pclient/watchdog.h"

namespace ondrask::pclient {
namespace {

namespace asio = boost::asio;
using asio::redirect_error;
using asio::use_awaitable;
using boost::system::error_code;

// (By value: GCC 12 mishandles temporaries bound to references across co_await.)
asio::awaitable<void> reply_and_close(Link& client, TunnelError error) {
  std::string response = error_response(error.status, error.reason, error.text);
  error_code ec;
  co_await client.write(asio::buffer(response), ec);
  client.lowest().shutdown(Tcp::socket::shutdown_both, ec);
  client.close();
}

// The /dev/null descriptor only holds a slot in the descriptor table. It is -1 when even this open
// fails, which the destructor and turn_away_one both check.
int open_reserve() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

}  // namespace

Server::Server(asio::io_context& context, UpstreamConnector& connector)
    : context_(context), acceptor_(context), connector_(connector),
      memory_(context.get_executor(), [this] { stop_when_quiet(); }), reserve_(open_reserve()) {}

Server::~Server() {
  if (reserve_ >= 0) ::close(reserve_);
}

Result<void> Server::listen(std::uint16_t port) {
  error_code ec;
  Tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  acceptor_.open(endpoint.protocol(), ec);
  // Each step runs only if the previous one succeeded, so the first error decides the message.
  if (!ec) acceptor_.set_option(Tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Failure{"cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + ec.message()};
  return {};
}

Result<void> Server::adopt(int listening) {
  error_code ec;
  acceptor_.assign(Tcp::v4(), listening, ec);
  if (ec) return Failure{"cannot take over the listening socket: " + ec.message()};
  return {};
}

int Server::release_listener() {
  error_code ec;
  // The acceptor lets go of the descriptor without closing it, so it stays listening for adopt in
  // another Server; the result is -1 on failure.
  int listening = acceptor_.release(ec);
  return ec ? -1 : listening;
}

void Server::stop_when_quiet() {
  quiet_ = true;
  error_code ignored;
  // The cancel makes the pending async_accept in run finish with operation_aborted, which run
  // treats as the stop signal while quiet_ is set.
  acceptor_.cancel(ignored);
}

// Out of descriptors, a waiting client would hang in the backlog: the reserve descriptor is
// given up for a moment, so that the client can be told and let go.
bool Server::turn_away_one() {
  if (reserve_ >= 0) {
    ::close(reserve_);
    reserve_ = -1;
  }
  // The slot freed by closing the reserve lets accept4 take one waiting connection straight from
  // the listening socket.
  int client = ::accept4(acceptor_.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
  if (client >= 0) {
    auto response = error_response(503, "Service Unavailable", "the bridge has no descriptors left");
    // The 503 is sent without waiting, and a partial or failed send is ignored because the socket
    // is closed right after.
    [[maybe_unused]] auto sent = ::send(client, response.data(), response.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(client);
  }
  // The reserve is reopened after each turn-away so that the next shortage can be handled the same
  // way. If the reopen fails, it stays -1.
  reserve_ = open_reserve();
  // False when no connection could be taken, so run falls through to the pause instead of looping
  // at once.
  return client >= 0;
}

asio::awaitable<void> Server::run() {
  asio::steady_timer pause(context_);
  for (;;) {
    error_code ec;
    Tcp::socket client = co_await acceptor_.async_accept(redirect_error(use_awaitable, ec));
    // Only a cancellation while quiet_ is set ends run; any other aborted accept goes on to the
    // error handling below.
    if (quiet_ && ec == asio::error::operation_aborted) co_return;
    quiet_ = false;  // a client came just before the cancel: serve on
    // ENFILE, a full system-wide table, is handled the same way as the per-process limit.
    bool out_of_descriptors = ec == asio::error::no_descriptors || ec.value() == ENFILE;
    if (out_of_descriptors && turn_away_one()) continue;
    if (ec) {
      // Out of memory, or not even the reserve left: wait for connections to end instead of spinning.
      pause.expires_after(std::chrono::milliseconds(100));
      co_await pause.async_wait(redirect_error(use_awaitable, ec));
      continue;
    }
    client.set_option(Tcp::no_delay(true), ec);
    asio::co_spawn(context_, serve(std::move(client)), asio::detached);
  }
}

asio::awaitable<void> Server::serve(Tcp::socket socket) {
  // The token is held for the life of the connection; for a CONNECT it is handed to the relay,
  // which keeps it until both connections close.
  auto token = memory_.connection_started();
  Link client(std::move(socket));
  MessageReader from_client(client, Sender::client);
  RequestForwarder forwarder(connector_, pipes_, client, from_client);
  for (bool first = true;; first = false) {
    error_code ec;
    std::string text;
    bool expired = false;
    {
      // When kClientHeadLimit passes, the watchdog cancels the client socket's operations, so the
      // head read ends with an error. The block scope limits the watchdog to that one read.
      Watchdog watchdog(context_.get_executor(), kClientHeadLimit, [&] {
        error_code ignored;
        client.lowest().cancel(ignored);
      });
      text = co_await from_client.read_request_head(kMaxRequestHead, ec);
      // expired is read before the watchdog is destroyed, which tells a timeout apart from the
      // client closing.
      expired = watchdog.expired();
    }
    // An idle kept-alive connection simply ends; a client that never sent a request is told.
    if (expired && !first) co_return;
    if (expired) {
      TunnelError late{408, "Request Timeout", "no request head in time"};
      co_return co_await reply_and_close(client, std::move(late));
    }
    // not_found means the head grew past kMaxRequestHead.
    if (ec == asio::error::not_found) {
      TunnelError too_large{431, "Request Header Fields Too Large", "the request head is too large"};
      co_return co_await reply_and_close(client, std::move(too_large));
    }
    if (ec) co_return;  // the client went away

    auto head = parse_request_head(text);
    if (!head) {
      TunnelError malformed{400, "Bad Request", head.error()};
      co_return co_await reply_and_close(client, std::move(malformed));
    }
    // A CONNECT ends this loop: the socket goes to the relay, and no further request is read from
    // it.
    if (head->method == "CONNECT") co_return co_await open_tunnel(client, from_client, *head, std::move(token));
    if (!co_await forwarder.forward(*head)) co_return;
  }
}

asio::awaitable<void> Server::open_tunnel(Link& client, MessageReader& from_client, const RequestHead& head,
                                          MemoryReturn::Token token) {
  auto target = parse_connect_target(head.target);
  if (!target) {
    TunnelError malformed{400, "Bad Request", target.error()};
    co_return co_await reply_and_close(client, std::move(malformed));
  }
  auto result = co_await connector_.open_tunnel(std::move(*target));
  // A refusal from the connector, for example a 407 passed on from an HTTP upstream, is answered
  // to the client with its own status.
  if (auto* error = std::get_if<TunnelError>(&result)) {
    TunnelError refused = std::move(*error);
    co_return co_await reply_and_close(client, std::move(refused));
  }
  static const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
  error_code ec;
  // The 200 goes out before the relay starts, so it reaches the client ahead of any early reply
  // from the upstream.
  co_await client.write(asio::buffer(established), ec);
  if (ec) co_return;
  // Bytes the client sent after the CONNECT head, already buffered by the reader, are the first to
  // go to the upstream.
  start_relay(client.take_socket(), std::move(std::get<Tunnel>(result)), from_client.take_buffered(), pipes_,
              std::move(token));
}

}  // namespace ondrask::pclient
