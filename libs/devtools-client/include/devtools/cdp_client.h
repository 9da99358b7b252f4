#pragma once
// A small blocking client of the Chrome DevTools Protocol: discovery over HTTP, one WebSocket
// connection, numbered commands answered by id, and an orderly close when the client is destroyed.
//
//   auto client = devtools::CdpClient::connect("127.0.0.1", debug_port);
//   if (!client) { log(devtools::to_string(client.error())); return; }
//   auto reply = client->call("Browser.close", {});
//   if (!reply) { log(reply.error().to_string()); }
//   // the client closes its connection when it goes out of scope
//
// Every operation blocks the calling thread; a client is used by one thread at a time.

#include <chrono>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "devtools/result.h"

namespace devtools {

// Time limits and counts of the protocol exchange; the defaults are the ones the system uses,
// tests shorten them. A stop request ends every wait at once: connect then fails with
// CannotConnect and a call with NoMessage.
struct CdpLimits {
  std::chrono::milliseconds discovery_connect_timeout{std::chrono::seconds(10)};
  std::chrono::milliseconds discovery_request_timeout{std::chrono::seconds(10)};
  // The WebSocket handshake is resumed until it completes; this bounds how long.
  std::chrono::milliseconds handshake_timeout{std::chrono::seconds(10)};
  std::chrono::milliseconds reply_timeout{std::chrono::seconds(300)};
  int close_read_attempts{100};
  std::stop_token stop{};
};

// Every failure of discovery, resolution, TCP connection and handshake.
enum class CdpConnectError { CannotConnect };

std::string to_string(CdpConnectError error);

// The error of CdpClient::call.
class CdpError {
 public:
  enum class Kind {
    NetworkError,     // sending the command failed; carries the failure's description
    InvalidRequest,   // the matching reply carries "error"; carries that value
    InvalidResponse,  // a message is not UTF-8 text or not JSON
    NoMessage,        // no matching reply
  };

  static CdpError network_error(std::string failure);
  static CdpError invalid_request(nlohmann::json error);
  static CdpError invalid_response();
  static CdpError no_message();

  Kind kind() const { return kind_; }
  const std::string& network_failure() const { return network_failure_; }
  const nlohmann::json& error_value() const { return error_value_; }

  // "NoMessage", "InvalidResponse", "NetworkError(<failure>)", "InvalidRequest(<JSON value>)".
  std::string to_string() const;

 private:
  explicit CdpError(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::string network_failure_;
  nlohmann::json error_value_;
};

std::string to_string(const CdpError& error);

class CdpClient {
 public:
  using Params = std::vector<std::pair<std::string, nlohmann::json>>;

  // Finds the browser's WebSocket address at http://host:port/json/version and connects to it.
  static Result<CdpClient, CdpConnectError> connect(std::string_view host, std::uint16_t port,
                                                    const CdpLimits& limits = {});
  // Connects to a WebSocket address; `port` serves a scheme that has no default port of its own.
  static Result<CdpClient, CdpConnectError> connect_url(std::string_view url, std::uint16_t port,
                                                        const CdpLimits& limits = {});

  // Sends one command and waits for the reply with its id. Returns the whole reply object.
  Result<nlohmann::json, CdpError> call(std::string_view method, const Params& params);

  // A moved-from client holds no connection; its calls fail with NetworkError.
  CdpClient(CdpClient&&) noexcept;
  CdpClient& operator=(CdpClient&&) noexcept;
  CdpClient(const CdpClient&) = delete;
  CdpClient& operator=(const CdpClient&) = delete;
  // Sends a close frame and drains a bounded number of immediate reads; never waits for the peer.
  ~CdpClient();

 private:
  class Connection;
  CdpClient(std::unique_ptr<Connection> connection, const CdpLimits& limits);

  // One read attempt that never waits: a JSON value, NoMessage or InvalidResponse.
  Result<nlohmann::json, CdpError> read_json();
  void close();

  std::unique_ptr<Connection> websocket_;
  std::int64_t next_id_ = 1;
  CdpLimits limits_;
};

}  // namespace devtools
