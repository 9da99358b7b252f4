#include "pclient/relay.h"

#include "pclient/link.h"

#include <array>
#include <memory>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace ondrask::pclient {
namespace {

namespace asio = boost::asio;
using asio::redirect_error;
using asio::use_awaitable;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

struct PlainPair {
  PlainPair(Tcp::socket c, Tcp::socket u, PipePool& p, std::shared_ptr<void> t)
      : client(std::move(c)), upstream(std::move(u)), pipes(p), idle_timer(client.get_executor()), token(std::move(t)) {}

  Tcp::socket client;
  Tcp::socket upstream;
  PipePool& pipes;
  asio::steady_timer idle_timer;  // runs once a direction has ended
  Clock::time_point last_moved = Clock::now();
  int ended = 0;
  std::shared_ptr<void> token;

  void close() {
    error_code ignored;
    client.close(ignored);
    upstream.close(ignored);
    idle_timer.cancel();
  }
};

struct TlsPair {
  Tcp::socket client;
  std::unique_ptr<TlsStream> upstream;
  std::shared_ptr<void> token;

  void close() {
    error_code ignored;
    client.close(ignored);
    upstream->next_layer().close(ignored);
  }
};

// What `from` has, moved to `to` inside the kernel; the pipe is held only meanwhile.
asio::awaitable<void> splice_once(PipePool& pipes, Tcp::socket& from, Tcp::socket& to, error_code& ec) {
  BorrowedPipe pipe(pipes);
  if (!pipe) {
    ec = asio::error::no_descriptors;
    co_return;
  }
  co_await splice_some(from, to, pipe, pipe->capacity(), ec);
}

// Without a pipe (out of descriptors): read into a buffer shared by all tunnels of this thread
// and keep bytes of its own only while a write is pending.
asio::awaitable<void> copy_once(Tcp::socket& from, Tcp::socket& to, error_code& ec) {
  thread_local std::array<char, 64 * 1024> scratch;
  std::size_t n = from.read_some(asio::buffer(scratch), ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again) {
    ec = {};
    co_return;
  }
  if (ec) co_return;
  std::size_t written = to.write_some(asio::buffer(scratch.data(), n), ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again) {
    ec = {};
    written = 0;
  }
  if (ec || written == n) co_return;
  std::string rest(scratch.data() + written, n - written);
  co_await asio::async_write(to, asio::buffer(rest), redirect_error(use_awaitable, ec));
}

// Closes the pair once nothing has moved for the bound since the last bytes, or since the end
// of the first direction.
asio::awaitable<void> close_when_idle(std::shared_ptr<PlainPair> pair) {
  for (;;) {
    auto deadline = pair->last_moved + kHalfClosedIdle;
    if (Clock::now() >= deadline) break;
    pair->idle_timer.expires_at(deadline);
    error_code ec;
    co_await pair->idle_timer.async_wait(redirect_error(use_awaitable, ec));
    if (ec) co_return;  // the pair was closed
  }
  pair->close();
}

asio::awaitable<void> pump_plain(std::shared_ptr<PlainPair> pair, Tcp::socket& from, Tcp::socket& to,
                                 std::string first) {
  error_code ec;
  if (!first.empty()) co_await asio::async_write(to, asio::buffer(first), redirect_error(use_awaitable, ec));
  first = std::string();
  while (!ec) {
    co_await from.async_wait(Tcp::socket::wait_read, redirect_error(use_awaitable, ec));
    if (ec) break;
    // The end of the stream is read without a pipe.
    char byte;
    if (from.receive(asio::buffer(&byte, 1), Tcp::socket::message_peek, ec) == 0) {
      if (ec == asio::error::would_block || ec == asio::error::try_again) ec = {};
      if (!ec) ec = asio::error::eof;
      continue;
    }
    co_await splice_once(pair->pipes, from, to, ec);
    if (ec == asio::error::no_descriptors) {
      ec = {};
      co_await copy_once(from, to, ec);
    }
    pair->last_moved = Clock::now();
  }
  if (ec == asio::error::eof) {
    // Half-close: the other direction may still be carrying the reply, for a bounded silence.
    error_code ignored;
    to.shutdown(Tcp::socket::shutdown_send, ignored);
    from.shutdown(Tcp::socket::shutdown_receive, ignored);
    pair->last_moved = Clock::now();
    if (++pair->ended == 1) {
      asio::co_spawn(from.get_executor(), close_when_idle(pair), asio::detached);
      co_return;
    }
  }
  pair->close();
}

// TLS has no clean half-close on a proxied stream, so the end of either direction ends both.
template <class From, class To>
asio::awaitable<void> pump_buffered(std::shared_ptr<TlsPair> pair, From& from, To& to, std::string first) {
  error_code ec;
  if (!first.empty()) co_await asio::async_write(to, asio::buffer(first), redirect_error(use_awaitable, ec));
  first = std::string();
  std::vector<char> buffer(16 * 1024);
  while (!ec) {
    std::size_t n = co_await from.async_read_some(asio::buffer(buffer), redirect_error(use_awaitable, ec));
    if (ec) break;
    co_await asio::async_write(to, asio::buffer(buffer.data(), n), redirect_error(use_awaitable, ec));
  }
  pair->close();
}

}  // namespace

void start_relay(Tcp::socket client, Tunnel upstream, std::string to_upstream, PipePool& pipes,
                 std::shared_ptr<void> token) {
  auto executor = client.get_executor();
  if (auto* socket = std::get_if<Tcp::socket>(&upstream.stream)) {
    auto pair = std::make_shared<PlainPair>(std::move(client), std::move(*socket), pipes, std::move(token));
    error_code ignored;
    pair->client.non_blocking(true, ignored);
    pair->upstream.non_blocking(true, ignored);
    asio::co_spawn(executor, pump_plain(pair, pair->client, pair->upstream, std::move(to_upstream)), asio::detached);
    asio::co_spawn(executor, pump_plain(pair, pair->upstream, pair->client, std::move(upstream.early_reply)),
                   asio::detached);
    return;
  }
  auto pair = std::make_shared<TlsPair>(
      TlsPair{std::move(client), std::move(std::get<std::unique_ptr<TlsStream>>(upstream.stream)), std::move(token)});
  asio::co_spawn(executor, pump_buffered(pair, pair->client, *pair->upstream, std::move(to_upstream)), asio::detached);
  asio::co_spawn(executor, pump_buffered(pair, *pair->upstream, pair->client, std::move(upstream.early_reply)),
                 asio::detached);
}

}  // namespace ondrask::pclient
