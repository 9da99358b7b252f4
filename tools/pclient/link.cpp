#include "pclient/link.h"

#include <fcntl.h>

#include <array>
#include <cerrno>
#include <vector>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace ondrask::pclient {
namespace {

namespace asio = boost::asio;
using asio::redirect_error;
using asio::use_awaitable;
using boost::system::error_code;

error_code last_error() { return error_code(errno, boost::system::system_category()); }

bool would_block() { return errno == EAGAIN || errno == EINTR; }

asio::awaitable<void> copy_transfer(Link& from, Link& to, std::optional<std::uint64_t> count, error_code& ec) {
  std::vector<char> buffer(64 * 1024);
  std::uint64_t left = count.value_or(UINT64_MAX);
  while (left > 0 && !ec) {
    auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
    std::size_t n = co_await from.read_some(asio::buffer(buffer.data(), wanted), ec);
    if (ec == asio::error::eof && !count) {
      ec = {};
      co_return;
    }
    if (ec) co_return;
    co_await to.write(asio::buffer(buffer.data(), n), ec);
    left -= n;
  }
}

// A pipe is taken for each move and given back whenever `from` has nothing yet, so that an
// exchange that waits holds its two sockets and nothing more.
asio::awaitable<void> splice_transfer(Link& from_link, Link& to_link, PipePool& pipes,
                                      std::optional<std::uint64_t> count, error_code& ec) {
  Tcp::socket& from = *from_link.plain();
  Tcp::socket& to = *to_link.plain();
  std::uint64_t left = count.value_or(UINT64_MAX);
  while (left > 0) {
    std::size_t moved = 0;
    {
      BorrowedPipe pipe(pipes);
      if (!pipe) {  // out of descriptors
        co_await copy_transfer(from_link, to_link, count ? std::optional(left) : std::nullopt, ec);
        co_return;
      }
      auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(left, pipe->capacity()));
      moved = co_await splice_some(from, to, pipe, wanted, ec);
    }
    if (moved > 0) from_link.note_moved();
    if (ec == asio::error::eof && !count) {
      ec = {};  // the end of a body that runs to the end of the stream
      co_return;
    }
    if (ec) co_return;
    if (moved == 0) {
      co_await from.async_wait(Tcp::socket::wait_read, redirect_error(use_awaitable, ec));
      if (ec) co_return;
      continue;
    }
    left -= moved;
  }
}

asio::any_io_executor executor_of(Tunnel& tunnel) {
  if (auto* socket = std::get_if<Tcp::socket>(&tunnel.stream)) return socket->get_executor();
  return std::get<std::unique_ptr<TlsStream>>(tunnel.stream)->get_executor();
}

}  // namespace

asio::awaitable<std::size_t> splice_some(Tcp::socket& from, Tcp::socket& to, BorrowedPipe& pipe, std::size_t max,
                                         error_code& ec) {
  ssize_t moved = ::splice(from.native_handle(), nullptr, pipe->write_end(), nullptr, max,
                           SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
  if (moved == 0) ec = asio::error::eof;
  if (moved < 0 && !would_block()) ec = last_error();
  if (moved <= 0) co_return 0;
  pipe.held = static_cast<std::size_t>(moved);
  while (pipe.held > 0 && !ec) {
    ssize_t sent = ::splice(pipe->read_end(), nullptr, to.native_handle(), nullptr, pipe.held,
                            SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    if (sent > 0) {
      pipe.held -= static_cast<std::size_t>(sent);
    } else if (sent < 0 && would_block()) {
      co_await to.async_wait(Tcp::socket::wait_write, redirect_error(use_awaitable, ec));
    } else {
      ec = sent == 0 ? error_code(asio::error::broken_pipe) : last_error();
    }
  }
  co_return static_cast<std::size_t>(moved);
}

Link::Link(Tcp::socket socket) : socket_(std::move(socket)) {
  error_code ignored;
  socket_.non_blocking(true, ignored);  // for splice; Asio's own operations do not mind
}

Link::Link(Tunnel tunnel) : socket_(executor_of(tunnel)) {
  if (auto* socket = std::get_if<Tcp::socket>(&tunnel.stream)) {
    socket_ = std::move(*socket);
    error_code ignored;
    socket_.non_blocking(true, ignored);
  } else {
    tls_ = std::move(std::get<std::unique_ptr<TlsStream>>(tunnel.stream));
  }
}

asio::awaitable<std::size_t> Link::read_some(asio::mutable_buffer buffer, error_code& ec) {
  std::size_t n = 0;
  if (tls_) {
    n = co_await tls_->async_read_some(buffer, redirect_error(use_awaitable, ec));
  } else {
    n = co_await socket_.async_read_some(buffer, redirect_error(use_awaitable, ec));
  }
  if (n > 0) note_moved();
  co_return n;
}

asio::awaitable<void> Link::write(asio::const_buffer buffer, error_code& ec) {
  if (tls_) {
    co_await asio::async_write(*tls_, buffer, redirect_error(use_awaitable, ec));
  } else {
    co_await asio::async_write(socket_, buffer, redirect_error(use_awaitable, ec));
  }
}

namespace {

// Not a coroutine: the buffer lives on the stack for this call only.
std::size_t read_now(Tcp::socket& socket, std::string& out, std::size_t limit, error_code& ec) {
  std::array<char, 16 * 1024> chunk;
  std::size_t n = socket.read_some(asio::buffer(chunk.data(), std::min(limit, chunk.size())), ec);
  out.append(chunk.data(), n);
  return n;
}

}  // namespace

asio::awaitable<void> Link::read_append(std::string& out, std::size_t limit, error_code& ec) {
  if (tls_) {
    std::string chunk(std::min<std::size_t>(limit, 16 * 1024), '\0');
    std::size_t n = co_await tls_->async_read_some(asio::buffer(chunk), redirect_error(use_awaitable, ec));
    out.append(chunk.data(), n);
    if (n > 0) note_moved();
    co_return;
  }
  for (;;) {
    co_await socket_.async_wait(Tcp::socket::wait_read, redirect_error(use_awaitable, ec));
    if (ec) co_return;
    if (read_now(socket_, out, limit, ec) > 0) note_moved();
    if (ec != asio::error::would_block && ec != asio::error::try_again) co_return;
    ec = {};
  }
}

void Link::close() {
  error_code ignored;
  lowest().close(ignored);
}

asio::awaitable<void> transfer(Link& from, Link& to, std::optional<std::uint64_t> count, PipePool& pipes,
                               error_code& ec) {
  if (from.plain() && to.plain()) {
    co_await splice_transfer(from, to, pipes, count, ec);
  } else {
    co_await copy_transfer(from, to, count, ec);
  }
}

}  // namespace ondrask::pclient
