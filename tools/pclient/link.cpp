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

asio::awaitable<void> splice_transfer(Tcp::socket& from, Tcp::socket& to, BorrowedPipe& pipe,
                                      std::optional<std::uint64_t> count, error_code& ec) {
  std::uint64_t left = count.value_or(UINT64_MAX);
  while (left > 0 && !ec) {
    auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(left, pipe->capacity()));
    ssize_t moved = ::splice(from.native_handle(), nullptr, pipe->write_end(), nullptr, wanted,
                             SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    if (moved == 0) {
      if (count) ec = asio::error::eof;
      co_return;
    }
    if (moved < 0) {
      if (!would_block()) ec = last_error();
      else co_await from.async_wait(Tcp::socket::wait_read, redirect_error(use_awaitable, ec));
      continue;
    }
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
    left -= static_cast<std::uint64_t>(moved);
  }
}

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

}  // namespace

Link::Link(Tcp::socket socket) : socket_(std::move(socket)) {
  error_code ignored;
  socket_.non_blocking(true, ignored);  // for splice; Asio's own operations do not mind
}

Link::Link(Tunnel tunnel) : socket_(std::visit([](auto& s) -> asio::any_io_executor {
  if constexpr (std::is_same_v<std::decay_t<decltype(s)>, Tcp::socket>) return s.get_executor();
  else return s->get_executor();
}, tunnel.stream)) {
  if (auto* socket = std::get_if<Tcp::socket>(&tunnel.stream)) {
    socket_ = std::move(*socket);
    error_code ignored;
    socket_.non_blocking(true, ignored);
  } else {
    tls_ = std::move(std::get<std::unique_ptr<TlsStream>>(tunnel.stream));
  }
}

asio::awaitable<std::size_t> Link::read_some(asio::mutable_buffer buffer, error_code& ec) {
  if (tls_) co_return co_await tls_->async_read_some(buffer, redirect_error(use_awaitable, ec));
  co_return co_await socket_.async_read_some(buffer, redirect_error(use_awaitable, ec));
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
    co_return;
  }
  for (;;) {
    co_await socket_.async_wait(Tcp::socket::wait_read, redirect_error(use_awaitable, ec));
    if (ec) co_return;
    read_now(socket_, out, limit, ec);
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
    BorrowedPipe pipe(pipes);
    if (pipe) {
      co_await splice_transfer(*from.plain(), *to.plain(), pipe, count, ec);
      co_return;
    }
  }
  co_await copy_transfer(from, to, count, ec);
}

}  // namespace ondrask::pclient
