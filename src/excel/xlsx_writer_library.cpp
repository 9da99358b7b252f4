#include "excel/xlsx_writer_library.h"

#include <dlfcn.h>

#include <string>

namespace ondrask::excel {
namespace {

constexpr const char* kLibraryName = "libxlsxwriter.so.4";

template <class Function>
bool resolve(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  return function != nullptr;
}

Result<const XlsxWriterLibrary*> load() {
  void* library = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (!library) return Failure{std::string("cannot load ") + kLibraryName + ": " + dlerror()};
  static XlsxWriterLibrary api;
  bool complete = resolve(library, "workbook_new_opt", api.new_workbook) &&
                  resolve(library, "workbook_add_worksheet", api.add_worksheet) &&
                  resolve(library, "workbook_add_format", api.add_format) &&
                  resolve(library, "workbook_close", api.close_workbook) &&
                  resolve(library, "lxw_workbook_free", api.free_workbook) &&
                  resolve(library, "lxw_strerror", api.strerror) &&
                  resolve(library, "worksheet_write_string", api.write_string) &&
                  resolve(library, "worksheet_set_row", api.set_row) &&
                  resolve(library, "worksheet_set_column", api.set_column) &&
                  resolve(library, "worksheet_merge_range", api.merge_range) &&
                  resolve(library, "worksheet_data_validation_range", api.data_validation_range) &&
                  resolve(library, "format_set_bold", api.set_bold) &&
                  resolve(library, "format_set_text_wrap", api.set_text_wrap) &&
                  resolve(library, "format_set_align", api.set_align) &&
                  resolve(library, "format_set_border", api.set_border) &&
                  resolve(library, "format_set_pattern", api.set_pattern) &&
                  resolve(library, "format_set_bg_color", api.set_bg_color) &&
                  resolve(library, "format_set_num_format", api.set_num_format);
  if (!complete) return Failure{std::string(kLibraryName) + " lacks a function the export needs"};
  return &api;
}

}  // namespace

Result<const XlsxWriterLibrary*> xlsx_writer_library() {
  static const Result<const XlsxWriterLibrary*> loaded = load();
  return loaded;
}

}  // namespace ondrask::excel
