/*
 * Binds the libxlsxwriter functions the export calls, loading the shared library on first use.
 * take_xlsx_writer_functions first checks that the library reports the same version as the header
 * this build compiled against. It then resolves each symbol into an XlsxWriterLibrary table.
 * xlsx_writer_library keeps one LibraryOnFirstUse for the library file and returns what its get()
 * gives.
 */
#include "excel/xlsx_writer_library.h"

#include <string_view>

#include "platform/shared_library.h"

namespace ondrask::excel {

Result<XlsxWriterLibrary> take_xlsx_writer_functions(const platform::SharedLibrary& library, const std::string& name) {
  // The export reaches into the worksheet's cells as this build's header lays them out, which only
  // the header's own version is sure to share.
  decltype(&lxw_version) version = nullptr;
  if (!library.resolve("lxw_version", version)) return Failure{name + " does not say its version"};
  // Compared as text with LXW_VERSION, so any difference in the version string fails.
  if (std::string_view(version()) != LXW_VERSION)
    return Failure{name + " is version " + version() + "; the export needs version " + LXW_VERSION};
  XlsxWriterLibrary api{};
  // The && chain stops at the first symbol that does not resolve, and the message does not say
  // which one it was.
  bool complete = library.resolve("workbook_new_opt", api.new_workbook) &&
                  library.resolve("workbook_add_worksheet", api.add_worksheet) &&
                  library.resolve("workbook_add_format", api.add_format) &&
                  library.resolve("workbook_close", api.close_workbook) &&
                  library.resolve("lxw_workbook_free", api.free_workbook) &&
                  library.resolve("lxw_strerror", api.strerror) &&
                  library.resolve("worksheet_write_string", api.write_string) &&
                  library.resolve("worksheet_set_row", api.set_row) &&
                  library.resolve("worksheet_set_column", api.set_column) &&
                  library.resolve("worksheet_merge_range", api.merge_range) &&
                  library.resolve("worksheet_data_validation_range", api.data_validation_range) &&
                  library.resolve("format_set_bold", api.set_bold) &&
                  library.resolve("format_set_text_wrap", api.set_text_wrap) &&
                  library.resolve("format_set_align", api.set_align) &&
                  library.resolve("format_set_border", api.set_border) &&
                  library.resolve("format_set_pattern", api.set_pattern) &&
                  library.resolve("format_set_bg_color", api.set_bg_color) &&
                  library.resolve("format_set_num_format", api.set_num_format);
  if (!complete) return Failure{name + " lacks a function the export needs"};
  return api;
}

Result<const XlsxWriterLibrary*> xlsx_writer_library() {
  // A function-local static, constructed once on the first call, and thread-safe by the language
  // rules; every later call reuses it.
  static platform::LibraryOnFirstUse<XlsxWriterLibrary> library("libxlsxwriter.so.4", take_xlsx_writer_functions);
  return library.get();
}

}  // namespace ondrask::excel
