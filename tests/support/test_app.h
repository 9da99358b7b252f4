#pragma once
// An application handle for tests. Each suite chooses what it has: the resource folder, the data
// folder (a fresh temporary one unless given), whether emitted events are kept, the size of the
// blocking pool, and whether settings stores open in the data folder.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "core/app_handle.h"
#include "store/settings_store.h"
#include "temp_dir.h"

namespace ondrask::testing {

struct Event {
  std::string name;
  nlohmann::json payload;
};

// Every option has a default, so that designated initializers may leave any out.
struct TestAppOptions {
  // <resource_dir>/tools/pclient is the bridge program.
  std::filesystem::path resource_dir = {};
  // None: "data" inside a fresh temporary folder that goes with the handle.
  std::optional<std::filesystem::path> data_dir = std::nullopt;
  // Keeps emitted events for events() and wait_for_event(); otherwise they go nowhere.
  bool record_events = false;
  std::size_t blocking_threads = 2;
  // Opens settings stores in the data folder; otherwise settings_store() fails, for a suite
  // whose code must not find any.
  bool settings_stores = true;
  // The native settings; by default the IP-information endpoints are on loopback, where nothing
  // answers, so that no test reaches a public service.
  NativeSettings native_settings = loopback_settings();

  static NativeSettings loopback_settings() {
    NativeSettings settings;
    settings.ip_info_url = "https://127.0.0.1:1/json";
    settings.ip_info_http_proxy_url = "https://127.0.0.1:1/";
    return settings;
  }
};

class TestAppHandle : public AppHandle {
 public:
  explicit TestAppHandle(TestAppOptions options)
      : resource_dir_(std::move(options.resource_dir)),
        data_dir_(options.data_dir ? std::move(*options.data_dir) : root_.emplace().path() / "data"),
        record_events_(options.record_events),
        settings_stores_(options.settings_stores),
        native_settings_(std::move(options.native_settings)),
        blocking_(options.blocking_threads) {}
  // Blocking work may still use the handle: it ends first.
  ~TestAppHandle() override { blocking_.join(); }

  std::filesystem::path resource_dir() const override { return resource_dir_; }
  std::filesystem::path app_data_dir() const override { return data_dir_; }
  boost::asio::any_io_executor blocking_executor() override { return blocking_.get_executor(); }
  std::stop_token stop_token() const override { return stop_.get_token(); }
  const NativeSettings& native_settings() const override { return native_settings_; }
  // What a quit does to the work in flight.
  void request_stop() { stop_.request_stop(); }

  void emit(std::string_view event, const nlohmann::json& payload) override {
    if (!record_events_) return;
    Event recorded{std::string(event), payload};
    std::function<void(const Event&)> hook;
    {
      std::lock_guard guard(mutex_);
      hook = hook_;
    }
    // Outside the lock: the hook may look at the handle.
    if (hook) hook(recorded);
    {
      std::lock_guard guard(mutex_);
      events_.push_back(std::move(recorded));
    }
    emitted_.notify_all();
  }

  Result<std::shared_ptr<store::SettingsStore>> settings_store(std::string_view name) override {
    if (!settings_stores_) return Failure{"no settings store in tests"};
    return stores_.open_named(data_dir_, name);
  }

  void set_resource_dir(std::filesystem::path dir) { resource_dir_ = std::move(dir); }

  // The temporary folder that holds the data folder; only for a handle that made it.
  const std::filesystem::path& root() const { return root_.value().path(); }

  // Runs inside emit, before the event is recorded (to look at the state at that moment).
  void on_emit(std::function<void(const Event&)> hook) {
    std::lock_guard guard(mutex_);
    hook_ = std::move(hook);
  }

  std::vector<Event> events() {
    std::lock_guard guard(mutex_);
    return events_;
  }

  // Waits until an event with that name and payload has been emitted `count` times.
  bool wait_for_event(const std::string& name, const nlohmann::json& payload, std::size_t count = 1,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock guard(mutex_);
    return emitted_.wait_for(guard, timeout, [&] {
      std::size_t seen = 0;
      for (const auto& event : events_)
        if (event.name == name && event.payload == payload) ++seen;
      return seen >= count;
    });
  }

 private:
  std::optional<TempDir> root_;  // first: data_dir_ may be made inside it
  std::filesystem::path resource_dir_;
  std::filesystem::path data_dir_;
  const bool record_events_;
  const bool settings_stores_;
  const NativeSettings native_settings_;
  std::stop_source stop_;
  boost::asio::thread_pool blocking_;
  store::StoreCollection stores_;
  std::mutex mutex_;
  std::condition_variable emitted_;
  std::vector<Event> events_;
  std::function<void(const Event&)> hook_;
};

}  // namespace ondrask::testing
