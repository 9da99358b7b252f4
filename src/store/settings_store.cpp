/*
 * Holds a JSON object's entries in a sorted map guarded by one mutex, read from a file and written
 * back to it. load builds a store and calls reload, which first deletes temporaries a killed save
 * left beside the file, then parses the file and swaps the new entries in. save copies the entries
 * into indented text under the map's mutex and hands it to replace_file, all while holding
 * save_mutex_, which reload also takes while deleting leftovers. StoreCollection hands out one
 * shared store per normalized path, loading each on first open.
 */
#include "store/settings_store.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "core/strict_json.h"

namespace ondrask::store {
namespace {

// The system's text for an errno value, used as the failure text of each system call below.
std::string system_error(int error) { return std::strerror(error); }

// Writes `text` to a temporary file beside `path`, flushes it to disk and renames it over `path`.
Result<void> replace_file(const std::filesystem::path& path, const std::string& text) {
  std::error_code ec;
  // A bare file name has no parent, so nothing is created and the temporary lands in the working
  // folder.
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return Failure{ec.message()};
  }
  // mkstemp replaces the six X's in place and creates the file exclusively; staying in the same
  // folder keeps the rename on one file system, where rename swaps the name atomically.
  std::string temp = path.string() + ".XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return Failure{system_error(errno)};
  ::fchmod(fd, 0600);
  const char* data = text.data();
  std::size_t left = text.size();
  // write may take fewer bytes than asked: the loop advances past what was written and retries a
  // call interrupted by a signal (EINTR) without moving.
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is saved first because close and unlink may change it.
      int error = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      return Failure{system_error(error)};
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash after it could leave the name on an
  // empty or partial file.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int error = errno;
    ::unlink(temp.c_str());
    return Failure{system_error(error)};
  }
  // On failure the temporary is deleted and the old file stays as it was.
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int error = errno;
    ::unlink(temp.c_str());
    return Failure{system_error(error)};
  }
  // The rename lives in the folder: until the folder is synced a crash may bring the old file back.
  auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  // From here the new file is already in place; a failure reports only that the rename may not yet
  // be durable.
  int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd < 0) return Failure{system_error(errno)};
  int synced = ::fsync(folder_fd);
  // Read before close, which may overwrite errno.
  int error = errno;
  ::close(folder_fd);
  if (synced != 0) return Failure{system_error(error)};
  return {};
}

// A save killed between creating its temporary and renaming it leaves "<name>.XXXXXX" behind.
bool is_save_leftover(const std::string& name, const std::string& store_name) {
  // For the store "settings.json" (13 characters) a leftover such as "settings.json.a1B2c3" is 20
  // long: the name, a dot at index 13, then six letters or digits.
  constexpr std::size_t kSuffix = 7;  // '.' and mkstemp's six letters or digits
  if (name.size() != store_name.size() + kSuffix || name.compare(0, store_name.size(), store_name) != 0 ||
      name[store_name.size()] != '.')
    return false;
  return std::all_of(name.end() - 6, name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

void remove_save_leftovers(const std::filesystem::path& path) {
  std::error_code ec;
  auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  auto store_name = path.filename().string();
  // An error opening or stepping through the folder ends the scan quietly; this cleanup never
  // fails a reload.
  std::filesystem::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code ignored;
    // Only regular files are removed, so a folder that happens to match the pattern is left alone.
    if (is_save_leftover(it->path().filename().string(), store_name) && it->is_regular_file(ignored))
      std::filesystem::remove(it->path(), ignored);
  }
}

// The file's top-level keys mapped to their values; a missing file yields an empty map rather than
// a failure.
Result<std::map<std::string, nlohmann::json, std::less<>>> read_entries(const std::filesystem::path& path) {
  std::map<std::string, nlohmann::json, std::less<>> entries;
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    if (errno == ENOENT) return entries;
    return Failure{path.string() + ": " + system_error(errno)};
  }
  std::ostringstream text;
  text << file.rdbuf();
  // bad() catches a read error partway through the file, which would otherwise parse as truncated
  // text.
  if (file.bad()) return Failure{path.string() + ": " + system_error(errno)};
  nlohmann::json document;
  try {
    // Bounded, so that no hand-edited file can make a later read of a value overflow the stack.
    document = json::parse_bounded(text.str());
  } catch (const json::ReadError& e) {
    return Failure{path.string() + ": " + e.what()};
  }
  // Arrays, strings and numbers are refused at the top level: the store needs key names.
  if (!document.is_object()) return Failure{path.string() + ": the store is not a JSON object"};
  for (auto& [key, value] : document.items()) entries.emplace(key, value);
  return entries;
}

}  // namespace

SettingsStore::SettingsStore(std::filesystem::path path) : path_(std::move(path)) {}

// The store is handed out only if its first reload succeeds; otherwise it is dropped.
Result<std::shared_ptr<SettingsStore>> SettingsStore::load(const std::filesystem::path& path) {
  auto store = std::make_shared<SettingsStore>(path);
  auto loaded = store->reload();
  if (!loaded) return Failure{loaded.error()};
  return store;
}

// New entries replace the held ones only after the whole file has parsed, so a failed reload
// leaves memory untouched.
Result<void> SettingsStore::reload() {
  {
    // Not while a save of this store has its temporary open.
    std::lock_guard saving(save_mutex_);
    remove_save_leftovers(path_);
  }
  auto entries = read_entries(path_);
  if (!entries) return Failure{entries.error()};
  // The file is read without mutex_, so get and set on other threads are not blocked by the disk
  // read.
  std::lock_guard guard(mutex_);
  entries_ = std::move(*entries);
  return {};
}

std::optional<nlohmann::json> SettingsStore::get(std::string_view key) const {
  std::lock_guard guard(mutex_);
  // std::less<> lets find take the string_view directly, without building a std::string.
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

// Changes stay in memory until save is called.
void SettingsStore::set(std::string_view key, Json value) {
  std::lock_guard guard(mutex_);
  entries_.insert_or_assign(std::string(key), std::move(value));
}

bool SettingsStore::has(std::string_view key) const {
  std::lock_guard guard(mutex_);
  return entries_.find(key) != entries_.end();
}

bool SettingsStore::remove(std::string_view key) {
  std::lock_guard guard(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return false;
  entries_.erase(it);
  return true;
}

std::vector<std::string> SettingsStore::keys() const {
  std::lock_guard guard(mutex_);
  std::vector<std::string> result;
  // Keys come out in the map's sorted order, not in file or insertion order.
  for (const auto& entry : entries_) result.push_back(entry.first);
  return result;
}

std::vector<nlohmann::json> SettingsStore::values() const {
  std::lock_guard guard(mutex_);
  std::vector<Json> result;
  for (const auto& entry : entries_) result.push_back(entry.second);
  return result;
}

std::vector<std::pair<std::string, nlohmann::json>> SettingsStore::entries() const {
  std::lock_guard guard(mutex_);
  return {entries_.begin(), entries_.end()};
}

std::size_t SettingsStore::length() const {
  std::lock_guard guard(mutex_);
  return entries_.size();
}

// Only memory is cleared; the file keeps its entries until the next save.
void SettingsStore::clear() {
  std::lock_guard guard(mutex_);
  entries_.clear();
}

// save_mutex_ is held across the whole write, so a second save waits and then writes its own,
// newer snapshot after this one.
Result<void> SettingsStore::save() const {
  std::lock_guard saving(save_mutex_);
  std::string text;
  {
    // mutex_ is held only while the text is built, so entries can change during the slow disk
    // write without reaching this save.
    std::lock_guard guard(mutex_);
    // Dumped with two-space indentation and with non-ASCII characters written as UTF-8 rather than
    // escaped.
    Json document = Json::object();
    for (const auto& [key, value] : entries_) document[key] = value;
    // A text that is not valid UTF-8 (a folder name from the environment, say) is written with
    // U+FFFD in its place instead of failing this and every later save.
    text = document.dump(2, ' ', false, Json::error_handler_t::replace);
  }
  return replace_file(path_, text);
}

// The collection's mutex is held through the load, so two threads opening the same new path load
// it once.
Result<std::shared_ptr<SettingsStore>> StoreCollection::open(const std::filesystem::path& path) {
  std::lock_guard guard(mutex_);
  // "dir/./a.json" and "dir/a.json" become one key, but symlinks are not followed and relative
  // paths stay relative, so "a.json" and its absolute form are two stores.
  auto key = path.lexically_normal();
  if (auto it = stores_.find(key); it != stores_.end()) return it->second;
  auto loaded = SettingsStore::load(key);
  if (!loaded) return Failure{loaded.error()};
  // Stores are kept for the life of the collection; nothing here removes them.
  stores_.emplace(key, *loaded);
  return *loaded;
}

Result<std::shared_ptr<SettingsStore>> StoreCollection::open_named(const std::filesystem::path& folder,
                                                                  std::string_view name) {
  // A NUL would cut the path short at the system calls, and a slash, "." or ".." would name
  // something other than a file directly inside `folder`.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return Failure{"无效的存储名称: " + std::string(name)};
  return open(folder / std::string(name));
}

}  // namespace ondrask::store
