/*
 * Maps a worksheet's header row to record fields and turns each data row into a record.
 * HeaderRow::read matches each header text exactly against kHeaders and builds a column-to-field
 * table. read_data_row sends each non-empty cell through that table into one slot per field and
 * hands the filled slots to make_row.
 */
#include "excel/row_reader.h"

#include <array>
#include <optional>

namespace ondrask::excel {
namespace {

std::string at(const SheetCell& c) { return column_name(c.column) + std::to_string(c.row + 1); }

Failure error_value(const SheetCell& c) {
  return Failure{"error value " + c.cell.text + " in cell " + at(c)};
}

}  // namespace

Result<HeaderRow> HeaderRow::read(std::span<const SheetCell> header_cells) {
  HeaderRow header;
  if (header_cells.empty()) return header;
  header.first_column_ = header_cells.front().column;
  // Sized from the first to the last header cell, which assumes the cells come ordered by column:
  // header cells in columns 3 and 7 give five texts.
  header.texts_.resize(header_cells.back().column - header.first_column_ + 1);
  header.field_of_column_.assign(header_cells.back().column + 1, -1);
  for (const auto& c : header_cells) {
    if (c.cell.kind == Cell::Kind::error) return error_value(c);
    header.texts_[c.column - header.first_column_] = c.cell.text;
    for (std::size_t k = 0; k < kFieldCount; ++k)
      if (c.cell.text == kHeaders[k]) header.field_of_column_[c.column] = static_cast<int>(k);
  }
  return header;
}

std::vector<std::string> HeaderRow::texts() const { return texts_; }

Result<ExcelData> HeaderRow::read_data_row(std::span<SheetCell> cells) const {
  std::array<std::optional<std::string>, kFieldCount> fields;
  for (auto& c : cells) {
    if (c.cell.kind == Cell::Kind::empty) continue;
    // Columns past the last header cell have no field.
    int field = c.column < field_of_column_.size() ? field_of_column_[c.column] : -1;
    if (c.cell.kind == Cell::Kind::error) return error_value(c);
    if (field < 0) continue;
    auto& slot = fields[static_cast<std::size_t>(field)];
    if (slot) return Failure{"duplicate field \"" + std::string(kHeaders[field]) + "\" in cell " + at(c)};
    slot = std::move(c.cell.text);
  }
  if (!fields[kNameField]) return Failure{"missing field \"" + std::string(kHeaders[kNameField]) + "\""};
  return make_row(std::move(fields));
}

}  // namespace ondrask::excel
