/*
 * Renders an IPInfo in the debug notation shown in the header, each text JSON-quoted so that
 * quotes and control characters from the reply stay escaped.
 */
#include "browser/proxy/ip_info.h"

namespace ondrask::proxy {
namespace {

std::string quoted(const std::string& text) { return json::dump_compact(json::Json(text)); }

std::string optional_text(const std::optional<std::string>& value) {
  return value ? "Some(" + quoted(*value) + ")" : "None";
}

}  // namespace

std::string debug_string(const IPInfo& info) {
  return "IPInfo { ip: " + quoted(info.ip) + ", city: " + optional_text(info.city) +
         ", country: " + optional_text(info.country) + ", country_name: " + optional_text(info.country_name) + " }";
}

}  // namespace ondrask::proxy
