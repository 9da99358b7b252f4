#pragma once
// Reads HTTP/1.x messages from one side of an exchange: heads whole, bodies passed on to the
// other side as they arrive, framing bytes and all.

#include <string>
#include <string_view>

#include "pclient/http_head.h"
#include "pclient/link.h"

namespace ondrask::pclient {

class MessageReader {
 public:
  // `buffered`: bytes already read from `link`, which carries messages from `sender`.
  MessageReader(Link& link, Sender sender, std::string buffered = {})
      : link_(link), sender_(sender), buffer_(std::move(buffered)) {}

  // A head up to and including its empty line; asio::error::not_found when it passes `limit`.
  boost::asio::awaitable<std::string> read_head(std::size_t limit, boost::system::error_code& ec);
  // The same for a request: empty lines before it (a client's stray CRLF after a body) are passed over.
  boost::asio::awaitable<std::string> read_request_head(std::size_t limit, boost::system::error_code& ec);
  // Passes one body on to `to`. A chunk or trailer line that breaks the grammar is not passed on:
  // asio::error::invalid_argument.
  boost::asio::awaitable<void> pass_body(const BodyFraming& framing, Link& to, PipePool& pipes,
                                         boost::system::error_code& ec);
  // Whether bytes have been read that belong to no message yet.
  bool has_buffered() const { return !buffer_.empty(); }
  std::string take_buffered() { return std::exchange(buffer_, {}); }

 private:
  // Bytes up to and including `delimiter`; asio::error::not_found when they would pass `limit`.
  boost::asio::awaitable<std::string> read_through(std::string_view delimiter, std::size_t limit,
                                                   boost::system::error_code& ec);
  boost::asio::awaitable<std::string> read_line(boost::system::error_code& ec);
  // Passes on up to `max` of the bytes read already; returns how many.
  boost::asio::awaitable<std::uint64_t> pass_buffered(std::uint64_t max, Link& to, boost::system::error_code& ec);
  boost::asio::awaitable<void> pass_exact(std::uint64_t count, Link& to, PipePool& pipes,
                                          boost::system::error_code& ec);
  boost::asio::awaitable<void> pass_chunked(Link& to, PipePool& pipes, boost::system::error_code& ec);

  Link& link_;
  Sender sender_;
  std::string buffer_;
};

}  // namespace ondrask::pclient
