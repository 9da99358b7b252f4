#pragma once
// The header row of a worksheet's used area and the reading of its data rows into records.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"
#include "excel/cell.h"
#include "excel/excel_data.h"

namespace ondrask::excel {

class HeaderRow {
 public:
  // The header row from its cells (ordered by column); a column without a cell has the header
  // "". An error value in a header cell fails.
  static Result<HeaderRow> read(std::span<const SheetCell> header_cells);

  // One text per column from the first to the last header cell.
  std::vector<std::string> texts() const;

  // One data row (its non-empty cells, left to right) as a record. Fails when a cell holds an
  // error value, when two columns with the same recognised header both hold a value, or when no
  // cell under "名称" holds one. Cells under other headers are ignored. The texts of the cells
  // are moved into the record.
  Result<ExcelData> read_data_row(std::span<SheetCell> cells) const;

 private:
  std::uint32_t first_column_ = 0;
  std::vector<std::string> texts_;    // from first_column_ on
  std::vector<int> field_of_column_;  // by column from 0; -1 for an unrecognised header
};

}  // namespace ondrask::excel
