/*
 * Runs a loopback DevTools endpoint for client tests. The constructor binds an OS-chosen port,
 * starts the accept loop and runs the io_context on its own thread. Each connection is handled by
 * serve: a plain HTTP request gets the discovery JSON or a 404, and a WebSocket upgrade at the
 * fixed path runs the test's script on a Session. After the script, serve keeps reading and
 * records any further messages and the client's close code. The received messages, the discovery
 * settings and the close code are shared with the test thread under mutex_, and changed_ wakes
 * waiters on each update.
 */
#include "fake_devtools_server.h"

#include <array>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace devtools::testing {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using net::use_awaitable;

constexpr boost::beast::string_view websocket_path = "/devtools/browser/fake";

// Reads through the beast stream, which unmasks the data and joins fragments; got_text gives the
// type of the whole message.
net::awaitable<std::string> Session::read() {
  beast::flat_buffer buffer;
  co_await websocket_.async_read(buffer, use_awaitable);
  std::string payload = beast::buffers_to_string(buffer.data());
  server_.record({payload, websocket_.got_text()});
  co_return payload;
}

// Reads from the raw TCP socket, so beast never sees this frame.
net::awaitable<std::string> Session::read_frame() {
  auto& socket = beast::get_lowest_layer(websocket_);
  std::array<unsigned char, 2> head{};
  co_await net::async_read(socket, net::buffer(head), use_awaitable);
  // The low seven bits give the length; 126 and 127 mean that a 2-byte or an 8-byte big-endian
  // length follows, so 0xFE reads two more bytes.
  std::uint64_t length = head[1] & 0x7f;
  if (length >= 126) {
    std::vector<unsigned char> extended(length == 126 ? 2 : 8);
    co_await net::async_read(socket, net::buffer(extended), use_awaitable);
    length = 0;
    for (unsigned char byte : extended) length = (length << 8) | byte;
  }
  std::array<unsigned char, 4> mask{};
  // Without the mask bit the mask stays all zero, and the XOR below leaves the payload unchanged.
  if (head[1] & 0x80) co_await net::async_read(socket, net::buffer(mask), use_awaitable);
  std::string payload(length, '\0');
  co_await net::async_read(socket, net::buffer(payload), use_awaitable);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
  // Opcode 1 marks text; the top bit of the first byte is the final-frame flag stored as whole.
  server_.record({payload, (head[0] & 0x0f) == 1, (head[0] & 0x80) != 0});
  co_return payload;
}

net::awaitable<void> Session::send_text(std::string payload) {
  // Sets the type of this write and of later writes until send_binary switches it.
  websocket_.text(true);
  co_await websocket_.async_write(net::buffer(payload), use_awaitable);
}

net::awaitable<void> Session::send_binary(std::string payload) {
  websocket_.binary(true);
  co_await websocket_.async_write(net::buffer(payload), use_awaitable);
}

net::awaitable<void> Session::send_close() {
  // Only the frame: the websocket's own close would also wait for the client's answer.
  std::string frame("\x88\x00", 2);
  co_await net::async_write(beast::get_lowest_layer(websocket_), net::buffer(frame), use_awaitable);
  // Marking the session cut makes serve return without its trailing read loop.
  cut_ = true;
}

net::awaitable<void> Session::hold() {
  // Within a test the hour never passes; io_.stop in the destructor abandons the wait.
  net::steady_timer timer(co_await net::this_coro::executor, std::chrono::hours(1));
  co_await timer.async_wait(use_awaitable);
}

void Session::cut() {
  beast::error_code ignored;
  // Errors are ignored because the peer may already have gone.
  beast::get_lowest_layer(websocket_).shutdown(tcp::socket::shutdown_both, ignored);
  beast::get_lowest_layer(websocket_).close(ignored);
  cut_ = true;
}

FakeDevtoolsServer::FakeDevtoolsServer(Script script)
    : script_(std::move(script)), acceptor_(io_, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0)) {
  // Port 0 was bound, so the real port is read back from the socket.
  port_ = acceptor_.local_endpoint().port();
  // "{url}" is replaced per request in serve, so the URL always carries the actual port.
  discovery_body_ = R"({"Browser":"Fake/1.0","Protocol-Version":"1.3","webSocketDebuggerUrl":"{url}"})";
  // The accept loop always has an accept pending, which keeps io_.run from returning until stop.
  net::co_spawn(io_, accept_loop(), net::detached);
  thread_ = std::thread([this] { io_.run(); });
}

FakeDevtoolsServer::~FakeDevtoolsServer() {
  // Stopping abandons every suspended coroutine, including scripts blocked in hold, so join
  // returns.
  io_.stop();
  thread_.join();
}

std::string FakeDevtoolsServer::websocket_url() const {
  return "ws://127.0.0.1:" + std::to_string(port_) + std::string(websocket_path.data(), websocket_path.size());
}

void FakeDevtoolsServer::set_discovery(unsigned status, std::string body) {
  std::lock_guard lock(mutex_);
  discovery_status_ = status;
  discovery_body_ = std::move(body);
}

std::vector<ReceivedMessage> FakeDevtoolsServer::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::optional<int> FakeDevtoolsServer::wait_for_client_close(std::chrono::milliseconds bound) const {
  std::unique_lock lock(mutex_);
  // Returns nullopt if the bound passes without a close frame.
  changed_.wait_for(lock, bound, [this] { return client_close_code_.has_value(); });
  return client_close_code_;
}

void FakeDevtoolsServer::record(ReceivedMessage message) {
  std::lock_guard lock(mutex_);
  received_.push_back(std::move(message));
  changed_.notify_all();
}

net::awaitable<void> FakeDevtoolsServer::accept_loop() {
  for (;;) {
    tcp::socket socket = co_await acceptor_.async_accept(use_awaitable);
    net::co_spawn(io_, serve(std::move(socket)), net::detached);
  }
}

net::awaitable<void> FakeDevtoolsServer::serve(tcp::socket socket) {
  beast::flat_buffer buffer;
  http::request<http::string_body> request;
  co_await http::async_read(socket, buffer, request, use_awaitable);

  // Any request that is not an upgrade at the WebSocket path gets a one-shot HTTP reply.
  if (!websocket::is_upgrade(request) || request.target() != websocket_path) {
    http::response<http::string_body> response;
    response.version(request.version());
    response.keep_alive(false);
    response.set(http::field::content_type, "application/json; charset=UTF-8");
    {
      std::lock_guard lock(mutex_);
      // Only a non-upgrade request for /json/version is discovery; an upgrade at that path, or any
      // other target, gets 404 with an empty body.
      bool discovery = request.target() == "/json/version" && !websocket::is_upgrade(request);
      response.result(discovery ? discovery_status_ : 404);
      if (discovery) {
        std::string body = discovery_body_;
        // Only the first placeholder is replaced; 5 is the length of "{url}".
        if (auto at = body.find("{url}"); at != std::string::npos) body.replace(at, 5, websocket_url());
        response.body() = std::move(body);
      }
    }
    response.prepare_payload();
    co_await http::async_write(socket, response, use_awaitable);
    beast::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    co_return;
  }

  websocket::stream<tcp::socket> websocket(std::move(socket));
  co_await websocket.async_accept(request, use_awaitable);
  Session session(websocket, *this);
  co_await script_(session);
  // After cut or send_close the connection is left as it is and nothing more is read.
  if (session.was_cut()) co_return;

  // Whatever the client sends now goes unanswered; its close frame is what the tests look for.
  // It is noted on arrival: the closing exchange may end in a reset once the client has gone.
  websocket.control_callback([this, &websocket](websocket::frame_type kind, beast::string_view) {
    if (kind != websocket::frame_type::close) return;
    std::lock_guard lock(mutex_);
    client_close_code_ = static_cast<int>(websocket.reason().code);
    changed_.notify_all();
  });
  for (;;) {
    beast::flat_buffer rest;
    beast::error_code error;
    // redirect_error turns a failed read, including the one that ends the connection, into a quiet
    // return instead of an exception.
    co_await websocket.async_read(rest, net::redirect_error(use_awaitable, error));
    if (error) co_return;
    record({beast::buffers_to_string(rest.data()), websocket.got_text()});
  }
}

std::uint16_t unused_port() {
  net::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

}  // namespace devtools::testing
