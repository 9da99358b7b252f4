#pragma once
// Finding the browser-level WebSocket address: GET http://host:port/json/version.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "devtools/cdp_client.h"

namespace devtools::detail {

// The reply's text member "webSocketDebuggerUrl", whatever the status code; absent on any failure.
std::optional<std::string> discover_websocket_url(std::string_view host, std::uint16_t port,
                                                  const CdpLimits& limits);

// The same reading of a discovery body, on its own.
std::optional<std::string> websocket_url_from_body(std::string_view body);

}  // namespace devtools::detail
