#pragma once
// A JSON key-value file shared by the page's store service and the native side (store.settings
// holds `browser_cache_path`). Thread-safe; a save replaces the file atomically and durably
// (temporary file synced, renamed, folder synced), so a crash never leaves a half-written store.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace ondrask::store {

class SettingsStore {
 public:
  using Json = nlohmann::json;

  // An empty store bound to `path`; nothing is read or written yet.
  explicit SettingsStore(std::filesystem::path path);

  // Reads the file: a missing file is an empty store; an unreadable file or one that is not a JSON
  // object is an error text. Temporaries left by a save that was killed are removed first.
  static Result<std::shared_ptr<SettingsStore>> load(const std::filesystem::path& path);

  const std::filesystem::path& path() const { return path_; }

  std::optional<Json> get(std::string_view key) const;
  void set(std::string_view key, Json value);
  bool has(std::string_view key) const;
  // True when the key was there.
  bool remove(std::string_view key);
  std::vector<std::string> keys() const;
  std::vector<Json> values() const;
  std::vector<std::pair<std::string, Json>> entries() const;
  std::size_t length() const;
  void clear();

  // Writes every entry to the file (creating its folder); the error text is the system's.
  Result<void> save() const;
  // Re-reads the file, replacing the entries held in memory.
  Result<void> reload();

 private:
  std::filesystem::path path_;
  mutable std::mutex mutex_;
  // One save at a time, so an older snapshot never overwrites a newer one.
  mutable std::mutex save_mutex_;
  std::map<std::string, Json, std::less<>> entries_;
};

// One shared store per file, so every user of a file sees the same entries.
class StoreCollection {
 public:
  // The store of `path`, loaded on first use. A store that failed to load is not kept, so the
  // next call tries again.
  Result<std::shared_ptr<SettingsStore>> open(const std::filesystem::path& path);
  // The store named `name` inside `folder`. The name must be a plain file name: no folder
  // separators, not "." or "..", not empty.
  Result<std::shared_ptr<SettingsStore>> open_named(const std::filesystem::path& folder, std::string_view name);

 private:
  std::mutex mutex_;
  std::map<std::filesystem::path, std::shared_ptr<SettingsStore>> stores_;
};

}  // namespace ondrask::store
