#pragma once
// The public address and place seen through a proxy, as an IP-information service reports them.
// Read strictly from the service's reply; written with all four keys, null for an absent value.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/strict_json.h"

namespace ondrask::proxy {

struct IPInfo {
  std::string ip;
  std::optional<std::string> city;
  std::optional<std::string> country;
  std::optional<std::string> country_name;

  static constexpr std::string_view json_name = "IPInfo";
  static constexpr auto json_fields =
      std::make_tuple(json::field("ip", &IPInfo::ip), json::field("city", &IPInfo::city),
                      json::field("country", &IPInfo::country), json::field("country_name", &IPInfo::country_name));
};

// Debug notation for the log: IPInfo { ip: "1.2.3.4", city: Some("Oslo"), country: None, ... }.
std::string debug_string(const IPInfo& info);

}  // namespace ondrask::proxy
