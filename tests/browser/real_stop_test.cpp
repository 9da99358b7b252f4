// Stops of Debian's chromium as "chrome": whose debug port a start may take, a double stop, and
// the quit with several browsers at once. Skipped where chromium is not installed.

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <thread>

#include "browser/launch.h"
#include "browser/running_browsers.h"
#include "platform/process_snapshot.h"
#include "test_app.h"

namespace ondrask::browser {
namespace {

using namespace ondrask::testing;

constexpr const char* kChromium = "/usr/lib/chromium/chromium";

class RealStop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access(kChromium, X_OK) != 0) GTEST_SKIP() << "chromium is not installed";
    // Chromium's helper processes that outlive it come to us, so none is left unreaped.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    // As root chromium needs --no-sandbox; this machine has no network to reach.
    auto launcher = bin_.path() / "google-chrome";
    std::ofstream(launcher) << "#!/bin/sh\nexec " << kChromium
                            << " --no-sandbox --headless --disable-gpu --disable-background-networking"
                               " --disable-component-update --disable-sync \"$@\"\n";
    ::chmod(launcher.c_str(), 0755);
    path_.emplace("PATH", path_with_first(bin_.path()));
    app_.emplace();
  }
  void TearDown() override {
    app_.reset();
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
  }

  // The port the instance's chromium chose for DevTools, once it has (0 if it never does).
  std::uint16_t chosen_port(const std::string& id) {
    auto file = app_->app_data_dir() / "browsers" / id / "DevToolsActivePort";
    for (int i = 0; i < 600; ++i) {
      std::ifstream in(file);
      unsigned port = 0;
      if (in >> port && port != 0) return static_cast<std::uint16_t>(port);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
  }
  // Whether the instance's own browser listens on `port` (waits for it to).
  static bool listens(const std::string& id, std::uint16_t port) {
    auto entry = RUNNING_BROWSERS().find(id);
    for (int i = 0; entry && i < 600; ++i) {
      auto held = platform::socket_inodes(*entry->browser);
      for (ino_t inode : platform::loopback_listeners(port))
        if (std::find(held.begin(), held.end(), inode) != held.end()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // Starts an instance on a fixed debug port and waits until chromium serves it there.
  void start_listening(const std::string& id) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      auto port = free_port();
      auto reply = app_->run(start_browser(*app_, {.id = id, .engine = "chrome", .browser_debug_port = port}));
      // Parallel tests may take the port before the start or before chromium binds it; then start
      // again elsewhere.
      if (!reply.ok() && reply.error() == debug_port_in_use(port)) continue;
      ASSERT_TRUE(reply.ok()) << reply.error();
      if (listens(id, port)) return;
      discard_instance(id);
      ASSERT_TRUE(wait_for_exit_watchers(std::chrono::seconds(30)));
    }
    FAIL() << "chromium did not listen on a fixed port";
  }
  void stop(const std::string& id) { app_->run(stop_browser(*app_, id)); }
  static long count_starting(const std::vector<std::string>& lines, const std::string& prefix) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); });
  }
  // Warnings other than a termination after the full wait a browser has to end once it acknowledged
  // the close. A real browser on a loaded machine may take longer than that to end; it is then
  // terminated as the bound says. (That a browser ending in time is never terminated is the fake
  // browser's exact test.)
  static long early_or_other_warnings(const std::vector<std::string>& lines) {
    auto after_full_wait = "warning|浏览器进程在" + std::to_string(kCloseWait.count()) + "秒内未退出";
    return count_starting(lines, "warning|") - count_starting(lines, after_full_wait);
  }

  TempDir bin_;
  std::optional<ScopedEnv> path_;
  std::optional<TestApp> app_;
};

TEST_F(RealStop, APortThatAnInstancesChromiumChoseIsRefusedToAnother) {
  ASSERT_TRUE(app_->run(start_browser(*app_, {.id = "chooser", .engine = "chrome", .browser_debug_port = 0})).ok());
  auto chosen = chosen_port("chooser");
  ASSERT_NE(chosen, 0);
  auto late = app_->run(start_browser(*app_, {.id = "late", .engine = "chrome", .browser_debug_port = chosen}));
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error(), debug_port_taken(chosen, "chooser"));
  stop("chooser");
  EXPECT_TRUE(wait_for_exit_watchers(std::chrono::seconds(30)));
}

TEST_F(RealStop, ADoubleStopClosesOnceAndWaitsForTheBrowsersOwnEnd) {
  LogCapture log;
  start_listening("twice");
  auto first = std::async(std::launch::async, [&] { stop("twice"); });
  auto second = std::async(std::launch::async, [&] { stop("twice"); });
  first.get();
  second.get();
  EXPECT_TRUE(app_->wait_for_event("browser-exit", "twice", 1, std::chrono::seconds(30)));
  auto lines = log.lines();
  EXPECT_EQ(count_starting(lines, "info|正在通知浏览器进程退出: "), 1) << ::testing::PrintToString(lines);
  EXPECT_EQ(count_starting(lines, "error|"), 0) << ::testing::PrintToString(lines);
  EXPECT_EQ(early_or_other_warnings(lines), 0) << ::testing::PrintToString(lines);
  EXPECT_TRUE(wait_for_exit_watchers(std::chrono::seconds(30)));
}

TEST_F(RealStop, TheQuitTerminatesNoBrowserThatAcknowledgedTheClose) {
  LogCapture log;
  constexpr int kCount = 4;
  for (int i = 0; i < kCount; ++i) start_listening("quit-" + std::to_string(i));
  app_->request_stop();
  close_all_browsers_blocking(*app_);
  EXPECT_EQ(RUNNING_BROWSERS().size(), 0u);
  for (int i = 0; i < kCount; ++i)
    EXPECT_TRUE(app_->wait_for_event("browser-exit", "quit-" + std::to_string(i), 1, std::chrono::seconds(30)));
  auto lines = log.lines();
  EXPECT_EQ(early_or_other_warnings(lines), 0) << ::testing::PrintToString(lines);
  EXPECT_TRUE(wait_for_exit_watchers(std::chrono::seconds(30)));
}

}  // namespace
}  // namespace ondrask::browser
