#pragma once
// The body of export_excel: the instance list as an .xlsx workbook (an empty list gives the
// template with notes, headers, validations and column styles only).

#include <filesystem>
#include <memory>
#include <vector>

#include "core/result.h"
#include "excel/excel_command_data.h"

namespace ondrask::excel {

// Writes a workbook record by record, as the records come: the template's rows, then one row per
// record. Nothing is written to the file until it is saved; a writer let go unsaved leaves it as
// it was. Blocking.
class WorkbookWriter {
 public:
  // A directory is "错误的保存路径"; otherwise a failure carries the writer's error text.
  static Result<WorkbookWriter> open(const std::filesystem::path& path);
  WorkbookWriter(WorkbookWriter&&) noexcept;
  WorkbookWriter& operator=(WorkbookWriter&&) noexcept;
  ~WorkbookWriter();

  Result<void> add(const ExcelCommandData& record);
  // Writes the file, replacing an existing one.
  Result<void> save() &&;

 private:
  struct Workbook;
  explicit WorkbookWriter(std::unique_ptr<Workbook> workbook);
  std::unique_ptr<Workbook> workbook_;
};

// Blocking: builds the workbook and writes it to path, replacing an existing file. A directory
// is "错误的保存路径"; otherwise a failure carries the writer's error text.
Result<void> export_excel(const std::filesystem::path& path, const std::vector<ExcelCommandData>& data);

}  // namespace ondrask::excel
