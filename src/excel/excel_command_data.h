#pragma once
// One instance record as the commands import_excel and export_excel exchange it with the page.
// Read strictly (an object by snake-case keys, or an array of exactly eleven values in field
// order); written with all eleven keys, an absent value as null.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/strict_json.h"

namespace ondrask::excel {

struct ExcelCommandData {
  std::optional<std::string> id;
  std::string name;
  std::optional<std::string> engine;
  std::optional<std::string> protocol;
  std::optional<std::string> host;
  std::optional<std::string> port;
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<std::string> tag;
  std::optional<std::string> default_url;
  std::optional<std::string> browser_debug_port;

  bool operator==(const ExcelCommandData&) const = default;

  static constexpr std::string_view json_name = "ExcelCommandData";
  static constexpr auto json_fields = std::make_tuple(
      json::field("id", &ExcelCommandData::id), json::field("name", &ExcelCommandData::name),
      json::field("engine", &ExcelCommandData::engine), json::field("protocol", &ExcelCommandData::protocol),
      json::field("host", &ExcelCommandData::host), json::field("port", &ExcelCommandData::port),
      json::field("username", &ExcelCommandData::username), json::field("password", &ExcelCommandData::password),
      json::field("tag", &ExcelCommandData::tag), json::field("default_url", &ExcelCommandData::default_url),
      json::field("browser_debug_port", &ExcelCommandData::browser_debug_port));
};

}  // namespace ondrask::excel
