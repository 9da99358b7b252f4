#include "pclient/relay.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <array>
#include <memory>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace ondrask::pclient {
namespace {

namespace asio = boost::asio;
using asio::redirect_error;
using asio::use_awaitable;
using boost::system::error_code;

struct PlainPair {
  Tcp::socket client;
  Tcp::socket upstream;

  void close() {
    error_code ignored;
    client.close(ignored);
    upstream.close(ignored);
  }
};

struct TlsPair {
  Tcp::socket client;
  std::unique_ptr<TlsStream> upstream;

  void close() {
    error_code ignored;
    client.close(ignored);
    upstream->next_layer().close(ignored);
  }
};

// Bytes of one direction of a plain tunnel move socket -> pipe -> socket inside the kernel.
// The pipe is made when the first bytes arrive, so an idle tunnel holds none.
class Pipe {
 public:
  Pipe() = default;
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe() {
    if (read_ >= 0) ::close(read_);
    if (write_ >= 0) ::close(write_);
  }
  bool open() {
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return false;
    read_ = fds[0];
    write_ = fds[1];
    ::fcntl(write_, F_SETPIPE_SZ, kWantedCapacity);  // fewer system calls; the default also works
    int capacity = ::fcntl(write_, F_GETPIPE_SZ);
    capacity_ = capacity > 0 ? static_cast<std::size_t>(capacity) : 65536;
    return true;
  }
  bool valid() const { return read_ >= 0; }
  int read_end() const { return read_; }
  int write_end() const { return write_; }
  std::size_t capacity() const { return capacity_; }

 private:
  static constexpr int kWantedCapacity = 256 * 1024;
  int read_ = -1;
  int write_ = -1;
  std::size_t capacity_ = 0;
};

error_code last_error() { return error_code(errno, boost::system::system_category()); }

// Moves what `from` has to `to` through the pipe; eof when `from` has ended.
asio::awaitable<void> splice_once(Pipe& pipe, Tcp::socket& from, Tcp::socket& to, error_code& ec) {
  ssize_t moved = ::splice(from.native_handle(), nullptr, pipe.write_end(), nullptr, pipe.capacity(),
                           SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
  if (moved == 0) {
    ec = asio::error::eof;
    co_return;
  }
  if (moved < 0) {
    if (errno != EAGAIN && errno != EINTR) ec = last_error();
    co_return;
  }
  auto left = static_cast<std::size_t>(moved);
  while (left > 0 && !ec) {
    ssize_t sent = ::splice(pipe.read_end(), nullptr, to.native_handle(), nullptr, left,
                            SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    if (sent > 0) {
      left -= static_cast<std::size_t>(sent);
    } else if (sent < 0 && (errno == EAGAIN || errno == EINTR)) {
      co_await to.async_wait(Tcp::socket::wait_write, redirect_error(use_awaitable, ec));
    } else {
      ec = sent == 0 ? error_code(asio::error::broken_pipe) : last_error();
    }
  }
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

asio::awaitable<void> pump_plain(std::shared_ptr<PlainPair> pair, Tcp::socket& from, Tcp::socket& to,
                                 std::string first) {
  error_code ec;
  if (!first.empty()) co_await asio::async_write(to, asio::buffer(first), redirect_error(use_awaitable, ec));
  first = std::string();
  Pipe pipe;
  while (!ec) {
    co_await from.async_wait(Tcp::socket::wait_read, redirect_error(use_awaitable, ec));
    if (ec) break;
    if (pipe.valid() || pipe.open()) {
      co_await splice_once(pipe, from, to, ec);
    } else {
      co_await copy_once(from, to, ec);
    }
  }
  if (ec == asio::error::eof) {
    // Half-close: the other direction may still be carrying the reply.
    error_code ignored;
    to.shutdown(Tcp::socket::shutdown_send, ignored);
    from.shutdown(Tcp::socket::shutdown_receive, ignored);
  } else {
    pair->close();
  }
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

void start_relay(Tcp::socket client, Tunnel upstream, std::string to_upstream) {
  auto executor = client.get_executor();
  if (auto* socket = std::get_if<Tcp::socket>(&upstream.stream)) {
    auto pair = std::make_shared<PlainPair>(PlainPair{std::move(client), std::move(*socket)});
    error_code ignored;
    pair->client.non_blocking(true, ignored);
    pair->upstream.non_blocking(true, ignored);
    asio::co_spawn(executor, pump_plain(pair, pair->client, pair->upstream, std::move(to_upstream)), asio::detached);
    asio::co_spawn(executor, pump_plain(pair, pair->upstream, pair->client, std::move(upstream.early_reply)),
                   asio::detached);
    return;
  }
  auto pair = std::make_shared<TlsPair>(
      TlsPair{std::move(client), std::move(std::get<std::unique_ptr<TlsStream>>(upstream.stream))});
  asio::co_spawn(executor, pump_buffered(pair, pair->client, *pair->upstream, std::move(to_upstream)), asio::detached);
  asio::co_spawn(executor, pump_buffered(pair, *pair->upstream, pair->client, std::move(upstream.early_reply)),
                 asio::detached);
}

}  // namespace ondrask::pclient
