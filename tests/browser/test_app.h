#pragma once
// What the browser tests share: an application handle over a temporary data folder that records
// the events it emits, a runtime to run command bodies on, a captured log, and the fake browser
// put first on PATH under the engines' launcher names.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/detached.hpp>
#include <nlohmann/json.hpp>
#include <spdlog/sinks/base_sink.h>

#include "browser/launch.h"
#include "core/app_handle.h"
#include "store/settings_store.h"

namespace ondrask::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct Event {
  std::string name;
  nlohmann::json payload;
};

class TestApp : public AppHandle {
 public:
  TestApp();
  ~TestApp() override;

  std::filesystem::path resource_dir() const override { return resource_dir_; }
  std::filesystem::path app_data_dir() const override { return data_dir_; }
  void emit(std::string_view event, const nlohmann::json& payload) override;
  boost::asio::any_io_executor blocking_executor() override { return blocking_.get_executor(); }
  Result<std::shared_ptr<store::SettingsStore>> settings_store(std::string_view name) override;

  void set_resource_dir(std::filesystem::path dir) { resource_dir_ = std::move(dir); }
  void set_data_dir(std::filesystem::path dir) { data_dir_ = std::move(dir); }
  // Runs inside emit, before the event is recorded (to look at the table at that moment).
  void on_emit(std::function<void(const Event&)> hook);

  std::vector<Event> events();
  // Waits until an event with that name and payload has been emitted `count` times.
  bool wait_for_event(const std::string& name, const nlohmann::json& payload, std::size_t count = 1,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20));

  // Runs a command body on the runtime and waits for it.
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    std::promise<T> promise;
    auto future = promise.get_future();
    boost::asio::co_spawn(
        runtime_,
        [&promise, task = std::move(task)]() mutable -> boost::asio::awaitable<void> {
          try {
            if constexpr (std::is_void_v<T>) {
              co_await std::move(task);
              promise.set_value();
            } else {
              promise.set_value(co_await std::move(task));
            }
          } catch (...) {
            promise.set_exception(std::current_exception());
          }
        },
        boost::asio::detached);
    return future.get();
  }
  boost::asio::thread_pool& runtime() { return runtime_; }

  const std::filesystem::path& root() const { return temp_.path(); }

 private:
  TempDir temp_;
  std::filesystem::path data_dir_;
  std::filesystem::path resource_dir_;
  boost::asio::thread_pool runtime_{4};
  boost::asio::thread_pool blocking_{4};
  store::StoreCollection stores_;
  std::mutex mutex_;
  std::condition_variable emitted_;
  std::vector<Event> events_;
  std::function<void(const Event&)> hook_;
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
  ~FakeBrowserOnPath();
  const std::filesystem::path& bin() const { return bin_.path(); }

 private:
  TempDir bin_;
  std::string saved_path_;
};

// The fake browser's record of one launch in `user_data_dir` (waits for it).
nlohmann::json wait_for_launch_record(const std::filesystem::path& user_data_dir,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(20));
// Starts an instance with the fake browser and waits until it serves. When the request has a
// debug port that another process took between free_port() and the browser's bind (tests run in
// parallel), it starts again on a fresh port, updating the request.
Result<browser::RunningBrowserInfo> start_fake(TestApp& app, browser::LaunchRequest& request);

// Takes an instance out of the table and kills its processes without a DevTools close (its debug
// port may belong to someone else).
void discard_instance(const std::string& id);

// Why the fake browser of that profile ended ("Browser.close", "exit_after_ms"), or "" if it did
// not say (it was killed).
std::string exit_reason(const std::filesystem::path& user_data_dir);
// Writes the fake browser's behaviour for a profile before its launch.
void set_fake_behaviour(const std::filesystem::path& user_data_dir, const nlohmann::json& behaviour);

// A TCP port on 127.0.0.1 that was free a moment ago.
std::uint16_t free_port();

// Whether a process with that id runs (a zombie counts as not running).
bool process_running(pid_t pid);
// Waits until it no longer runs.
bool wait_process_gone(pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(20));
// Our children that still run (browsers and bridges not cleaned up).
std::vector<pid_t> running_children();

}  // namespace ondrask::testing
