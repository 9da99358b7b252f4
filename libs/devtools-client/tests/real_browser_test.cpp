// Stops a real Chromium over its DevTools endpoint, the way a running instance is stopped.

#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "devtools/cdp_client.h"

extern char** environ;

namespace devtools {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* chromium_path = "/usr/bin/chromium";

// A temporary profile folder, removed with everything in it.
struct TempFolder {
  fs::path path;
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "cdp-chromium-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

// The browser in its own process group. Its helpers that outlive it come to this process
// (a child subreaper), so that every one of them is killed and reaped at the end.
class Browser {
 public:
  explicit Browser(const fs::path& profile) {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    std::vector<std::string> args = {chromium_path,
                                     "--headless",
                                     "--no-sandbox",
                                     "--disable-gpu",
                                     "--no-first-run",
                                     "--no-default-browser-check",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--remote-debugging-address=127.0.0.1",
                                     "--remote-debugging-port=0",  // the browser picks a free port
                                     "--user-data-dir=" + profile.string(),
                                     "about:blank"};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    int error = posix_spawn(&pid_, chromium_path, nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) pid_ = -1;
  }

  ~Browser() {
    if (pid_ > 0 && !exited_) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (pid_ > 0) kill(-pid_, SIGKILL);
    // Reap the leftover helpers, bounded: they were just killed.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      pid_t reaped = waitpid(-1, nullptr, WNOHANG);
      if (reaped < 0) break;  // no children left
      if (reaped == 0) std::this_thread::sleep_for(20ms);
    }
  }

  bool started() const { return pid_ > 0; }

  // Whether the browser process ended within the bound; it is reaped when it did.
  bool wait_for_exit(std::chrono::milliseconds bound) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) return exited_ = true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  bool running() {
    return !exited_ && waitpid(pid_, nullptr, WNOHANG) == 0;
  }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
};

// The port the browser chose, from the file it writes into its profile once it listens.
std::uint16_t wait_for_debug_port(const fs::path& profile, Browser& browser,
                                  std::chrono::milliseconds bound) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline && browser.running()) {
    std::ifstream file(profile / "DevToolsActivePort");
    unsigned port = 0;
    if (file >> port && port > 0 && port <= 65535) return static_cast<std::uint16_t>(port);
    std::this_thread::sleep_for(50ms);
  }
  return 0;
}

TEST(RealBrowser, BrowserCloseRepliesAndTheBrowserEnds) {
  if (access(chromium_path, X_OK) != 0)
    GTEST_SKIP() << "chromium is not installed at " << chromium_path
                 << " (apt-get install chromium); the real-browser stop is untested";

  TempFolder profile;
  Browser browser(profile.path);
  ASSERT_TRUE(browser.started()) << "could not start " << chromium_path;
  std::uint16_t port = wait_for_debug_port(profile.path, browser, 60s);
  ASSERT_NE(port, 0) << "chromium did not open its DevTools endpoint";

  {
    CdpLimits limits;
    limits.reply_timeout = 60s;
    auto client = CdpClient::connect("127.0.0.1", port, limits);
    ASSERT_TRUE(client) << to_string(client.error());
    auto reply = client->call("Browser.close", {});
    ASSERT_TRUE(reply) << reply.error().to_string();
    EXPECT_EQ((*reply)["id"], 1);
    EXPECT_TRUE(reply->contains("result"));
  }
  EXPECT_TRUE(browser.wait_for_exit(60s)) << "chromium still runs after Browser.close";
}

}  // namespace
}  // namespace devtools
