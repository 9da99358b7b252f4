/* Stands for a libxlsxwriter of another version than the one the export was built against: it has
   every function the export takes, none of which may be called. */
#include <stdlib.h>

#define FUNCTION(name) \
  void name(void) { abort(); }
FUNCTION(workbook_new_opt)
FUNCTION(workbook_add_worksheet)
FUNCTION(workbook_add_format)
FUNCTION(workbook_close)
FUNCTION(lxw_workbook_free)
FUNCTION(lxw_strerror)
FUNCTION(worksheet_write_string)
FUNCTION(worksheet_set_row)
FUNCTION(worksheet_set_column)
FUNCTION(worksheet_merge_range)
FUNCTION(worksheet_data_validation_range)
FUNCTION(format_set_bold)
FUNCTION(format_set_text_wrap)
FUNCTION(format_set_align)
FUNCTION(format_set_border)
FUNCTION(format_set_pattern)
FUNCTION(format_set_bg_color)
FUNCTION(format_set_num_format)

const char* lxw_version(void) { return "0.9.9"; }
