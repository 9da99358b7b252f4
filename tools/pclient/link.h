#pragma once
// One side of a relayed exchange, a TCP socket or TLS over one, and the moving of bytes between
// two sides: inside the kernel through a pooled pipe when both are plain sockets.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "pclient/pipe_pool.h"
#include "pclient/upstream.h"

namespace ondrask::pclient {

class Link {
 public:
  explicit Link(Tcp::socket socket);
  explicit Link(Tunnel tunnel);
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // The socket itself when no TLS is layered on it.
  Tcp::socket* plain() { return tls_ ? nullptr : &socket_; }
  Tcp::socket& lowest() { return tls_ ? tls_->next_layer() : socket_; }
  // The plain socket, taken over by the caller.
  Tcp::socket take_socket() { return std::move(socket_); }

  boost::asio::awaitable<std::size_t> read_some(boost::asio::mutable_buffer buffer, boost::system::error_code& ec);
  // Appends what arrives, at most `limit` bytes, to `out`. The bytes are read into the stack
  // first, so that `out` grows only by what came: a connection that waits holds no spare buffer.
  boost::asio::awaitable<void> read_append(std::string& out, std::size_t limit, boost::system::error_code& ec);
  boost::asio::awaitable<void> write(boost::asio::const_buffer buffer, boost::system::error_code& ec);
  void close();

  // When bytes last came in on this side.
  std::chrono::steady_clock::time_point last_moved() const { return last_moved_; }
  void note_moved() { last_moved_ = std::chrono::steady_clock::now(); }

 private:
  Tcp::socket socket_;
  std::unique_ptr<TlsStream> tls_;
  std::chrono::steady_clock::time_point last_moved_ = std::chrono::steady_clock::now();
};

// Moves up to `max` bytes that `from` holds now through `pipe` to `to`, waiting for `to` to take
// them all. 0 when nothing was there yet; eof in `ec` at the end of the stream.
boost::asio::awaitable<std::size_t> splice_some(Tcp::socket& from, Tcp::socket& to, BorrowedPipe& pipe,
                                                std::size_t max, boost::system::error_code& ec);

// Moves `count` bytes, or everything up to the end of the stream when `count` is empty (then the
// end is no error).
boost::asio::awaitable<void> transfer(Link& from, Link& to, std::optional<std::uint64_t> count, PipePool& pipes,
                                      boost::system::error_code& ec);

}  // namespace ondrask::pclient
