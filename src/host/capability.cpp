/*
 * Grants a command only when all three hold: it comes from the window labelled main, its page's
 * origin is exactly the app origin, and it names an entry of the fixed list below. origin_of
 * derives that origin from a page URL.
 */
#include "host/capability.h"

#include <algorithm>
#include <iterator>

namespace ondrask::host {
namespace {

constexpr std::string_view kGranted[] = {
    "plugin:app|version",
    "plugin:app|name",
    "plugin:app|framework_version",
    "plugin:dialog|open",
    "plugin:dialog|save",
    "plugin:dialog|ask",
    "plugin:dialog|confirm",
    "plugin:dialog|message",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:fs|exists",
    "plugin:fs|mkdir",
    "plugin:fs|read_dir",
    "plugin:fs|read_file",
    "plugin:fs|read_text_file",
    "plugin:fs|read_text_file_lines",
    "plugin:fs|read_text_file_lines_next",
    "plugin:path|resolve_directory",
    "plugin:path|resolve",
    "plugin:path|join",
    "plugin:path|normalize",
    "plugin:path|basename",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|is_absolute",
    "plugin:resources|close",
    "plugin:sql|load",
    "plugin:sql|execute",
    "plugin:sql|select",
    "plugin:store|load",
    "plugin:store|has",
    "plugin:store|get",
    "plugin:store|set",
    "plugin:store|save",
    "plugin:store|get_store",
    "plugin:store|delete",
    "plugin:store|clear",
    "plugin:store|reset",
    "plugin:store|keys",
    "plugin:store|values",
    "plugin:store|entries",
    "plugin:store|length",
    "plugin:store|reload",
};

}  // namespace

bool is_granted(std::string_view command, std::string_view window, std::string_view origin) {
  if (command.empty() || window != kMainWindowLabel || origin != kAppOrigin) return false;
  // The match is exact and case-sensitive: "plugin:fs|write_file" is not listed, so it is refused.
  return std::find(std::begin(kGranted), std::end(kGranted), command) != std::end(kGranted);
}

std::string_view origin_of(std::string_view url) {
  auto scheme_end = url.find("://");
  // A URL without "://" has no origin and answers empty, which never equals the app origin.
  if (scheme_end == std::string_view::npos) return {};
  auto path_start = url.find_first_of("/?#", scheme_end + 3);
  return path_start == std::string_view::npos ? url : url.substr(0, path_start);
}

}  // namespace ondrask::host
