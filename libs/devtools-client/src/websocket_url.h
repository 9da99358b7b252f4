#pragma once
// The parts of a WebSocket address that the connection needs, read the way browsers read URLs
// (WHATWG URL Standard) for the cases a DevTools endpoint can name.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace devtools::detail {

struct WebSocketAddress {
  std::string scheme;                 // lower case
  std::string host;                   // what goes to the resolver; IPv6 without brackets
  std::optional<std::uint16_t> port;  // absent when the URL names none or its scheme's default
  std::string host_header;            // host as serialised in the URL, with the explicit port
  std::string target;                 // path and query, as the handshake requests them
};

// Absent when the text is not a URL or names no host.
std::optional<WebSocketAddress> parse_websocket_url(std::string_view url);

// 80 for ws, 443 for wss (and the other special schemes' defaults); absent for any other scheme.
std::optional<std::uint16_t> default_port(std::string_view scheme);

}  // namespace devtools::detail
