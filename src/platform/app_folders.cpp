/*
 * Computes the per-user XDG data, config and cache folders, each ending in kAppIdentifier, and the
 * running executable's folder; paths are only worked out, never created or checked.
 */
#include "platform/app_folders.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace ondrask::platform {
namespace {

std::filesystem::path home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  // An unset or empty HOME falls back to the password database, then to "/".
  if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return "/";
}

// An XDG variable counts only when it holds an absolute path.
std::filesystem::path xdg_dir(const char* variable, const char* fallback_below_home) {
  // A relative value such as "cfg" is ignored and the folder below home is used instead.
  if (const char* value = std::getenv(variable); value && value[0] == '/') return value;
  return home_dir() / fallback_below_home;
}

}  // namespace

std::filesystem::path app_data_dir() { return xdg_dir("XDG_DATA_HOME", ".local/share") / kAppIdentifier; }

std::filesystem::path app_config_dir() { return xdg_dir("XDG_CONFIG_HOME", ".config") / kAppIdentifier; }

std::filesystem::path app_cache_dir() { return xdg_dir("XDG_CACHE_HOME", ".cache") / kAppIdentifier; }

std::filesystem::path executable_dir() {
  std::error_code error;
  // /proc/self/exe links to the running binary; when it cannot be read, the current directory
  // stands in.
  auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::current_path() : self.parent_path();
}

}  // namespace ondrask::platform
