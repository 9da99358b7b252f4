#include "browser/user_data_dir.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <fstream>
#include <iostream>
#include <sstream>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/logging.h"
#include "core/strict_json.h"
#include "store/settings_store.h"

namespace ondrask::browser {
namespace {

// Replaces the file through a temporary beside it, so a crash never leaves half a profile file.
bool write_file_atomically(const std::filesystem::path& path, const std::string& text) {
  std::string temp = path.string() + ".XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return false;
  struct stat original {};
  if (::stat(path.c_str(), &original) == 0) ::fchmod(fd, original.st_mode & 07777);
  bool ok = true;
  const char* data = text.data();
  std::size_t left = text.size();
  while (ok && left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else {
      data += n;
      left -= static_cast<std::size_t>(n);
    }
  }
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

constexpr int kMaxPreferencesDepth = 128;

}  // namespace

Result<std::filesystem::path> browser_data_dir(AppHandle& app, std::string_view id) {
  // The id names one folder below the root; it must not reach anywhere else.
  if (id.empty() || id == "." || id == ".." || id.find('/') != std::string_view::npos ||
      id.find('\0') != std::string_view::npos)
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
  auto file = user_data_dir / "Default" / "Preferences";
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::status(file, ec))) return;

  nlohmann::json preferences;
  {
    std::ifstream in(file, std::ios::binary);
    if (!in) return;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return;
    // Writing the value back recurses once per level: a document nested deeper than any real
    // profile is treated as unreadable rather than risk the thread's stack.
    struct TooDeep {};
    auto limit_depth = [](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
      if ((event == nlohmann::json::parse_event_t::object_start ||
           event == nlohmann::json::parse_event_t::array_start) &&
          depth >= kMaxPreferencesDepth)
        throw TooDeep{};
      return true;
    };
    try {
      preferences = nlohmann::json::parse(text.str(), limit_depth);
    } catch (const nlohmann::json::exception&) {
      return;
    } catch (const TooDeep&) {
      return;
    }
  }
  if (preferences.is_object()) {
    preferences.erase("exit_type");
    preferences.erase("sessions");
    preferences.erase("alternate_error_pages");
    if (auto profile = preferences.find("profile"); profile != preferences.end() && profile->is_object())
      profile->erase("exit_type");
  }
  // nlohmann::json keeps object members in std::map order: ascending byte order of the keys.
  auto logger = log::logger(log::target::browser);
  if (write_file_atomically(file, json::dump_compact(preferences)))
    logger->info("Preferences清理完毕");
  else
    logger->info("Preferences清理失败");
}

}  // namespace ondrask::browser
