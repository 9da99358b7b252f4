#pragma once
// A streaming reader of one worksheet of an .xlsx package (zip + SpreadsheetML), bounded so that
// no input can exhaust memory: every part is inflated under a size limit, the number of kept
// cells is capped and so is the text they may add to what the parts hold, and of the shared
// strings only those the kept cells name are held.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "excel/cell.h"
#include "excel/zip_archive.h"

namespace ondrask::excel {

// What a workbook may ask of the reader. Everything the export writes stays within them: up to
// the sheet's last row of records (eleven cells a row); a bomb does not.
struct ReadLimits {
  // A part may inflate to small_part_bytes whatever the package's size; past that, to at most
  // max_ratio times the package's size (a deflate bomb reaches about 1,000; the export, with long
  // repeated values, some 300) and never past max_part_bytes.
  std::size_t small_part_bytes = std::size_t{64} * 1024 * 1024;
  std::size_t max_ratio = 500;
  std::size_t max_part_bytes = std::size_t{4} * 1024 * 1024 * 1024;
  std::size_t max_cells = std::size_t{kMaxRows} * 11;
  // Kept text beyond what the sheet and shared-string parts hold: a shared string is copied into
  // every cell that names it, so a small part could otherwise ask for any amount of memory.
  std::size_t max_text_bytes = std::size_t{64} * 1024 * 1024;
};

// Receives the rows of a worksheet in sheet order: each row that holds something, its cells
// ordered by column, a cell given twice keeping its last value.
class RowSink {
 public:
  virtual ~RowSink() = default;
  virtual Result<void> row(std::uint32_t index, std::span<SheetCell> cells) = 0;
  // Forget the rows received so far: they come again from the start. Sent once at most, when the
  // sheet turns out to list its rows out of order.
  virtual void restart() = 0;
};

// Reads the worksheet named exactly `sheet_name`, row by row from the 0-based row `first_row` on
// (cells above it are never read). Fails with the reader's text when the package is not a
// workbook, the sheet is missing, a part is malformed or a limit is passed; a failure of the sink
// ends the reading with its text.
Result<void> read_worksheet(ZipArchive& archive, std::string_view sheet_name, std::uint32_t first_row,
                            const ReadLimits& limits, RowSink& sink);

}  // namespace ondrask::excel
