/*
 * Resolves numbered folders from the known folders and XDG variables, and carries out the path
 * service's text operations, each of which first normalises its input through normalize_path.
 */
#include "host/path_ops.h"

namespace ondrask::host {

namespace fs = std::filesystem;

Result<fs::path> resolve_directory(const KnownFolders& folders, int directory) {
  auto xdg = [&](const char* variable, const char* below_home) -> fs::path {
    // A variable counts only when it is set to an absolute path; an empty or relative value falls
    // back to the folder below home.
    if (const char* value = std::getenv(variable); value && value[0] == '/') return value;
    return folders.home / below_home;
  };
  switch (directory) {
    case 2: return xdg("XDG_CACHE_HOME", ".cache");
    case 3: return xdg("XDG_CONFIG_HOME", ".config");
    case 4:
    case 5: return xdg("XDG_DATA_HOME", ".local/share");
    case 11: return folders.resource;
    // This is the throwing overload: a failing lookup raises filesystem_error instead of returning
    // a Failure.
    case 12: return fs::temp_directory_path();
    case 13: return folders.app_config;
    case 14:
    case 15: return folders.app_data;
    case 16: return folders.app_cache;
    case 17: return folders.app_log;
    case 21: return folders.home;
    default: return Failure{"unknown path"};
  }
}

std::string normalize_path(const std::string& path) {
  if (path.empty()) return ".";
  auto normal = fs::path(path).lexically_normal().string();
  // Drops a trailing slash except on the root: "a/b/../c/" becomes "a/c/" and then "a/c", while
  // "/" stays as it is.
  if (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal.empty() ? "." : normal;
}

std::string join_paths(const std::vector<std::string>& parts) {
  fs::path joined;
  // An absolute part replaces everything before it, so ["a", "/b", "c"] gives "/b/c".
  for (const auto& part : parts) joined /= part;
  return normalize_path(joined.string());
}

std::string resolve_paths(const std::vector<std::string>& parts) {
  fs::path joined = fs::current_path();
  for (const auto& part : parts) joined /= part;
  return normalize_path(joined.string());
}

Result<std::string> dirname_of(const std::string& path) {
  auto parent = fs::path(normalize_path(path)).parent_path();
  if (parent.empty()) return Failure{"path does not have a parent"};
  return parent.string();
}

Result<std::string> extname_of(const std::string& path) {
  auto extension = fs::path(normalize_path(path)).extension().string();
  if (extension.empty()) return Failure{"path does not have an extension"};
  // Removes the leading dot: "x.tar.gz" gives "gz". A dot-file such as ".bashrc" has no extension
  // and fails.
  return extension.substr(1);
}

Result<std::string> basename_of(const std::string& path, const std::optional<std::string>& ext) {
  auto name = fs::path(normalize_path(path)).filename().string();
  if (name.empty() || name == "." || name == "..") return Failure{"path does not have a basename"};
  // The suffix is cut as plain text and only when it is shorter than the name, so "a.txt" with
  // ".txt" gives "a", while "txt" with "txt" stays "txt".
  if (ext && !ext->empty() && name.size() > ext->size() && name.ends_with(*ext))
    name.resize(name.size() - ext->size());
  return name;
}

}  // namespace ondrask::host
