#pragma once
// The client's WebSocket over a non-blocking TCP stream. Reads are attempts that never wait: a
// message that has only partly arrived stays in progress until a later attempt completes it.

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "devtools/cdp_client.h"
#include "stop_context.h"
#include "websocket_url.h"

namespace devtools {

class CdpClient::Connection {
 public:
  using Clock = std::chrono::steady_clock;

  struct ReadOutcome {
    enum class Kind {
      WouldBlock,   // nothing complete has arrived yet
      Failed,       // the connection is closed or broken; every later read fails as well
      Message,      // a data, ping or pong message, or a close message's reason
      InvalidText,  // a text message that is not UTF-8
    };
    Kind kind;
    std::string payload;
  };

  // Connects to the first address that accepts, in the given order, and runs the handshake
  // within the bound. Null on any failure. A stop request ends every later wait at once.
  static std::unique_ptr<Connection> open(const std::vector<boost::asio::ip::tcp::endpoint>& addresses,
                                          const detail::WebSocketAddress& address,
                                          std::chrono::milliseconds handshake_bound, std::stop_token stop);

  explicit Connection(std::stop_token stop);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Writes one text frame; the failure's description when it could not be written by `deadline`.
  std::optional<std::string> send_text(const std::string& text, Clock::time_point deadline);

  ReadOutcome read_once();

  // Blocks until the connection has news for read_once, until `deadline`, or until a stop request.
  void wait(Clock::time_point deadline);

  // Sends a close frame, then makes at most `read_attempts` immediate attempts to complete the
  // closing exchange.
  void close(int read_attempts);

 private:
  void start_read();
  // Readies the context for a blocking run; false when a stop has been requested.
  bool ready_to_wait();

  boost::asio::io_context io_;
  std::stop_token stop_;
  // Wakes a blocking run from the thread that requests the stop.
  std::stop_callback<detail::StopContext> on_stop_;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> websocket_;
  boost::beast::flat_buffer buffer_;
  std::deque<std::string> control_payloads_;
  bool read_pending_ = false;
  std::optional<boost::beast::error_code> read_result_;
  std::optional<boost::beast::error_code> send_result_;
  bool close_done_ = false;
  bool broken_ = false;
};

}  // namespace devtools
