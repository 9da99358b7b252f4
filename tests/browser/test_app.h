#pragma once
// What the browser tests share: an application handle over a temporary data folder that records
// the events it emits, a runtime to run command bodies on, a captured log, and the fake browser
// put first on PATH under the engines' launcher names.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "../support/free_port.h"
#include "../support/run_coroutine.h"
#include "../support/scoped_env.h"
#include "../support/temp_dir.h"
#include "../support/test_app.h"
#include "browser/launch.h"

namespace ondrask::testing {

// The sanitizer options for the programs the browser tests start (bridges, fake browsers): the
// inherited ones with the registration of globals left out. A sanitizer-built bridge spends about
// half of its start-up CPU on it, and the bridge must listen within five seconds of its start,
// on a busy machine too. The bridge's own suites keep the full checks.
std::string lighter_child_sanitizer_options();

// The browser suite's handle: the build's resource folder (with the bridge program), recorded
// events, a runtime of its own for command bodies, and the children's lighter sanitizer options.
class TestApp : public TestAppHandle {
 public:
  TestApp();
  // The exit watchers hold the handle: every instance is closed and its watcher joined before the
  // pools stop.
  ~TestApp() override;

  // Runs a command body on the runtime and waits for it.
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return run_on(runtime_.get_executor(), std::move(task));
  }

 private:
  ScopedEnv child_sanitizer_{"ASAN_OPTIONS", lighter_child_sanitizer_options()};
  boost::asio::thread_pool runtime_{4};
};

// Log lines written while it lives, as "level|message".
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<std::string> lines();
  bool contains(const std::string& line);

 private:
  class Sink;
  std::shared_ptr<Sink> sink_;
};

// A folder put first on PATH while it lives, holding the fake browser under every launcher name.
class FakeBrowserOnPath {
 public:
  FakeBrowserOnPath();
  const std::filesystem::path& bin() const { return bin_.path(); }

 private:
  TempDir bin_;
  ScopedEnv path_;
};

// The fake browser's record of one launch in `user_data_dir` (waits for it).
nlohmann::json wait_for_launch_record(const std::filesystem::path& user_data_dir,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(20));
// Starts an instance with the fake browser and waits until it serves. When the request has a
// debug port that another process took after free_port() (tests run in parallel), before the
// start or before the browser's bind, it starts again on a fresh port, updating the request.
Result<browser::RunningBrowserInfo> start_fake(TestApp& app, browser::LaunchRequest& request);

// Takes an instance out of the table and kills its processes without a DevTools close (its debug
// port may belong to someone else).
void discard_instance(const std::string& id);

// Why the fake browser of that profile ended ("Browser.close", "exit_after_ms"), or "" if it did
// not say (it was killed).
std::string exit_reason(const std::filesystem::path& user_data_dir);
// Writes the fake browser's behaviour for a profile before its launch.
void set_fake_behaviour(const std::filesystem::path& user_data_dir, const nlohmann::json& behaviour);

// Whether a process with that id runs (a zombie counts as not running).
bool process_running(pid_t pid);
// Waits until it no longer runs.
bool wait_process_gone(pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(20));
// Our children that still run (browsers and bridges not cleaned up).
std::vector<pid_t> running_children();

}  // namespace ondrask::testing
