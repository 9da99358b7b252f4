/*
 * Finds the executable of a supported browser engine. Each engine's launcher names are searched in
 * the absolute folders of PATH first; only when none is found are its fixed install paths tried
 * under the lookup root. The finders without arguments read PATH from the environment and use "/"
 * as root.
 */
#include "browser/chrome.h"

#include <cstdlib>
#include <vector>

#include "core/logging.h"

namespace ondrask::browser {
namespace {

// Present when the file system gives metadata for it; nothing else (type, mode) is tested.
bool path_exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::status(path, ec));
}

// The lookup data for one engine: launcher names tried in order on PATH, install candidates tried
// in order, the failure text, and whether falling back gets logged.
struct Engine {
  std::initializer_list<std::string_view> launchers;
  std::initializer_list<std::string_view> candidates;  // relative to the lookup root
  std::string_view not_found;
  bool announce_fallback;
};

const Engine kChrome{{"google-chrome-stable", "google-chrome"},
                     {"opt/google/chrome/chrome", "usr/lib/chromium/chromium", "usr/bin/chromium"},
                     "未找到 Chrome 浏览器",
                     true};
const Engine kEdge{{"microsoft-edge-stable", "microsoft-edge"}, {"opt/microsoft/msedge/msedge"}, "未找到 Edge 浏览器", false};
const Engine kBrave{{"brave-browser"}, {"opt/brave.com/brave/brave"}, "未找到 Brave 浏览器", false};

// A launcher on PATH wins over every install candidate: Chrome with google-chrome in /usr/bin
// returns "/usr/bin/google-chrome" without ever looking under /opt.
Result<std::string> find_engine(const Engine& engine, const LookupPlaces& places) {
  if (auto registered = read_app_path(places.search_path, engine.launchers)) return *registered;
  if (engine.announce_fallback)
    log::logger(log::target::chrome)->info("未找到 Chrome 浏览器，回退到默认路径");
  for (auto candidate : engine.candidates) {
    auto path = places.root / candidate;
    if (path_exists(path)) return path.string();
  }
  return Failure{std::string(engine.not_found)};
}

}  // namespace

LookupPlaces LookupPlaces::from_environment() {
  const char* path = std::getenv("PATH");
  // An unset PATH becomes an empty search path, which has no absolute folder, so only the install
  // candidates are tried.
  return LookupPlaces{path ? path : "", "/"};
}

std::optional<std::string> read_app_path(std::string_view search_path,
                                         std::initializer_list<std::string_view> launcher_names) {
  // Names form the outer loop, so the first name is sought in every PATH folder before the second
  // name is tried in any.
  for (auto name : launcher_names) {
    std::size_t start = 0;
    // The `<=` lets the last segment be visited, even an empty one after a trailing ':'.
    // Afterwards start passes the size and the loop ends.
    while (start <= search_path.size()) {
      auto end = search_path.find(':', start);
      if (end == std::string_view::npos) end = search_path.size();
      std::filesystem::path folder(search_path.substr(start, end - start));
      start = end + 1;
      // Empty and relative entries would resolve against the working folder: never run those.
      if (!folder.is_absolute()) continue;
      auto candidate = folder / name;
      if (path_exists(candidate)) return candidate.string();
    }
  }
  return std::nullopt;
}

Result<std::string> find_chrome(const LookupPlaces& places) { return find_engine(kChrome, places); }
Result<std::string> find_edge(const LookupPlaces& places) { return find_engine(kEdge, places); }
Result<std::string> find_brave(const LookupPlaces& places) { return find_engine(kBrave, places); }

Result<std::string> find_browser(std::string_view engine, const LookupPlaces& places) {
  if (engine == "edge") return find_edge(places);
  if (engine == "brave") return find_brave(places);
  if (engine == "chrome") return find_chrome(places);
  return Failure{"不支持的浏览器类型"};
}

Result<std::string> find_chrome() { return find_chrome(LookupPlaces::from_environment()); }
Result<std::string> find_edge() { return find_edge(LookupPlaces::from_environment()); }
Result<std::string> find_brave() { return find_brave(LookupPlaces::from_environment()); }
Result<std::string> find_browser(std::string_view engine) {
  return find_browser(engine, LookupPlaces::from_environment());
}

}  // namespace ondrask::browser
