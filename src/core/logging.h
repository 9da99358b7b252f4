#pragma once
// The process-wide log subscriber: one logger per target (a module path), text lines
// "time LEVEL target: message" on the standard output, filtered by ONDRASK_LOG.
//
// Messages carry texts from outside (instance ids, paths, cell values): every logger writes control
// characters, line separators and the noncharacters U+FFFE and U+FFFF of a message escaped ("\n",
// "\u{1b}"), so one event is always one line and no text can forge another or upset its reader.

#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include <spdlog/logger.h>

#include "core/log_filter.h"

namespace ondrask::log {

inline constexpr std::string_view kFilterVariable = "ONDRASK_LOG";

namespace target {
inline constexpr std::string_view browser = "ondrask_lib::browser";
inline constexpr std::string_view proxy = "ondrask_lib::browser::proxy";
inline constexpr std::string_view chrome = "ondrask_lib::browser::chrome";
inline constexpr std::string_view excel_importer = "ondrask_lib::excel::importer";
inline constexpr std::string_view app = "ondrask_lib";
}  // namespace target

// Reads ONDRASK_LOG and installs the subscriber writing to standard output. An unparsable value
// is reported on standard error and switches logging off.
void install_subscriber();

// The filter for a value of ONDRASK_LOG (null when unset): info when unset, off when the value does
// not parse, info when it is not valid UTF-8; the last two are reported on `errors`.
Filter filter_from_variable(const char* value, std::ostream& errors);

// Installs a given filter and sink (tests capture lines this way). Replaces any earlier one.
void install_subscriber(Filter filter, spdlog::sink_ptr sink);

// The logger of a target. Before any subscriber is installed, lines go to standard output at info.
std::shared_ptr<spdlog::logger> logger(std::string_view target);

// `text` with its control characters (C0, DEL, C1), the line and paragraph separators and the
// noncharacters U+FFFE and U+FFFF escaped as "\n", "\r", "\t" or "\u{hex}"; everything else,
// invalid UTF-8 included, unchanged. The one rule for every log line.
std::string escape_controls(std::string_view text);

// Writes a multi-line message as it stands: only for texts whose outside parts the caller has
// escaped itself by escape_controls (the import's rendering of its rows).
void write_verbatim(spdlog::logger& logger, spdlog::level::level_enum level, std::string_view message);

}  // namespace ondrask::log
