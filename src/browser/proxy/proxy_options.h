#pragma once
// The proxy to check or to bridge: the argument `options` of `ping` and the input of `start_proxy`.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/strict_json.h"

namespace ondrask::proxy {

struct ProxyOptions {
  std::string protocol;
  std::string host;
  std::uint16_t port = 0;
  std::optional<std::string> username;
  std::optional<std::string> password;

  static constexpr std::string_view json_name = "ProxyOptions";
  static constexpr auto json_fields = std::make_tuple(
      json::field("protocol", &ProxyOptions::protocol), json::field("host", &ProxyOptions::host),
      json::field("port", &ProxyOptions::port), json::field("username", &ProxyOptions::username),
      json::field("password", &ProxyOptions::password));
};

}  // namespace ondrask::proxy
