#pragma once
// An in-process DevTools endpoint on 127.0.0.1: answers GET /json/version with a chosen status and
// body, accepts WebSocket connections at /devtools/browser/fake and runs a script on each.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/websocket/stream.hpp>

namespace devtools::testing {

namespace net = boost::asio;

struct ReceivedMessage {
  std::string payload;
  bool text;
  bool whole = true;  // read as one frame with the final bit set (read_frame only)
};

class FakeDevtoolsServer;

// What a script does on one WebSocket connection.
class Session {
 public:
  Session(boost::beast::websocket::stream<net::ip::tcp::socket>& websocket, FakeDevtoolsServer& server)
      : websocket_(websocket), server_(server) {}

  net::awaitable<std::string> read();  // one message, recorded by the server
  // One frame straight off the socket, unmasked and recorded: for checks of the framing itself.
  net::awaitable<std::string> read_frame();
  net::awaitable<void> send_text(std::string payload);
  net::awaitable<void> send_binary(std::string payload);
  net::awaitable<void> send_close();   // a close frame, without waiting for the answer
  net::awaitable<void> hold();         // stays connected and silent until the server stops
  void cut();                          // ends the TCP connection without a close frame

  bool was_cut() const { return cut_; }

 private:
  boost::beast::websocket::stream<net::ip::tcp::socket>& websocket_;
  FakeDevtoolsServer& server_;
  bool cut_ = false;
};

class FakeDevtoolsServer {
 public:
  using Script = std::function<net::awaitable<void>(Session&)>;

  explicit FakeDevtoolsServer(Script script);
  ~FakeDevtoolsServer();
  FakeDevtoolsServer(const FakeDevtoolsServer&) = delete;
  FakeDevtoolsServer& operator=(const FakeDevtoolsServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string websocket_url() const;
  // "{url}" in the body stands for websocket_url().
  void set_discovery(unsigned status, std::string body);

  std::vector<ReceivedMessage> received() const;
  // The close frame that the client sent after the script ended; its status code, 0 for none.
  std::optional<int> wait_for_client_close(std::chrono::milliseconds bound) const;

 private:
  friend class Session;
  net::awaitable<void> accept_loop();
  net::awaitable<void> serve(net::ip::tcp::socket socket);
  void record(ReceivedMessage message);

  Script script_;
  net::io_context io_;
  net::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::thread thread_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  unsigned discovery_status_ = 200;
  std::string discovery_body_;
  std::vector<ReceivedMessage> received_;
  std::optional<int> client_close_code_;
};

// A loopback port that nothing listens on (bound once, then released).
std::uint16_t unused_port();

}  // namespace devtools::testing
