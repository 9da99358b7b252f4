#include "excel/importer.h"

#include <malloc.h>

#include <optional>
#include <string>
#include <system_error>

#include "core/logging.h"
#include "excel/workbook_records.h"

namespace ondrask::excel {

Result<std::vector<ExcelCommandData>> import_excel(const std::filesystem::path& path) {
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status) || std::filesystem::is_directory(status))
    return Failure{"错误的保存路径"};
  // A FIFO or device would block or never end; only a file can be a workbook.
  if (!std::filesystem::is_regular_file(status)) return Failure{"not an .xlsx workbook: not a regular file"};

  auto archive = ZipArchive::open_file(path);
  if (!archive) return Failure{archive.error()};
  // The log line lists the rows; it is rendered while they are read, and only when it is written.
  auto logger = log::logger(log::target::excel_importer);
  std::optional<RowsDebugText> log_text;
  if (logger->should_log(spdlog::level::info)) log_text.emplace("解析的Excel数据:\n");
  auto records = read_records(*archive, {}, log_text ? &*log_text : nullptr);
  if (records && log_text) {
    // Passed as the finished message, unformatted, since it grows with the workbook; its cell
    // texts are escaped by the rendering, so its line feed after the heading is kept.
    std::string line = std::move(*log_text).finish();
    log::write_verbatim(*logger, spdlog::level::info, line);
  }
  log_text.reset();
  // What the reading needed besides the records goes back to the system, not just to the heap.
  malloc_trim(0);
  if (!records) return Failure{records.error()};
  return records;
}

}  // namespace ondrask::excel
