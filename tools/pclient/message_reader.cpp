#include "pclient/message_reader.h"

#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace ondrask::pclient {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;

// A chunk-size line or a trailer line.
constexpr std::size_t kMaxLine = 8 * 1024;
constexpr std::size_t kMaxTrailers = 64 * 1024;

}  // namespace

asio::awaitable<std::string> MessageReader::read_through(std::string_view delimiter, std::size_t limit,
                                                         error_code& ec) {
  for (;;) {
    auto end = buffer_.find(delimiter);
    if (end != std::string::npos && end + delimiter.size() <= limit) {
      std::string text = buffer_.substr(0, end + delimiter.size());
      buffer_.erase(0, text.size());
      co_return text;
    }
    if (buffer_.size() >= limit) {
      ec = asio::error::not_found;
      co_return std::string();
    }
    co_await link_.read_append(buffer_, limit - buffer_.size(), ec);
    if (ec) co_return std::string();
  }
}

asio::awaitable<std::string> MessageReader::read_head(std::size_t limit, error_code& ec) {
  std::string head = co_await read_through("\r\n\r\n", limit, ec);
  buffer_.shrink_to_fit();  // no spare capacity kept while the connection waits
  co_return head;
}

asio::awaitable<std::string> MessageReader::read_request_head(std::size_t limit, error_code& ec) {
  for (;;) {
    std::string head = co_await read_head(limit, ec);
    std::size_t empty_lines = 0;
    while (head.compare(empty_lines, 2, "\r\n") == 0) empty_lines += 2;
    if (ec || empty_lines < head.size()) co_return head.erase(0, empty_lines);
  }
}

asio::awaitable<std::string> MessageReader::read_line(error_code& ec) {
  co_return co_await read_through("\r\n", kMaxLine, ec);
}

asio::awaitable<std::uint64_t> MessageReader::pass_buffered(std::uint64_t max, Link& to, error_code& ec) {
  auto count = static_cast<std::size_t>(std::min<std::uint64_t>(max, buffer_.size()));
  if (count == 0) co_return 0;
  co_await to.write(asio::buffer(buffer_.data(), count), ec);
  buffer_.erase(0, count);
  co_return count;
}

asio::awaitable<void> MessageReader::pass_exact(std::uint64_t count, Link& to, PipePool& pipes, error_code& ec) {
  count -= co_await pass_buffered(count, to, ec);
  if (!ec && count > 0) co_await transfer(link_, to, count, pipes, ec);
}

asio::awaitable<void> MessageReader::pass_chunked(Link& to, PipePool& pipes, error_code& ec) {
  for (;;) {
    std::string line = co_await read_line(ec);
    if (ec) co_return;
    auto size = parse_chunk_line(line);
    if (!size) {
      ec = asio::error::invalid_argument;
      co_return;
    }
    co_await to.write(asio::buffer(line), ec);
    if (ec) co_return;
    if (*size == 0) break;
    co_await pass_exact(*size, to, pipes, ec);
    if (ec) co_return;
    std::string data_end = co_await read_line(ec);
    if (!ec && data_end != "\r\n") ec = asio::error::invalid_argument;
    if (ec) co_return;
    co_await to.write(asio::buffer(data_end), ec);
    if (ec) co_return;
  }
  // Trailer lines up to the empty line.
  std::size_t trailers = 0;
  for (;;) {
    std::string line = co_await read_line(ec);
    if (ec) co_return;
    trailers += line.size();
    if (trailers > kMaxTrailers) {
      ec = asio::error::not_found;
      co_return;
    }
    if (line != "\r\n" && !is_field_line(std::string_view(line).substr(0, line.size() - 2), sender_)) {
      ec = asio::error::invalid_argument;
      co_return;
    }
    co_await to.write(asio::buffer(line), ec);
    if (ec || line == "\r\n") co_return;
  }
}

asio::awaitable<void> MessageReader::pass_body(const BodyFraming& framing, Link& to, PipePool& pipes,
                                               error_code& ec) {
  switch (framing.kind) {
    case BodyFraming::none:
      co_return;
    case BodyFraming::sized:
      co_await pass_exact(framing.length, to, pipes, ec);
      co_return;
    case BodyFraming::chunked:
      co_await pass_chunked(to, pipes, ec);
      co_return;
    case BodyFraming::until_close:
      co_await pass_buffered(UINT64_MAX, to, ec);
      if (!ec) co_await transfer(link_, to, std::nullopt, pipes, ec);
      co_return;
  }
}

}  // namespace ondrask::pclient
