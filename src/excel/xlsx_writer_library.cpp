#include "excel/xlsx_writer_library.h"

#include <string>

#include "platform/shared_library.h"

namespace ondrask::excel {
namespace {

constexpr const char* kLibraryName = "libxlsxwriter.so.4";

Result<const XlsxWriterLibrary*> load() {
  auto opened = platform::open_shared_library(kLibraryName);
  if (!opened) return Failure{opened.error()};
  void* library = *opened;
  auto resolve = [library](const char* name, auto& function) {
    return platform::resolve_function(library, name, function);
  };
  static XlsxWriterLibrary api;
  bool complete = resolve("workbook_new_opt", api.new_workbook) &&
                  resolve("workbook_add_worksheet", api.add_worksheet) &&
                  resolve("workbook_add_format", api.add_format) &&
                  resolve("workbook_close", api.close_workbook) &&
                  resolve("lxw_workbook_free", api.free_workbook) &&
                  resolve("lxw_strerror", api.strerror) &&
                  resolve("worksheet_write_string", api.write_string) &&
                  resolve("worksheet_set_row", api.set_row) &&
                  resolve("worksheet_set_column", api.set_column) &&
                  resolve("worksheet_merge_range", api.merge_range) &&
                  resolve("worksheet_data_validation_range", api.data_validation_range) &&
                  resolve("format_set_bold", api.set_bold) &&
                  resolve("format_set_text_wrap", api.set_text_wrap) &&
                  resolve("format_set_align", api.set_align) &&
                  resolve("format_set_border", api.set_border) &&
                  resolve("format_set_pattern", api.set_pattern) &&
                  resolve("format_set_bg_color", api.set_bg_color) &&
                  resolve("format_set_num_format", api.set_num_format);
  if (!complete) return Failure{std::string(kLibraryName) + " lacks a function the export needs"};
  return &api;
}

}  // namespace

Result<const XlsxWriterLibrary*> xlsx_writer_library() {
  static const Result<const XlsxWriterLibrary*> loaded = load();
  return loaded;
}

}  // namespace ondrask::excel
