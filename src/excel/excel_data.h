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

inline constexpr std::size_t kFieldCount = 11;
inline constexpr std::size_t kNameField = 1;

// The header of each field's column, in field order (column A to K); compared byte for byte.
inline constexpr std::array<std::string_view, kFieldCount> kHeaders = {
    "ID",       "名称",     "内核", "协议",          "代理主机",          "代理端口",
    "代理账号", "代理密码", "标签", "默认浏览器url", "浏览器远程调试端口",
};

// The value of field k (0-based, field order), or nullptr when it is absent. `name` is never
// absent.
const std::string* field_value(const ExcelData& row, std::size_t k);

// Builds a row from eleven field values in field order; `name` must be set.
ExcelData make_row(std::array<std::optional<std::string>, kFieldCount>&& fields);

std::vector<ExcelData> convert_rows(const std::vector<ExcelCommandData>& records);
std::vector<ExcelCommandData> convert_rows(std::vector<ExcelData>&& rows);
ExcelCommandData to_command_data(ExcelData&& row);

// Debug rendering for the import's log line: `ExcelData { id: Some("…"), name: "…", … }` with
// `password` left out, so no proxy password reaches the log.
std::string debug_string(const ExcelData& row);
std::string debug_string(const std::vector<ExcelData>& rows);

// The same rendering of a list, built one row at a time after a prefix: a large import renders
// its rows while it reads them.
class RowsDebugText {
 public:
  explicit RowsDebugText(std::string_view prefix = {});
  void add(const ExcelData& row);
  // Back to no rows.
  void clear();
  std::string finish() &&;

 private:
  std::string text_;
  std::size_t prefix_size_;
  bool empty_ = true;
};

}  // namespace ondrask::excel
