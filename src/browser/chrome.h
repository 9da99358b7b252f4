#pragma once
// Turns an engine name ("chrome", "edge", "brave") into the path of the installed browser: the
// engine's launcher on PATH first, then the fixed install locations.

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace ondrask::browser {

// Exact, case-sensitive engine names; anything else is "不支持的浏览器类型".
Result<std::string> find_browser(std::string_view engine);

Result<std::string> find_chrome();
Result<std::string> find_edge();
Result<std::string> find_brave();

// Where the finders look: the PATH to search for launchers, and the folder under which the fixed
// install locations lie ("/" on a real system; a test folder in tests).
struct LookupPlaces {
  std::string search_path;
  std::filesystem::path root = "/";
  static LookupPlaces from_environment();
};

Result<std::string> find_browser(std::string_view engine, const LookupPlaces& places);
Result<std::string> find_chrome(const LookupPlaces& places);
Result<std::string> find_edge(const LookupPlaces& places);
Result<std::string> find_brave(const LookupPlaces& places);

// The first of `launcher_names` that exists in an absolute folder of `search_path` (PATH syntax),
// as that folder joined with the name; none when no folder holds one.
std::optional<std::string> read_app_path(std::string_view search_path,
                                         std::initializer_list<std::string_view> launcher_names);

}  // namespace ondrask::browser
