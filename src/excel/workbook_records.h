#pragma once
// The records of an instance-list workbook: the worksheet "Sheet1", its second row as the header
// row, every readable row below it as one record.

#include <vector>

#include "core/result.h"
#include "excel/excel_data.h"
#include "excel/xlsx_reader.h"
#include "excel/zip_archive.h"

namespace ondrask::excel {

// Rows that fail (no name, an error value, a field given twice) are left out without a message.
// A missing sheet, an error value in the header row or an unreadable package fails.
// `log_text`, when given, gets every record read as it is read.
Result<std::vector<ExcelCommandData>> read_records(ZipArchive& archive, const ReadLimits& limits = {},
                                                   RowsDebugText* log_text = nullptr);

}  // namespace ondrask::excel
