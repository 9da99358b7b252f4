/*
 * Checks how find_browser turns an engine name into a program path, given a PATH string and a root
 * folder that prefixes the fixed install locations. The EngineLookup fixture makes two empty
 * temporary folders, installs files into them and passes them as LookupPlaces. Each test then
 * reads the returned path or error text and, through LogCapture, the log lines the lookup wrote.
 * Together they fix exact name matching, PATH launchers before fixed locations, the order among
 * fixed locations, and that existence of a path is enough.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "browser/chrome.h"
#include "test_app.h"

namespace ondrask::browser {
namespace {

using testing::LogCapture;
using testing::TempDir;

// The one log line the lookup is expected to write; every test below that looks up chrome with no
// PATH launcher sees it, whether a fixed location was found or not.
constexpr const char* kFallbackLine = "info|未找到 Chrome 浏览器，回退到默认路径";

class EngineLookup : public ::testing::Test {
 protected:
  // Creates a file (and its folders) under the lookup root or the PATH folder.
  std::filesystem::path install(const std::filesystem::path& base, const std::string& relative) {
    auto path = base / relative;
    std::filesystem::create_directories(path.parent_path());
    // The file gets no execute permission, yet the tests find it, so the lookup does not check
    // that bit.
    std::ofstream(path) << "#!/bin/sh\n";
    return path;
  }
  LookupPlaces places() const { return {path_dir.path().string(), root.path()}; }

  TempDir root;
  TempDir path_dir;
};

TEST_F(EngineLookup, OnlyTheExactEngineNamesAreSupported) {
  // Wrong case, a trailing space and the empty name are all refused, so matching is exact.
  for (const char* engine : {"Chrome", "chrome ", "", "firefox", "EDGE"}) {
    auto found = find_browser(engine, places());
    ASSERT_FALSE(found.ok()) << engine;
    EXPECT_EQ(found.error(), "不支持的浏览器类型") << engine;
  }
}

TEST_F(EngineLookup, NothingInstalledGivesEachEnginesText) {
  LogCapture log;
  EXPECT_EQ(find_browser("chrome", places()).error(), "未找到 Chrome 浏览器");
  EXPECT_EQ(find_browser("edge", places()).error(), "未找到 Edge 浏览器");
  EXPECT_EQ(find_browser("brave", places()).error(), "未找到 Brave 浏览器");
  // Only Chrome announces its fallback.
  EXPECT_EQ(log.lines(), std::vector<std::string>{kFallbackLine});
}

TEST_F(EngineLookup, ALauncherOnPathWinsOverTheFixedLocationsSilently) {
  install(root.path(), "opt/google/chrome/chrome");
  auto launcher = install(path_dir.path(), "google-chrome");
  auto edge = install(path_dir.path(), "microsoft-edge-stable");
  auto brave = install(path_dir.path(), "brave-browser");
  LogCapture log;
  EXPECT_EQ(*find_browser("chrome", places()), launcher.string());
  EXPECT_EQ(*find_browser("edge", places()), edge.string());
  EXPECT_EQ(*find_browser("brave", places()), brave.string());
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(EngineLookup, PathEntriesThatAreNotAbsoluteAreNeverSearched) {
  // A relative entry would resolve against the working folder.
  auto cwd = std::filesystem::current_path();
  // With the working folder at path_dir, the relative entries sub and . would reach
  // sub/microsoft-edge; the empty entry before the first separator is relative too.
  std::filesystem::current_path(path_dir.path());
  install(path_dir.path(), "sub/microsoft-edge");
  auto found = find_browser("edge", LookupPlaces{":sub:.", root.path()});
  std::filesystem::current_path(cwd);
  EXPECT_EQ(found.error(), "未找到 Edge 浏览器");
}

TEST_F(EngineLookup, FixedLocationsAreTriedInOrderWithChromiumLast) {
  struct Case {
    std::vector<std::string> installed;
    std::string engine;
    std::string expected;
  };
  // Each case removes the previously preferred location: the opt/google path first, then
  // usr/lib/chromium, then usr/bin/chromium.
  const std::vector<Case> cases{
      {{"usr/bin/chromium", "usr/lib/chromium/chromium", "opt/google/chrome/chrome"}, "chrome", "opt/google/chrome/chrome"},
      {{"usr/bin/chromium", "usr/lib/chromium/chromium"}, "chrome", "usr/lib/chromium/chromium"},
      {{"usr/bin/chromium"}, "chrome", "usr/bin/chromium"},
      {{"opt/microsoft/msedge/msedge"}, "edge", "opt/microsoft/msedge/msedge"},
      {{"opt/brave.com/brave/brave"}, "brave", "opt/brave.com/brave/brave"},
  };
  for (const auto& c : cases) {
    TempDir fresh;
    for (const auto& file : c.installed) install(fresh.path(), file);
    LogCapture log;
    auto found = find_browser(c.engine, LookupPlaces{path_dir.path().string(), fresh.path()});
    ASSERT_TRUE(found.ok()) << c.expected;
    EXPECT_EQ(*found, (fresh.path() / c.expected).string());
    EXPECT_EQ(log.contains(kFallbackLine), c.engine == "chrome") << c.expected;
  }
}

TEST_F(EngineLookup, ExistenceIsAllThatIsTested) {
  // A folder of the launcher's name counts; a dangling link does not.
  std::filesystem::create_directories(path_dir.path() / "brave-browser");
  // The link points at a path that is never created and is not found, so the existence check
  // follows links.
  std::filesystem::create_symlink(path_dir.path() / "missing", path_dir.path() / "microsoft-edge");
  EXPECT_EQ(*find_browser("brave", places()), (path_dir.path() / "brave-browser").string());
  EXPECT_EQ(find_browser("edge", places()).error(), "未找到 Edge 浏览器");
}

}  // namespace
}  // namespace ondrask::browser
