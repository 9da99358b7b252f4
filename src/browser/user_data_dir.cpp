#include "browser/user_data_dir.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <iostream>
#include <optional>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "browser/preferences_rewrite.h"
#include "core/logging.h"
#include "platform/descriptor.h"
#include "store/settings_store.h"

namespace ondrask::browser {
namespace {

// A larger preferences file is no browser's: it is left as it is rather than read whole.
constexpr std::size_t kMaxPreferencesSize = 32 * 1024 * 1024;

using platform::Descriptor;

int open_in(int folder, const char* name, int flags, mode_t mode = 0) {
  int fd;
  do fd = ::openat(folder, name, flags | O_CLOEXEC | O_NOCTTY, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// The file's bytes, at most `limit` + 1 of them; nullopt when a read fails. `expected` (at most
// `limit`) is reserved at once, so that a large file is not copied on its way in.
std::optional<std::string> read_at_most(int fd, std::size_t limit, std::size_t expected) {
  std::string text;
  text.reserve(std::min(expected, limit) + 1);
  char buffer[65536];
  while (text.size() <= limit) {
    ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, limit + 1 - text.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// Gives the pages of freed heap memory back to the system when it goes: a large file's buffers
// stay with the process otherwise, in the arena of whichever thread ran the start, until that
// arena happens to need them again. Made before the buffers, so it runs after they are freed.
struct HeapReturn {
  HeapReturn() = default;
  HeapReturn(const HeapReturn&) = delete;
  HeapReturn& operator=(const HeapReturn&) = delete;
  ~HeapReturn() { ::malloc_trim(0); }
};

bool write_all(int fd, const std::string& text) {
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

// Replaces `name` in `folder` through a temporary beside it, so a crash never leaves half a
// profile file. Everything happens relative to the folder's descriptor: a link put in place of a
// folder on the way meanwhile changes nothing.
bool replace_file_in(int folder, const std::string& name, const std::string& text, mode_t mode) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device entropy;
  std::string temp;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temp = name + ".";
    for (int i = 0; i < 6; ++i) temp += kAlphabet[entropy() % (sizeof kAlphabet - 1)];
    fd = open_in(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  ::fchmod(fd, mode & 07777);
  bool ok = write_all(fd, text);
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::renameat(folder, temp.c_str(), folder, name.c_str()) == 0;
  if (!ok) ::unlinkat(folder, temp.c_str(), 0);
  return ok;
}

}  // namespace

Result<std::filesystem::path> browser_data_dir(AppHandle& app, std::string_view id) {
  // The id names one folder below the root; it must not reach anywhere else, nor hold a control
  // character (it ends up in paths, logs and the browser's command line).
  if (id.empty() || id == "." || id == ".." || id.find('/') != std::string_view::npos ||
      log::escape_controls(id) != id)
    return Failure{"无效的浏览器实例ID: " + std::string(id)};
  std::optional<std::filesystem::path> root;
  auto store = app.settings_store(kSettingsStoreName);
  if (!store) {
    std::cout << "无法加载存储: " << store.error() << std::endl;
  } else if (auto value = (*store)->get(kBrowserCachePathKey); value && value->is_string()) {
    root = value->get<std::string>();
  }
  if (!root) {
    root = app.app_data_dir();
    if (root->empty()) return Failure{"无法获取应用数据目录: 没有用户数据目录"};
    if (auto again = app.settings_store(kSettingsStoreName)) {
      (*again)->set(kBrowserCachePathKey, root->string());
      (void)(*again)->save();
    }
  }
  auto folder = *root / "browsers" / std::string(id);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return Failure{"创建用户数据目录失败: " + ec.message()};
  return folder;
}

void clean_preferences(const std::filesystem::path& user_data_dir) {
  auto logger = log::logger(log::target::browser);
  // Only a regular file of a sane size, inside the profile and not reached through a link, is the
  // browser's own: anything else (a FIFO, a device, a link to another profile) is left alone.
  auto refuse = [&](std::string_view why) {
    logger->warn("Preferences未清理({}): {}", why, (user_data_dir / "Default" / "Preferences").string());
  };
  Descriptor profile_folder(open_in(AT_FDCWD, user_data_dir.c_str(), O_RDONLY | O_DIRECTORY));
  if (!profile_folder) return;
  Descriptor folder(open_in(profile_folder.get(), "Default", O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
  if (!folder) {
    if (errno == ELOOP || errno == ENOTDIR) refuse("Default不是目录");
    return;
  }
  // Non-blocking, so that opening a FIFO does not wait for a writer.
  Descriptor file(open_in(folder.get(), "Preferences", O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
  if (!file) {
    if (errno == ELOOP) refuse("是链接");
    return;
  }
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return;
  if (!S_ISREG(status.st_mode)) return refuse("不是普通文件");
  if (static_cast<std::uint64_t>(status.st_size) > kMaxPreferencesSize) return refuse("超过32 MiB");
  HeapReturn heap_return;
  auto text = read_at_most(file.get(), kMaxPreferencesSize, static_cast<std::size_t>(status.st_size));
  if (!text) return;
  if (text->size() > kMaxPreferencesSize) return refuse("超过32 MiB");  // it grew while read

  auto rewritten = rewrite_preferences(*text);
  text.reset();
  if (!rewritten) return;
  bool replaced = replace_file_in(folder.get(), "Preferences", *rewritten, status.st_mode);
  rewritten.reset();
  logger->info(replaced ? "Preferences清理完毕" : "Preferences清理失败");
}

}  // namespace ondrask::browser
