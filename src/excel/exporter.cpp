#include "excel/exporter.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

#include "excel/cell.h"
#include "excel/excel_data.h"
#include "excel/xlsx_writer_library.h"

namespace ondrask::excel {
namespace {

constexpr const char* kSheetName = "Sheet1";

// The notes above the header row: what the columns mean for an import. Full-width commas and
// enumeration commas are part of the text.
constexpr const char* kNotes =
    " 当前Excel用于浏览器配置的导入导出\n"
    "    1. 当ID为空时，表示新增浏览器配置\n"
    "    2. 当ID不为空时，表示更新浏览器配置\n"
    "    3. 如果ID不匹配则不会进行任何操作\n"
    "    4. 浏览器内核支持 chrome,edge,brave\n"
    "    5. 协议支持 http,https,socks\n"
    "    6. 当代理协议、代理主机，代理端口任意一个为空时，会自动跳过代理配置\n"
    "    7. 代理账号、代理密码为空时，会自动跳过代理认证\n"
    "    8. 标签只能包含中文、英文、数字、空格和短横线\n"
    "    9. 多个标签用英文逗号分隔\n"
    "    10. 默认浏览器打开URL，目前仅支持设置一个URL\n"
    "    11. 浏览器远程调试端口范围为 1-65535 ，但是建议使用8000以上，防止冲突\n"
    "    ";

constexpr lxw_row_t kNotesRow = 0;
constexpr lxw_row_t kHeaderRow = 1;
constexpr lxw_row_t kFirstRecordRow = 2;
constexpr lxw_row_t kLastValidatedRow = 1000;  // row 1001 as a user counts
constexpr double kNotesHeight = 200;

// Character widths of A, B, E, F, G..J and K; C and D keep the default.
struct ColumnWidth {
  lxw_col_t first, last;
  double width;
};
constexpr std::array<ColumnWidth, 7> kWidths = {{
    {0, 0, 2}, {1, 1, 32}, {2, 3, LXW_DEF_COL_WIDTH}, {4, 4, 16}, {5, 5, 10}, {6, 9, 32}, {10, 10, 24},
}};

struct WorkbookDeleter {
  const XlsxWriterLibrary* lxw;
  void operator()(lxw_workbook* workbook) const { lxw->free_workbook(workbook); }
};
using WorkbookPtr = std::unique_ptr<lxw_workbook, WorkbookDeleter>;

Failure writer_error(const XlsxWriterLibrary& lxw, lxw_error error) { return Failure{lxw.strerror(error)}; }

// The format's limit on a cell's text, as Excel counts it: in UTF-16 units of the text a reader
// gets back. The writer applies the same number to the text it is given, counted in characters.
constexpr std::size_t kMaxCellLength = 32767;

// Characters counted as the writer counts them: every byte that does not continue a UTF-8 sequence.
std::size_t character_count(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// UTF-16 units: a character past the basic plane (four bytes of UTF-8) is a surrogate pair.
std::size_t utf16_length(std::string_view text) {
  return character_count(text) +
         static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
           return (static_cast<unsigned char>(c) & 0xF8) == 0xF0;
         }));
}

// Writes a value as a string cell, stored with its escapes: the writer passes U+FFFE and U+FFFF
// through into the XML, leaves a typed "_xHHHH_" for every reader to decode and stops at a NUL.
// The writer checks its limit on the text it is given, which the escapes lengthen, so the limit
// is checked here on the value itself; a stored form past the writer's count is put into the cell
// the writer made for a stand-in (a row's cells stay in the sheet's array until the next row; the
// library is only taken in the version of the header that lays them out).
lxw_error write_text(const XlsxWriterLibrary& lxw, lxw_worksheet* sheet, lxw_row_t row, lxw_col_t column,
                     std::string_view value) {
  // A text has no more characters or UTF-16 units than bytes: only long ones need counting.
  if (value.size() > kMaxCellLength && utf16_length(value) > kMaxCellLength)
    return LXW_ERROR_MAX_STRING_LENGTH_EXCEEDED;
  std::string stored = encode_escapes(value);
  if (stored.size() <= kMaxCellLength || character_count(stored) <= kMaxCellLength)
    return lxw.write_string(sheet, row, column, stored.c_str(), nullptr);
  constexpr const char* kStandIn = "_";
  if (auto e = lxw.write_string(sheet, row, column, kStandIn, nullptr)) return e;
  lxw_cell* cell = sheet->optimize && sheet->array ? sheet->array[column] : nullptr;
  if (!cell || cell->type != INLINE_STRING_CELL || !cell->u.string || std::strcmp(cell->u.string, kStandIn) != 0)
    return LXW_ERROR_MAX_STRING_LENGTH_EXCEEDED;
  char* copy = strdup(stored.c_str());  // the writer frees it
  if (!copy) return LXW_ERROR_MEMORY_MALLOC_FAILED;
  std::free(cell->u.string);
  cell->u.string = copy;
  return LXW_NO_ERROR;
}

lxw_error add_list_validation(const XlsxWriterLibrary& lxw, lxw_worksheet* sheet, lxw_col_t column, const char** items,
                              const char* message) {
  lxw_data_validation validation{};
  validation.validate = LXW_VALIDATION_TYPE_LIST;
  validation.value_list = const_cast<char**>(items);
  validation.ignore_blank = LXW_VALIDATION_ON;
  validation.dropdown = LXW_VALIDATION_ON;
  validation.show_error = LXW_VALIDATION_ON;
  validation.error_type = LXW_VALIDATION_ERROR_TYPE_STOP;
  validation.error_message = const_cast<char*>(message);
  return lxw.data_validation_range(sheet, kFirstRecordRow, column, kLastValidatedRow, column, &validation);
}

// The sheet with its notes, validations, column styles and header row: the template.
Result<lxw_worksheet*> start_sheet(const XlsxWriterLibrary& lxw, lxw_workbook* workbook) {
  lxw_worksheet* sheet = lxw.add_worksheet(workbook, kSheetName);
  if (!sheet) return Failure{"cannot add the worksheet"};

  lxw_format* notes = lxw.add_format(workbook);
  lxw.set_bold(notes);
  lxw.set_text_wrap(notes);
  lxw.set_align(notes, LXW_ALIGN_VERTICAL_TOP);
  lxw.set_border(notes, LXW_BORDER_THIN);
  if (auto e = lxw.merge_range(sheet, kNotesRow, 0, kNotesRow, kFieldCount - 1, kNotes, notes))
    return writer_error(lxw, e);
  if (auto e = lxw.set_row(sheet, kNotesRow, kNotesHeight, nullptr)) return writer_error(lxw, e);

  static const char* engines[] = {"chrome", "edge", "brave", nullptr};
  static const char* protocols[] = {"http", "https", "socks5", nullptr};
  if (auto e = add_list_validation(lxw, sheet, 2, engines, "请从下拉列表中选择: Chrome, Edge 或 Brave"))
    return writer_error(lxw, e);
  if (auto e = add_list_validation(lxw, sheet, 3, protocols, "请从下拉列表中选择: HTTP, HTTPS 或 SOCKS"))
    return writer_error(lxw, e);

  // Column styles, so that every cell without a style of its own shows with them.
  lxw_format* grey = lxw.add_format(workbook);
  lxw.set_pattern(grey, LXW_PATTERN_SOLID);
  lxw.set_bg_color(grey, 0x808080);
  lxw_format* text = lxw.add_format(workbook);
  lxw.set_num_format(text, "@");
  for (const auto& w : kWidths)
    lxw.set_column(sheet, w.first, w.last, w.width, w.first == 0 ? grey : text);

  for (std::size_t k = 0; k < kFieldCount; ++k)
    if (auto e = lxw.write_string(sheet, kHeaderRow, static_cast<lxw_col_t>(k), std::string(kHeaders[k]).c_str(),
                                  nullptr))
      return writer_error(lxw, e);
  return sheet;
}

}  // namespace

struct WorkbookWriter::Workbook {
  const XlsxWriterLibrary& lxw;
  WorkbookPtr workbook;
  lxw_worksheet* sheet = nullptr;
  lxw_row_t row = kFirstRecordRow;
};

WorkbookWriter::WorkbookWriter(std::unique_ptr<Workbook> workbook) : workbook_(std::move(workbook)) {}
WorkbookWriter::WorkbookWriter(WorkbookWriter&&) noexcept = default;
WorkbookWriter& WorkbookWriter::operator=(WorkbookWriter&&) noexcept = default;
WorkbookWriter::~WorkbookWriter() = default;

Result<WorkbookWriter> WorkbookWriter::open(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return Failure{"错误的保存路径"};

  auto library = xlsx_writer_library();
  if (!library) return Failure{library.error()};
  const XlsxWriterLibrary& lxw = **library;

  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;
  WorkbookPtr workbook(lxw.new_workbook(path.c_str(), &options), WorkbookDeleter{&lxw});
  if (!workbook) return writer_error(lxw, LXW_ERROR_MEMORY_MALLOC_FAILED);
  auto sheet = start_sheet(lxw, workbook.get());
  if (!sheet) return Failure{sheet.error()};
  return WorkbookWriter(std::make_unique<Workbook>(Workbook{lxw, std::move(workbook), *sheet}));
}

Result<void> WorkbookWriter::add(const ExcelCommandData& record) {
  auto& [lxw, workbook, sheet, row] = *workbook_;
  for (std::size_t k = 0; k < kFieldCount; ++k) {
    const std::string* value = field_value(record, k);
    if (!value || value->empty()) continue;
    if (auto e = write_text(lxw, sheet, row, static_cast<lxw_col_t>(k), *value)) return writer_error(lxw, e);
  }
  ++row;
  return {};
}

Result<void> WorkbookWriter::save() && {
  const XlsxWriterLibrary& lxw = workbook_->lxw;
  // workbook_close writes the file and frees the workbook whatever the outcome. It stamps the
  // creation time through gmtime's one shared buffer, so exports running side by side take turns
  // here rather than mix their timestamps.
  static std::mutex closing;
  lxw_error saved = [&] {
    std::lock_guard lock(closing);
    return lxw.close_workbook(workbook_->workbook.release());
  }();
  workbook_.reset();
  if (saved != LXW_NO_ERROR) return writer_error(lxw, saved);
  return {};
}

Result<void> export_excel(const std::filesystem::path& path, const std::vector<ExcelCommandData>& data) {
  auto writer = WorkbookWriter::open(path);
  if (!writer) return Failure{writer.error()};
  // Written straight from the records: a copy of a long list would double the export's memory.
  for (const auto& record : data)
    if (auto added = writer->add(record); !added) return added;  // the file was not touched
  return std::move(*writer).save();
}

}  // namespace ondrask::excel
