/*
 * Implements the client. connect finds the WebSocket address, chooses its port, resolves the
 * endpoints in order and opens a Connection. call gives each command the next id from next_id_ and
 * sends it. It then alternates non-waiting read_json attempts with Connection::wait until one of
 * three things happens: the reply with that id arrives, the reply timeout passes, or a stop is
 * requested. close runs from the destructor and from move assignment. It hands the close exchange
 * to the connection and then drops it.
 */
#include "devtools/cdp_client.h"

#include "command_message.h"
#include "connection.h"
#include "discovery.h"
#include "socket_address_order.h"
#include "websocket_url.h"

namespace devtools {

using Clock = std::chrono::steady_clock;

namespace {

bool has_id(const nlohmann::json& value, std::int64_t id) {
  auto member = value.find("id");
  if (member == value.end()) return false;
  // A parsed non-negative integer is stored as unsigned, so a reply's id of 7 takes this branch. A
  // negative id is refused first, so its cast cannot wrap into a match.
  if (member->is_number_unsigned()) return id >= 0 && member->get<std::uint64_t>() == static_cast<std::uint64_t>(id);
  if (member->is_number_integer()) return member->get<std::int64_t>() == id;
  return false;  // strings and numbers with a fractional part are never this command's id
}

bool is_reply_to(const nlohmann::json& value, std::int64_t id) {
  // A reply needs an "error" or "result" member. An event that carries "method" and no id fails
  // this test.
  return value.is_object() && (value.contains("error") || value.contains("result")) &&
         has_id(value, id);
}

}  // namespace

CdpClient::CdpClient(std::unique_ptr<Connection> connection, const CdpLimits& limits)
    : websocket_(std::move(connection)), limits_(limits) {}

CdpClient::CdpClient(CdpClient&&) noexcept = default;

CdpClient& CdpClient::operator=(CdpClient&& other) noexcept {
  if (this != &other) {
    // The connection this client holds is closed before it is replaced, so its close frame still
    // goes out.
    close();
    websocket_ = std::move(other.websocket_);
    next_id_ = other.next_id_;
    limits_ = other.limits_;
  }
  return *this;
}

CdpClient::~CdpClient() { close(); }

Result<CdpClient, CdpConnectError> CdpClient::connect(std::string_view host, std::uint16_t port,
                                                      const CdpLimits& limits) {
  auto url = detail::discover_websocket_url(host, port, limits);
  if (!url) return CdpConnectError::CannotConnect;
  return connect_url(*url, port, limits);
}

Result<CdpClient, CdpConnectError> CdpClient::connect_url(std::string_view url, std::uint16_t port,
                                                          const CdpLimits& limits) {
  auto address = detail::parse_websocket_url(url);
  if (!address || limits.stop.stop_requested()) return CdpConnectError::CannotConnect;
  // The URL's own port wins, then the scheme's default, then `port`. A URL without a port whose
  // scheme has no default therefore uses the port passed in.
  std::uint16_t target_port =
      address->port.value_or(detail::default_port(address->scheme).value_or(port));

  auto endpoints = detail::resolve_in_order(address->host, target_port);
  if (endpoints.empty()) return CdpConnectError::CannotConnect;

  auto connection = Connection::open(endpoints, *address, limits.handshake_timeout, limits.stop);
  if (!connection) return CdpConnectError::CannotConnect;
  return CdpClient(std::move(connection), limits);
}

Result<nlohmann::json, CdpError> CdpClient::call(std::string_view method, const Params& params) {
  if (!websocket_) return CdpError::network_error("the client has been moved from");
  // The id is used up even when building or sending fails, so ids never repeat within one client.
  std::int64_t id = next_id_++;
  auto command = detail::build_command(id, method, params);
  if (!command) return CdpError::invalid_response();
  if (auto failure = websocket_->send_text(*command, Clock::now() + limits_.reply_timeout))
    return CdpError::network_error(*failure);

  // The deadline is taken after the send finishes, so the reply gets the full limit on top of the
  // time the send took.
  auto deadline = Clock::now() + limits_.reply_timeout;
  while (Clock::now() < deadline && !limits_.stop.stop_requested()) {
    auto message = read_json();
    if (message) {
      if (!is_reply_to(*message, id)) continue;  // an event, or a reply to another command
      if (auto error = message->find("error"); error != message->end())
        return CdpError::invalid_request(*error);
      return std::move(message).value();
    }
    if (message.error().kind() != CdpError::Kind::NoMessage) return CdpError::no_message();
    // No message is complete yet. This blocks until the connection has news, the deadline passes
    // or a stop is requested; the loop then checks both again.
    websocket_->wait(deadline);
  }
  return CdpError::no_message();
}

Result<nlohmann::json, CdpError> CdpClient::read_json() {
  auto outcome = websocket_->read_once();
  switch (outcome.kind) {
    case Connection::ReadOutcome::Kind::WouldBlock:
    case Connection::ReadOutcome::Kind::Failed:
      // A broken connection also reads as NoMessage. Connection::wait then sleeps until the
      // deadline or a stop, because nothing more can arrive.
      return CdpError::no_message();
    case Connection::ReadOutcome::Kind::InvalidText:
      return CdpError::invalid_response();
    case Connection::ReadOutcome::Kind::Message:
      break;
  }
  // The parser refuses text that is not UTF-8, so a binary or ping payload needs no other check.
  auto value = nlohmann::json::parse(outcome.payload, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return CdpError::invalid_response();
  return value;
}

void CdpClient::close() {
  // A second close, or the destructor of a moved-from client, does nothing.
  if (!websocket_) return;
  websocket_->close(limits_.close_read_attempts);
  websocket_.reset();
}

}  // namespace devtools
