#pragma once
// The body of export_excel: the instance list as an .xlsx workbook (an empty list gives the
// template with notes, headers, validations and column styles only).

#include <filesystem>
#include <vector>

#include "core/result.h"
#include "excel/excel_command_data.h"

namespace ondrask::excel {

// Blocking: builds the workbook and writes it to path, replacing an existing file. A directory
// is "错误的保存路径"; otherwise a failure carries the writer's error text.
Result<void> export_excel(const std::filesystem::path& path, const std::vector<ExcelCommandData>& data);

}  // namespace ondrask::excel
