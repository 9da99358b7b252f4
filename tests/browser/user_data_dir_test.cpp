/*
 * Tests browser_data_dir and clean_preferences. browser_data_dir turns an instance id into a
 * profile folder under the root named by browser_cache_path in store.settings, and it writes the
 * default root back when the value is absent or a number. clean_preferences rewrites a profile's
 * Default/Preferences without certain members. The tests plant files with write_file and read
 * results back with read_file. They check log lines through LogCapture and standard output through
 * StdoutCapture. cleans_in_time runs a clean-up on another thread with a 30-second bound, so a
 * blocking open cannot hang the suite.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <sstream>

#include "browser/user_data_dir.h"
#include "test_app.h"

namespace ondrask::browser {
namespace {

using testing::LogCapture;
using testing::TestApp;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Creates the parent folders first, so files can be planted in profiles that do not exist yet.
void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Standard output captured while it lives.
class StdoutCapture {
 public:
  // captured_ is declared before saved_, so its buffer exists when cout is pointed at it; the
  // destructor points cout back before captured_ is destroyed.
  StdoutCapture() : saved_(std::cout.rdbuf(captured_.rdbuf())) {}
  ~StdoutCapture() { std::cout.rdbuf(saved_); }
  std::string text() const { return captured_.str(); }

 private:
  std::ostringstream captured_;
  std::streambuf* saved_;
};

// With no store.settings, the root is the app data folder, and that path is written back as a
// string.
TEST(BrowserDataDir, WithoutASettingTheDataFolderIsTheRootAndIsStored) {
  TestApp app;
  auto folder = browser_data_dir(app, "id-1");
  ASSERT_TRUE(folder.ok()) << folder.error();
  EXPECT_EQ(*folder, app.app_data_dir() / "browsers" / "id-1");
  EXPECT_TRUE(std::filesystem::is_directory(*folder));
  auto stored = nlohmann::json::parse(read_file(app.app_data_dir() / "store.settings"));
  EXPECT_EQ(stored["browser_cache_path"], app.app_data_dir().string());
}

TEST(BrowserDataDir, AStringSettingIsTheRootAndANumberIsReplaced) {
  TestApp app;
  // The space in the folder name checks that a string root is used exactly as given.
  auto chosen = app.root() / "chosen root";
  write_file(app.app_data_dir() / "store.settings", nlohmann::json{{"browser_cache_path", chosen.string()}}.dump());
  EXPECT_EQ(*browser_data_dir(app, "a"), chosen / "browsers" / "a");

  TestApp other;
  // A number is not a usable root: the default takes its place in the stored file.
  write_file(other.app_data_dir() / "store.settings", R"({"browser_cache_path":5,"theme":"dark"})");
  EXPECT_EQ(*browser_data_dir(other, "b"), other.app_data_dir() / "browsers" / "b");
  auto stored = nlohmann::json::parse(read_file(other.app_data_dir() / "store.settings"));
  EXPECT_EQ(stored["browser_cache_path"], other.app_data_dir().string());
  EXPECT_EQ(stored["theme"], "dark");  // the page's other settings are kept
}

TEST(BrowserDataDir, AnUnloadableStoreIsReportedOnStandardOutputAndLeftAlone) {
  TestApp app;
  write_file(app.app_data_dir() / "store.settings", "{broken");
  StdoutCapture out;
  auto folder = browser_data_dir(app, "c");
  ASSERT_TRUE(folder.ok());
  EXPECT_EQ(*folder, app.app_data_dir() / "browsers" / "c");
  // rfind(prefix, 0) == 0 is a starts-with test, so the message must begin the captured output.
  EXPECT_EQ(out.text().rfind("无法加载存储: ", 0), 0u) << out.text();
  EXPECT_EQ(read_file(app.app_data_dir() / "store.settings"), "{broken");
}

TEST(BrowserDataDir, AFolderThatCannotBeCreatedIsAnErrorText) {
  TestApp app;
  // A regular file as the root makes the profile folder impossible to create.
  write_file(app.root() / "file", "x");
  write_file(app.app_data_dir() / "store.settings",
             nlohmann::json{{"browser_cache_path", (app.root() / "file").string()}}.dump());
  auto folder = browser_data_dir(app, "d");
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().rfind("创建用户数据目录失败: ", 0), 0u) << folder.error();
}

TEST(BrowserDataDir, AnIdThatIsNotOneFolderNameIsRefused) {
  TestApp app;
  // The refused ids are: empty, the dot names, anything with a separator, an embedded NUL (the
  // three-byte constructor keeps it), control characters, DEL, and U+0085 written in UTF-8. Each
  // error text echoes the id.
  for (const std::string& id : std::vector<std::string>{"", ".", "..", "../outside", "a/b", std::string("a\0b", 3),
                                                       "a\nb", "a\rb", "tab\tid", "\x1b[31mred", "del\x7f",
                                                       "next\xc2\x85line"}) {
    auto folder = browser_data_dir(app, id);
    ASSERT_FALSE(folder.ok()) << id;
    EXPECT_EQ(folder.error(), "无效的浏览器实例ID: " + id);
  }
  // Seen from browsers, "../outside" would lead to app_data_dir()/outside, which must not have
  // been created.
  EXPECT_FALSE(std::filesystem::exists(app.app_data_dir() / "outside"));
}

TEST(CleanPreferences, RemovesTheFourMembersAndWritesCompactSortedJson) {
  struct Case {
    std::string before;
    std::string after;
  };
  // The removed members are exit_type, profile.exit_type, sessions and alternate_error_pages. Keys
  // come out sorted and without spaces, a profile that is not an object is left as it is,
  // non-ASCII text stays, and 100 levels of nesting are still accepted.
  const std::vector<Case> cases{
      {R"({"exit_type":"Crashed","profile":{"exit_type":"Crashed","name":"P"},"b":1,"a":2})",
       R"({"a":2,"b":1,"profile":{"name":"P"}})"},
      {R"({"sessions":{"x":1},"alternate_error_pages":{"enabled":true},"z":"中文"})", R"({"z":"中文"})"},
      {R"({"profile":"not an object","exit_type":1})", R"({"profile":"not an object"})"},
      {"[1, 2,  3]", "[1,2,3]"},
      {"{ \"nothing\" : [ ] }", R"({"nothing":[]})"},
      {std::string(100, '[') + std::string(100, ']'), std::string(100, '[') + std::string(100, ']')},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    write_file(dir.path() / "Default" / "Preferences", c.before);
    LogCapture log;
    clean_preferences(dir.path());
    EXPECT_EQ(read_file(dir.path() / "Default" / "Preferences"), c.after) << c.before;
    // Each successful clean-up logs exactly one info line.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"info|Preferences清理完毕"}) << c.before;
  }
}

TEST(CleanPreferences, AMissingOrUnreadableFileIsLeftAloneWithoutALine) {
  testing::TempDir dir;
  LogCapture log;
  clean_preferences(dir.path());  // no Default/Preferences at all
  // Nesting this deep, text that does not parse, and invalid UTF-8 bytes are all kept unchanged,
  // and no call logs anything.
  const std::string too_deep = std::string(200000, '[') + std::string(200000, ']');
  for (const std::string& text : {std::string("not json {"), std::string("{\"a\":\"\xff\xfe\"}"), too_deep}) {
    write_file(dir.path() / "Default" / "Preferences", text);
    clean_preferences(dir.path());
    EXPECT_EQ(read_file(dir.path() / "Default" / "Preferences"), text) << text.substr(0, 20);
  }
  EXPECT_TRUE(log.lines().empty());
}

TEST(CleanPreferences, AFailedWriteIsLoggedAndTheFileKept) {
  testing::TempDir dir;
  auto file = dir.path() / "Default" / "Preferences";
  const std::string original = R"({"exit_type":"Crashed","keep":"a longer value"})";
  write_file(file, original);
  LogCapture log;
  // Root ignores permissions; a file-size limit makes the write itself fail.
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  // SIGXFSZ would end the process once a write passes the limit; while the signal is ignored, the
  // write just fails.
  auto previous = ::signal(SIGXFSZ, SIG_IGN);
  // Four bytes is less than the cleaned JSON, so the rewrite cannot complete.
  rlimit tiny{4, saved.rlim_max};
  ::setrlimit(RLIMIT_FSIZE, &tiny);
  clean_preferences(dir.path());
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previous);
  EXPECT_EQ(read_file(file), original);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"info|Preferences清理失败"});
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1);  // no temporary left
}

// Runs clean_preferences with a bound: a start that blocks on its profile would hold a task thread.
// `unblock` frees a clean-up that got stuck, so the test ends either way.
bool cleans_in_time(const std::filesystem::path& profile, const std::function<void()>& unblock) {
  // The lambda holds profile by reference; every path waits for the thread before returning, so
  // the reference stays valid.
  auto done = std::async(std::launch::async, [&] { clean_preferences(profile); });
  if (done.wait_for(std::chrono::seconds(30)) == std::future_status::ready) return true;
  unblock();
  done.wait();
  return false;
}

TEST(CleanPreferences, AnythingButAPlainFileInsideTheProfileIsLeftAloneWithAWarning) {
  const std::string prefs = R"({"exit_type":"Crashed","keep":1})";
  struct Case {
    std::string name;
    // Puts the hostile entry in place; returns what must stay untouched.
    std::function<std::filesystem::path(const std::filesystem::path& profile, const std::filesystem::path& outside)>
        plant;
  };
  const std::vector<Case> cases{
      {"a FIFO",
       [](const auto& profile, const auto&) {
         std::filesystem::create_directories(profile / "Default");
         // Opening a FIFO for reading blocks until a writer appears, which is what cleans_in_time
         // bounds.
         EXPECT_EQ(::mkfifo((profile / "Default" / "Preferences").c_str(), 0600), 0);
         return profile / "Default" / "Preferences";
       }},
      {"a link to another profile's file",
       [&](const auto& profile, const auto& outside) {
         write_file(outside / "Preferences", prefs);
         std::filesystem::create_directories(profile / "Default");
         std::filesystem::create_symlink(outside / "Preferences", profile / "Default" / "Preferences");
         return profile / "Default" / "Preferences";
       }},
      {"Default linked to another profile's folder",
       [&](const auto& profile, const auto& outside) {
         write_file(outside / "Preferences", prefs);
         std::filesystem::create_directories(profile);
         std::filesystem::create_directory_symlink(outside, profile / "Default");
         // Here the guarded path is the target outside the profile, because only the link lives in
         // the profile.
         return outside / "Preferences";
       }},
      {"a file past 32 MiB",
       [&](const auto& profile, const auto&) {
         // Still JSON: the value, then blanks.
         write_file(profile / "Default" / "Preferences", prefs + std::string(32 * 1024 * 1024, ' '));
         return profile / "Default" / "Preferences";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir profile, outside;
    auto guarded = c.plant(profile.path(), outside.path());
    // symlink_status does not follow links, so a link replaced by a file shows up as a change of
    // type.
    auto before = std::filesystem::symlink_status(guarded);
    // Only regular files are read; reading the FIFO here would block.
    auto contents = std::filesystem::is_regular_file(before) ? read_file(guarded) : "";
    LogCapture log;
    EXPECT_TRUE(cleans_in_time(profile.path(), [&] {
      // A writer lets a reader stuck in opening the FIFO go on.
      int fd = ::open(guarded.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }));
    auto after = std::filesystem::symlink_status(guarded);
    EXPECT_EQ(after.type(), before.type());
    if (std::filesystem::is_regular_file(after)) EXPECT_TRUE(read_file(guarded) == contents);
    auto lines = log.lines();
    // Each refusal logs exactly one line, a warning with the fixed prefix.
    EXPECT_EQ(lines.size(), 1u);
    if (!lines.empty()) EXPECT_EQ(lines[0].rfind("warning|Preferences未清理(", 0), 0u) << lines[0];
  }
}

}  // namespace
}  // namespace ondrask::browser
