#pragma once
// The application's per-user folders (XDG base directories), named by its identifier.

#include <filesystem>
#include <string_view>

#include "core/app_identity.h"

namespace ondrask::platform {

inline constexpr std::string_view kAppIdentifier = kAppIdentity.identifier;

// $XDG_DATA_HOME/com.ondrask.app, else ~/.local/share/com.ondrask.app. Not created here.
std::filesystem::path app_data_dir();
// $XDG_CONFIG_HOME/com.ondrask.app, else ~/.config/com.ondrask.app. Not created here.
std::filesystem::path app_config_dir();
// $XDG_CACHE_HOME/com.ondrask.app, else ~/.cache/com.ondrask.app. Not created here.
std::filesystem::path app_cache_dir();
// The folder holding the running executable.
std::filesystem::path executable_dir();

}  // namespace ondrask::platform
