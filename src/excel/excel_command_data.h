#pragma once
// One instance record as the commands import_excel and export_excel exchange it with the page.
// Read strictly (an object by snake-case keys, or an array of exactly eleven values in field
// order); written with all eleven keys, an absent value as null.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/strict_json.h"
#include "excel/record_fields.h"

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
  static constexpr auto json_fields = std::apply(
      [](const auto&... fields) { return std::make_tuple(json::field(fields.name, fields.member)...); },
      record_fields<ExcelCommandData>());
};

}  // namespace ondrask::excel
