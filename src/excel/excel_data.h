#pragma once
// One instance record as one worksheet row under the fixed header row, and the field-for-field
// conversion to and from the record the commands exchange.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "excel/excel_command_data.h"

namespace ondrask::excel {

struct ExcelData {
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

  bool operator==(const ExcelData&) const = default;
};

static_assert(table_covers<ExcelData>() && table_covers<ExcelCommandData>());

inline constexpr std::size_t kFieldCount = std::tuple_size_v<decltype(record_fields<ExcelData>())>;

// The index of `name`, the one field that is always present.
inline constexpr std::size_t kNameField = [] {
  std::size_t name = 0;
  for_each_field<ExcelData>([&](std::size_t k, const auto& field) {
    if (field.name == "name") name = k;
  });
  return name;
}();

// The header of each field's column, in field order.
inline constexpr auto kHeaders = [] {
  std::array<std::string_view, kFieldCount> headers{};
  for_each_field<ExcelData>([&](std::size_t k, const auto& field) { headers[k] = field.header; });
  return headers;
}();

// Builds a row from eleven field values in field order; `name` must be set.
ExcelData make_row(std::array<std::optional<std::string>, kFieldCount>&& fields);

std::vector<ExcelData> convert_rows(const std::vector<ExcelCommandData>& records);
std::vector<ExcelCommandData> convert_rows(std::vector<ExcelData>&& rows);

// Debug rendering for the import's log line: `ExcelData { id: Some("…"), name: "…", … }` with
// `password` left out, so no proxy password reaches the log.
std::string debug_string(const ExcelData& row);
// A list of rows in full.
std::string debug_string(const std::vector<ExcelData>& rows);

// The same rendering of a list, built one row at a time after a prefix. Rows stop being rendered
// once the text has reached `limit` bytes; the end of the list then says how many were left out,
// so that the log line of a large import stays readable and small.
class RowsDebugText {
 public:
  static constexpr std::size_t kDefaultLimit = 64 * 1024;

  explicit RowsDebugText(std::string_view prefix = {}, std::size_t limit = kDefaultLimit);
  void add(const ExcelData& row);
  // Back to no rows.
  void clear();
  std::string finish() &&;

 private:
  std::string text_;
  std::size_t prefix_size_;
  std::size_t limit_;
  std::size_t rendered_ = 0;
  std::size_t left_out_ = 0;
};

}  // namespace ondrask::excel
