#include "excel/excel_data.h"

#include <cstdio>
#include <utility>

namespace ondrask::excel {
namespace {

void append_quoted(std::string& out, const std::string& text) {
  out += '"';
  // Plain runs are copied whole; the log line of a large import renders every row.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != 0x7f && c != '"' && c != '\\') continue;
    out.append(text, run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        char escaped[12];
        std::snprintf(escaped, sizeof escaped, "\\u{%x}", c);
        out += escaped;
      }
    }
  }
  out.append(text, run, text.size() - run);
  out += '"';
}

}  // namespace

ExcelData make_row(std::array<std::optional<std::string>, kFieldCount>&& fields) {
  ExcelData row;
  for_each_field<ExcelData>([&](std::size_t k, const auto& field) {
    auto& member = row.*field.member;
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
  RowsDebugText text({}, std::string::npos);
  for (const auto& row : rows) text.add(row);
  return std::move(text).finish();
}

RowsDebugText::RowsDebugText(std::string_view prefix, std::size_t limit)
    : text_(prefix), prefix_size_(prefix.size()), limit_(limit) {
  text_ += '[';
}

void RowsDebugText::add(const ExcelData& row) {
  if (text_.size() >= limit_) {
    ++left_out_;
    return;
  }
  if (rendered_++ > 0) text_ += ", ";
  append_debug(text_, row);
}

void RowsDebugText::clear() {
  text_.resize(prefix_size_ + 1);
  rendered_ = left_out_ = 0;
}

std::string RowsDebugText::finish() && {
  if (left_out_ > 0) text_ += ", … and " + std::to_string(left_out_) + " more";
  text_ += ']';
  return std::move(text_);
}

}  // namespace ondrask::excel
