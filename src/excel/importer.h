#pragma once
// The body of import_excel: the records of the worksheet "Sheet1" of an .xlsx workbook.

#include <filesystem>
#include <vector>

#include "core/result.h"
#include "excel/excel_command_data.h"

namespace ondrask::excel {

// Blocking: reads the whole file. Rows that fail (no name, an error value, a field set twice)
// are left out; a missing path or a directory is "错误的保存路径"; anything that is not a
// readable workbook gives the reader's error text.
Result<std::vector<ExcelCommandData>> import_excel(const std::filesystem::path& path);

}  // namespace ondrask::excel
