#include "browser/running_browsers.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/logging.h"
#include "platform/process_snapshot.h"

namespace ondrask::browser {
namespace {

namespace asio = boost::asio;

// How long a forced termination waits for the process to be gone, as taskkill waits for its end.
constexpr std::chrono::seconds kTerminationWait{5};

// Watchers are detached threads; this count lets the quit and the tests wait until they are done.
struct WatcherCount {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t active = 0;
};
WatcherCount& watcher_count() {
  static WatcherCount count;
  return count;
}

void terminate_browser(platform::Process& browser) {
  browser.kill();
  // The exit watcher reaps it; here we only wait until it is gone.
  platform::wait_exited(browser, kTerminationWait);
}

void terminate_bridge(platform::Process& bridge) {
  bridge.kill();
  bridge.wait();
}

asio::awaitable<Result<void>> close_on_blocking_pool(AppHandle& app, std::uint16_t debug_port) {
  try {
    co_return co_await asio::co_spawn(
        app.blocking_executor(),
        [debug_port]() -> asio::awaitable<Result<void>> { co_return send_browser_close(debug_port); },
        asio::use_awaitable);
  } catch (const std::exception& e) {
    co_return Failure{std::string("CDP任务执行失败: ") + e.what()};
  } catch (...) {
    co_return Failure{"CDP任务执行失败: unknown failure"};
  }
}

// Holds a shard's read lock across suspensions; releasing works from any thread.
class SharedShardGuard {
 public:
  explicit SharedShardGuard(ShardLock& lock) : lock_(lock) { lock_.lock_shared(); }
  ~SharedShardGuard() { lock_.unlock_shared(); }
  SharedShardGuard(const SharedShardGuard&) = delete;
  SharedShardGuard& operator=(const SharedShardGuard&) = delete;

 private:
  ShardLock& lock_;
};

asio::awaitable<void> close_browser_blocking(AppHandle& app, RunningBrowser browser) {
  co_await close_browser_instance(app, std::move(browser));
}

}  // namespace

RunningTable<RunningBrowser>& RUNNING_BROWSERS() {
  static RunningTable<RunningBrowser> table;
  return table;
}

std::vector<RunningBrowserInfo> get_running_browser_list() {
  std::vector<RunningBrowserInfo> list;
  RUNNING_BROWSERS().for_each(
      [&](const std::string& id, const RunningBrowser& entry) { list.push_back({entry.debug_port, id}); });
  return list;
}

asio::awaitable<void> stop_browser(AppHandle& app, std::string id) {
  auto entry = RUNNING_BROWSERS().remove(id);
  if (!entry) {
    log::logger(log::target::browser)->warn("未找到ID为{}的浏览器实例", id);
    co_return;
  }
  co_await close_browser_instance(app, std::move(*entry));
}

asio::awaitable<void> close_browser_instance(AppHandle& app, RunningBrowser browser) {
  auto logger = log::logger(log::target::browser);
  auto browser_pid = static_cast<pid_t>(browser.pid());
  auto proxy_pid = browser.proxy ? browser.proxy->pid() : pid_t{-1};
  for (pid_t pid : platform::process_snapshot()) {
    // A listed id is ours only while our pidfd says the process has not ended; otherwise the id
    // may already belong to an unrelated process.
    if (pid == browser_pid && !platform::has_exited(*browser.browser)) {
      logger->info("正在通知浏览器进程退出: {}", pid);
      auto closed = co_await close_on_blocking_pool(app, browser.debug_port);
      if (!closed) {
        logger->error("CDP关闭浏览器失败,强杀进程: {} Reason: {}", pid, closed.error());
        terminate_browser(*browser.browser);
      }
    }
    if (pid == proxy_pid && !platform::has_exited(*browser.proxy)) terminate_bridge(*browser.proxy);
  }
  // A bridge that ended by itself is still a zombie child of ours: collect it.
  if (browser.proxy) terminate_bridge(*browser.proxy);
}

asio::awaitable<void> close_all_browsers(AppHandle& app) {
  auto& table = RUNNING_BROWSERS();
  for (std::size_t shard = 0; shard < table.shard_count(); ++shard) {
    SharedShardGuard guard(table.shard_lock(shard));
    std::vector<RunningBrowser> entries;
    for (const auto& [id, entry] : table.shard_entries(shard)) entries.push_back(entry);
    for (auto& entry : entries) co_await close_browser_instance(app, std::move(entry));
  }
  table.clear();
}

void close_all_browsers_blocking(AppHandle& app) {
  asio::io_context context(1);
  std::exception_ptr failure;
  asio::co_spawn(context, close_all_browsers(app), [&](std::exception_ptr e) { failure = e; });
  context.run();
  if (failure) std::rethrow_exception(failure);
}

void watch_browser_exit(std::shared_ptr<platform::Process> browser, AppHandle& app, std::string id) {
  {
    std::lock_guard guard(watcher_count().mutex);
    ++watcher_count().active;
  }
  auto finished = [] {
    {
      std::lock_guard guard(watcher_count().mutex);
      --watcher_count().active;
    }
    watcher_count().changed.notify_all();
  };
  try {
    std::thread([browser = std::move(browser), &app, id = std::move(id), finished]() mutable {
      browser->wait();
      try {
        app.emit("browser-exit", nlohmann::json(id));
      } catch (const std::exception& e) {
        // A broken shell: end this watcher only, leaving the entry (and its bridge) recorded.
        log::logger(log::target::browser)->error("browser-exit: {}", e.what());
        browser.reset();
        finished();
        return;
      }
      // Only this instance's own entry: a later start of the same id is not ours to close.
      auto removed = RUNNING_BROWSERS().remove_if(
          id, [&](const RunningBrowser& entry) { return entry.browser == browser; });
      if (removed) {
        asio::io_context context(1);
        asio::co_spawn(context, close_browser_blocking(app, std::move(*removed)), asio::detached);
        context.run();
      }
      browser.reset();
      finished();
    }).detach();
  } catch (...) {
    finished();
    throw;
  }
}

bool wait_for_exit_watchers(std::chrono::milliseconds timeout) {
  std::unique_lock guard(watcher_count().mutex);
  return watcher_count().changed.wait_for(guard, timeout, [] { return watcher_count().active == 0; });
}

}  // namespace ondrask::browser
