#pragma once
// libxlsxwriter, opened with the first export rather than when the program starts: it brings
// OpenSSL's libcrypto, whose relocations alone cost the window's process more than a megabyte that
// a session without an export never uses.

#include <xlsxwriter.h>

#include <string>

#include "core/result.h"
#include "platform/shared_library.h"

namespace ondrask::excel {

// The functions the export calls, from the library as loaded.
struct XlsxWriterLibrary {
  decltype(&workbook_new_opt) new_workbook;
  decltype(&workbook_add_worksheet) add_worksheet;
  decltype(&workbook_add_format) add_format;
  decltype(&workbook_close) close_workbook;
  decltype(&lxw_workbook_free) free_workbook;
  decltype(&lxw_strerror) strerror;
  decltype(&worksheet_write_string) write_string;
  decltype(&worksheet_set_row) set_row;
  decltype(&worksheet_set_column) set_column;
  decltype(&worksheet_merge_range) merge_range;
  decltype(&worksheet_data_validation_range) data_validation_range;
  decltype(&format_set_bold) set_bold;
  decltype(&format_set_text_wrap) set_text_wrap;
  decltype(&format_set_align) set_align;
  decltype(&format_set_border) set_border;
  decltype(&format_set_pattern) set_pattern;
  decltype(&format_set_bg_color) set_bg_color;
  decltype(&format_set_num_format) set_num_format;
};

// Loads the library at the first call that succeeds; it then stays for the life of the process.
// A failure names the library and why it was refused, and the next call tries again.
Result<const XlsxWriterLibrary*> xlsx_writer_library();

// The functions from an opened library named `name`; a failure says what is wrong with it. Only
// the version of this build's header is taken.
Result<XlsxWriterLibrary> take_xlsx_writer_functions(const platform::SharedLibrary& library, const std::string& name);

}  // namespace ondrask::excel
