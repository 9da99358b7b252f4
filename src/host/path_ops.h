#pragma once
// The folder service's operations on path texts, and the well-known folders by number.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace ondrask::host {

struct KnownFolders {
  std::filesystem::path app_data;
  std::filesystem::path app_config;
  std::filesystem::path app_cache;
  std::filesystem::path app_log;
  std::filesystem::path resource;
  std::filesystem::path home;
};

// The folder of a directory number (14 = the application data folder).
Result<std::filesystem::path> resolve_directory(const KnownFolders& folders, int directory);

std::string normalize_path(const std::string& path);
std::string join_paths(const std::vector<std::string>& parts);
// Joins the parts onto the working directory and normalises the result.
std::string resolve_paths(const std::vector<std::string>& parts);
Result<std::string> dirname_of(const std::string& path);
Result<std::string> extname_of(const std::string& path);
Result<std::string> basename_of(const std::string& path, const std::optional<std::string>& ext);

}  // namespace ondrask::host
