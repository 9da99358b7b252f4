#pragma once
// The instance's user-data folder <root>/browsers/<id>, the root being `browser_cache_path` of
// store.settings (defaulted to the application data folder), and the clean-up of its preferences.

#include <filesystem>
#include <string_view>

#include "core/app_handle.h"
#include "core/result.h"

namespace ondrask::browser {

inline constexpr std::string_view kSettingsStoreName = "store.settings";
inline constexpr std::string_view kBrowserCachePathKey = "browser_cache_path";

// Resolves and creates the folder (with its parents). An id that is not one plain folder name, or
// that holds a control character, is refused.
Result<std::filesystem::path> browser_data_dir(AppHandle& app, std::string_view id);

// Removes exit_type, sessions, alternate_error_pages and profile.exit_type from Default/Preferences
// and writes it back compact with sorted keys; a missing or unreadable file is left alone, and so,
// with a warning, is anything but a regular file of at most 32 MiB reached without a link.
void clean_preferences(const std::filesystem::path& user_data_dir);

}  // namespace ondrask::browser
