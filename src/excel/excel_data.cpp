#include "excel/excel_data.h"

#include <cstdio>
#include <utility>

namespace ondrask::excel {
namespace {

constexpr std::array<std::string_view, kFieldCount> kFieldNames = {
    "id",       "name",     "engine", "protocol",    "host", "port",
    "username", "password", "tag",    "default_url", "browser_debug_port",
};

using OptionalField = std::optional<std::string> ExcelData::*;

// The optional fields by field index; `name` (not optional) has no entry.
OptionalField optional_field(std::size_t k) {
  static constexpr std::array<OptionalField, kFieldCount> by_index = {
      &ExcelData::id,       nullptr,           &ExcelData::engine,   &ExcelData::protocol,
      &ExcelData::host,     &ExcelData::port,  &ExcelData::username, &ExcelData::password,
      &ExcelData::tag,      &ExcelData::default_url, &ExcelData::browser_debug_port,
  };
  return by_index[k];
}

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

const std::string* field_value(const ExcelData& row, std::size_t k) {
  if (k == kNameField) return &row.name;
  const auto& value = row.*optional_field(k);
  return value ? &*value : nullptr;
}

ExcelData make_row(std::array<std::optional<std::string>, kFieldCount>&& fields) {
  ExcelData row;
  for (std::size_t k = 0; k < kFieldCount; ++k) {
    if (k == kNameField)
      row.name = std::move(*fields[k]);
    else
      row.*optional_field(k) = std::move(fields[k]);
  }
  return row;
}

std::vector<ExcelData> convert_rows(const std::vector<ExcelCommandData>& records) {
  std::vector<ExcelData> rows;
  rows.reserve(records.size());
  for (const auto& r : records)
    rows.push_back({r.id, r.name, r.engine, r.protocol, r.host, r.port, r.username, r.password, r.tag,
                    r.default_url, r.browser_debug_port});
  return rows;
}

std::vector<ExcelCommandData> convert_rows(std::vector<ExcelData>&& rows) {
  std::vector<ExcelCommandData> records;
  records.reserve(rows.size());
  for (auto& r : rows) records.push_back(to_command_data(std::move(r)));
  return records;
}

ExcelCommandData to_command_data(ExcelData&& r) {
  return {std::move(r.id),   std::move(r.name),     std::move(r.engine),   std::move(r.protocol),
          std::move(r.host), std::move(r.port),     std::move(r.username), std::move(r.password),
          std::move(r.tag),  std::move(r.default_url), std::move(r.browser_debug_port)};
}

namespace {

void append_debug(std::string& out, const ExcelData& row) {
  out += "ExcelData { ";
  bool first = true;
  for (std::size_t k = 0; k < kFieldCount; ++k) {
    if (kFieldNames[k] == "password") continue;
    if (!first) out += ", ";
    first = false;
    out += kFieldNames[k];
    out += ": ";
    const std::string* value = field_value(row, k);
    if (k == kNameField) {
      append_quoted(out, *value);
    } else if (value) {
      out += "Some(";
      append_quoted(out, *value);
      out += ')';
    } else {
      out += "None";
    }
  }
  out += " }";
}

}  // namespace

std::string debug_string(const ExcelData& row) {
  std::string out;
  append_debug(out, row);
  return out;
}

std::string debug_string(const std::vector<ExcelData>& rows) {
  RowsDebugText text;
  for (const auto& row : rows) text.add(row);
  return std::move(text).finish();
}

RowsDebugText::RowsDebugText(std::string_view prefix) : text_(prefix), prefix_size_(prefix.size()) { text_ += '['; }

void RowsDebugText::add(const ExcelData& row) {
  if (!empty_) text_ += ", ";
  empty_ = false;
  append_debug(text_, row);
}

void RowsDebugText::clear() {
  text_.resize(prefix_size_ + 1);
  empty_ = true;
}

std::string RowsDebugText::finish() && {
  text_ += ']';
  return std::move(text_);
}

}  // namespace ondrask::excel
