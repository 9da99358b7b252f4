/*
 * Converts rows between the worksheet record and the command record through the shared field
 * table, builds a row from field values, and renders rows as log text without the password.
 * RowsDebugText appends rows one by one after its prefix and an opening bracket, stops rendering
 * once the byte limit is reached while counting the rows it skips, and finish() consumes it.
 */
#include "excel/excel_data.h"

#include <string_view>
#include <utility>

#include "core/logging.h"

namespace ondrask::excel {
namespace {

// A text in double quotes, its quotes and backslashes escaped for the quoting and everything
// else by the rule of every log line, so that a cell can neither break nor forge the import's line.
void append_quoted(std::string& out, std::string_view text) {
  // Quotes and backslashes are escaped before control escaping runs over the whole text, so `a"b`
  // is written as `"a\"b"`.
  std::string quoted;
  quoted.reserve(text.size());
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  out += '"';
  out += log::escape_controls(quoted);
  out += '"';
}

}  // namespace

ExcelData make_row(std::array<std::optional<std::string>, kFieldCount>&& fields) {
  ExcelData row;
  for_each_field<ExcelData>([&](std::size_t k, const auto& field) {
    auto& member = row.*field.member;
    // Only `name` is a plain string, and its slot is dereferenced, so it must hold a value.
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(member)>, std::string>)
      member = std::move(*fields[k]);
    else
      member = std::move(fields[k]);
  });
  return row;
}

std::vector<ExcelData> convert_rows(const std::vector<ExcelCommandData>& records) {
  std::vector<ExcelData> rows;
  rows.reserve(records.size());
  for (const auto& record : records) rows.push_back(move_fields<ExcelData>(record));
  return rows;
}

std::vector<ExcelCommandData> convert_rows(std::vector<ExcelData>&& rows) {
  std::vector<ExcelCommandData> records;
  records.reserve(rows.size());
  for (auto& row : rows) records.push_back(move_fields<ExcelCommandData>(std::move(row)));
  return records;
}

namespace {

void append_debug(std::string& out, const ExcelData& row) {
  out += "ExcelData { ";
  bool first = true;
  for_each_field<ExcelData>([&](std::size_t, const auto& field) {
    // The proxy password never reaches the log.
    if (field.name == "password") return;
    if (!first) out += ", ";
    first = false;
    out += field.name;
    out += ": ";
    const auto& value = row.*field.member;
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(value)>, std::string>) {
      append_quoted(out, value);
    } else if (value) {
      out += "Some(";
      append_quoted(out, *value);
      out += ')';
    } else {
      out += "None";
    }
  });
  out += " }";
}

}  // namespace

std::string debug_string(const ExcelData& row) {
  std::string out;
  append_debug(out, row);
  return out;
}

std::string debug_string(const std::vector<ExcelData>& rows) {
  // An empty prefix and a limit of npos mean every row is rendered.
  RowsDebugText text({}, std::string::npos);
  for (const auto& row : rows) text.add(row);
  return std::move(text).finish();
}

RowsDebugText::RowsDebugText(std::string_view prefix, std::size_t limit)
    : text_(prefix), prefix_size_(prefix.size()), limit_(limit) {
  text_ += '[';
}

void RowsDebugText::add(const ExcelData& row) {
  // The check comes before a row is appended, so the text can go past the limit by up to one row:
  // with a limit of 10 and 8 bytes already written, the next row is still written in full.
  if (text_.size() >= limit_) {
    ++left_out_;
    return;
  }
  if (rendered_++ > 0) text_ += ", ";
  append_debug(text_, row);
}

void RowsDebugText::clear() {
  // The kept size of prefix_size_ + 1 is the prefix and its '['.
  text_.resize(prefix_size_ + 1);
  rendered_ = left_out_ = 0;
}

std::string RowsDebugText::finish() && {
  // This is reached only once the limit has stopped rendering.
  if (left_out_ > 0) text_ += ", … and " + std::to_string(left_out_) + " more";
  text_ += ']';
  return std::move(text_);
}

}  // namespace ondrask::excel
