#include "connection.h"

#include <condition_variable>
#include <mutex>

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket/error.hpp>

namespace devtools {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

CdpClient::Connection::Connection(std::stop_token stop)
    : stop_(std::move(stop)), on_stop_(stop_, detail::StopContext{&io_}), websocket_(io_) {}

bool CdpClient::Connection::ready_to_wait() {
  io_.restart();
  // A stop requested after this check stops the context again, so the run that follows returns.
  return !stop_.stop_requested();
}

CdpClient::Connection::~Connection() {
  // Abandon whatever is still in progress; the handlers are destroyed with the io_context.
  beast::error_code ignored;
  beast::get_lowest_layer(websocket_).close(ignored);
}

std::unique_ptr<CdpClient::Connection> CdpClient::Connection::open(
    const std::vector<tcp::endpoint>& addresses, const detail::WebSocketAddress& address,
    std::chrono::milliseconds handshake_bound, std::stop_token stop) {
  auto connection = std::make_unique<Connection>(std::move(stop));
  tcp::socket& socket = connection->websocket_.next_layer();

  // The first address that accepts is the one; a failed handshake there does not move on.
  bool connected = false;
  for (const auto& endpoint : addresses) {
    beast::error_code error;
    socket.close(error);
    socket.connect(endpoint, error);
    if (!error) {
      connected = true;
      break;
    }
  }
  if (!connected) return nullptr;

  beast::error_code error;
  socket.non_blocking(true, error);
  if (error) return nullptr;

  // A command goes out as one frame, whatever its size: the stream would otherwise split long
  // messages into frames of its write buffer's size.
  connection->websocket_.auto_fragment(false);

  std::optional<beast::error_code> handshake_result;
  connection->websocket_.async_handshake(
      address.host_header, address.target,
      [&handshake_result](beast::error_code result) { handshake_result = result; });
  if (connection->ready_to_wait()) connection->io_.run_for(handshake_bound);
  if (!handshake_result || *handshake_result) return nullptr;

  // Pings, pongs and a close count as messages of their own, the close by its reason text. The
  // read that met a close goes on to answer it and then fails, as every later read does.
  connection->websocket_.control_callback(
      [raw = connection.get()](websocket::frame_type, beast::string_view payload) {
        raw->control_payloads_.emplace_back(payload);
      });
  return connection;
}

std::optional<std::string> CdpClient::Connection::send_text(const std::string& text,
                                                            Clock::time_point deadline) {
  send_result_.reset();
  websocket_.text(true);
  websocket_.async_write(net::buffer(text), [this](beast::error_code result, std::size_t) {
    send_result_ = result;
  });
  while (!send_result_) {
    if (!ready_to_wait() || io_.run_one_until(deadline) == 0) break;
  }
  if (!send_result_) return "timed out writing the command";
  if (*send_result_) return send_result_->message();
  return std::nullopt;
}

void CdpClient::Connection::start_read() {
  if (read_pending_ || read_result_ || broken_) return;
  read_pending_ = true;
  websocket_.async_read(buffer_, [this](beast::error_code result, std::size_t) {
    read_pending_ = false;
    read_result_ = result;
  });
}

CdpClient::Connection::ReadOutcome CdpClient::Connection::read_once() {
  using Kind = ReadOutcome::Kind;
  if (control_payloads_.empty()) {
    start_read();
    io_.restart();
    io_.poll();
  }
  // Control frames were seen before the data message that a completed read holds.
  if (!control_payloads_.empty()) {
    ReadOutcome outcome{Kind::Message, std::move(control_payloads_.front())};
    control_payloads_.pop_front();
    return outcome;
  }
  if (!read_result_) return {broken_ ? Kind::Failed : Kind::WouldBlock, {}};

  beast::error_code result = *read_result_;
  read_result_.reset();
  if (!result) {
    std::string payload = beast::buffers_to_string(buffer_.data());
    buffer_.consume(buffer_.size());
    return {Kind::Message, std::move(payload)};
  }
  broken_ = true;
  // The stream refuses a text message or close reason that is not UTF-8 and fails the connection.
  if (result == websocket::error::bad_frame_payload || result == websocket::error::bad_close_payload)
    return {Kind::InvalidText, {}};
  return {Kind::Failed, {}};
}

void CdpClient::Connection::wait(Clock::time_point deadline) {
  if (!control_payloads_.empty() || read_result_) return;
  if (broken_) {
    // Nothing can arrive any more; the caller's time limit (or a stop) is all that is left.
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    never.wait_until(lock, stop_, deadline, [] { return false; });
    return;
  }
  start_read();
  if (ready_to_wait()) io_.run_one_until(deadline);
}

void CdpClient::Connection::close(int read_attempts) {
  close_done_ = false;
  websocket_.async_close(websocket::close_reason{}, [this](beast::error_code) { close_done_ = true; });
  for (int attempt = 0; attempt < read_attempts && !close_done_; ++attempt) {
    io_.restart();
    io_.poll();
  }
}

}  // namespace devtools
