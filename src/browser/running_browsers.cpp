#include "browser/running_browsers.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/logging.h"
#include "platform/process_snapshot.h"

namespace ondrask::browser {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// How long a forced termination waits for the process to be gone, as taskkill waits for its end.
constexpr std::chrono::seconds kTerminationWait{5};

// The watchers' threads, kept so that the end of the application can wait for every one of them.
class ExitWatchers {
 public:
  void add(std::shared_ptr<platform::Process> browser, std::function<void()> watch) {
    std::lock_guard guard(mutex_);
    join_finished();
    auto& watcher = watchers_.emplace_back();
    watcher.browser = std::move(browser);
    try {
      watcher.thread = std::thread([this, &watcher, watch = std::move(watch)] {
        watch();
        {
          std::lock_guard guard(mutex_);
          watcher.done = true;
        }
        changed_.notify_all();
      });
    } catch (...) {
      watchers_.pop_back();
      throw;
    }
  }

  bool wait(std::chrono::milliseconds timeout) {
    std::unique_lock guard(mutex_);
    bool all_done = changed_.wait_for(guard, timeout, [&] {
      for (const auto& watcher : watchers_)
        if (!watcher.done) return false;
      return true;
    });
    join_finished();
    return all_done;
  }

  void end() {
    std::list<Watcher> ending;
    {
      std::lock_guard guard(mutex_);
      for (auto& watcher : watchers_)
        if (!watcher.done) watcher.browser->kill();
      ending.splice(ending.end(), watchers_);
    }
    // Outside the lock: a finishing watcher takes it to say so.
    for (auto& watcher : ending) watcher.thread.join();
  }

 private:
  struct Watcher {
    std::shared_ptr<platform::Process> browser;
    std::thread thread;
    bool done = false;
  };

  // With the lock held. A finished watcher takes the lock no more, so joining it here is safe.
  void join_finished() {
    for (auto it = watchers_.begin(); it != watchers_.end();) {
      if (!it->done) {
        ++it;
        continue;
      }
      it->thread.join();
      it = watchers_.erase(it);
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::list<Watcher> watchers_;
};

ExitWatchers& exit_watchers() {
  static ExitWatchers watchers;
  return watchers;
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

// Waits for the process to end, at most until `deadline` or a stop request; true when it ended.
bool wait_for_end(const platform::Process& process, Clock::time_point deadline, const std::stop_token& stop) {
  constexpr auto slice = std::chrono::milliseconds(50);
  while (!stop.stop_requested()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= std::chrono::milliseconds::zero()) return platform::has_exited(process);
    if (platform::wait_exited(process, std::min(left, slice))) return true;
  }
  return platform::has_exited(process);
}

// A stop request that comes by itself at `deadline`, or when asked earlier.
class Deadline {
 public:
  explicit Deadline(Clock::time_point deadline)
      : timer_([this, deadline](std::stop_token finished) {
          std::mutex mutex;
          std::condition_variable_any never;
          std::unique_lock lock(mutex);
          never.wait_until(lock, finished, deadline, [] { return false; });
          source_.request_stop();
        }) {}
  std::stop_token token() const { return source_.get_token(); }

 private:
  std::stop_source source_;
  std::jthread timer_;
};

// What came of a close: why it failed, or whether the browser then ended in time.
struct CloseOutcome {
  std::optional<std::string> failure;
  bool ended = false;
};

// Who listens on the instance's debug port: no one, its own browser, or another program (on a
// port that its browser could not take; another instance's browser among them).
enum class PortHolder { none, itself, other };

PortHolder debug_port_holder(const RunningBrowser& browser) {
  if (browser.debug_port == 0) return PortHolder::none;  // port 0 is no one's
  auto listeners = platform::loopback_listeners(browser.debug_port);
  if (listeners.empty()) return PortHolder::none;
  auto held = platform::socket_inodes(*browser.browser);
  bool own = std::all_of(listeners.begin(), listeners.end(),
                         [&](ino_t inode) { return std::find(held.begin(), held.end(), inode) != held.end(); });
  return own ? PortHolder::itself : PortHolder::other;
}

// The blocking part of a close: Browser.close, then the wait for the browser's own end. `stop`
// ends the exchange early (a failed close); an acknowledged close always gets its kCloseWait.
CloseOutcome close_and_wait(const RunningBrowser& browser, const std::stop_token& stop) {
  switch (debug_port_holder(browser)) {
    case PortHolder::none:
      // A connection there can only fail; not trying it keeps a program that starts to listen
      // meanwhile from being asked to close.
      return {cannot_connect_failure()};
    case PortHolder::other:
      return {"连接CDP失败: 调试端口" + std::to_string(browser.debug_port) + "不由该浏览器监听"};
    case PortHolder::itself: break;
  }
  auto sent = send_browser_close(browser.debug_port, stop);
  if (!sent) return {sent.error(), false};
  return {std::nullopt, wait_for_end(*browser.browser, Clock::now() + kCloseWait, {})};
}

// `browser` lives in the caller's frame until the job is done. The job captures plain pointers
// only: GCC 12 mishandles the captured objects of a coroutine lambda handed to co_spawn.
asio::awaitable<CloseOutcome> close_on_blocking_pool(AppHandle& app, const RunningBrowser& browser) {
  try {
    co_return co_await asio::co_spawn(
        app.blocking_executor(),
        [app = &app, browser = &browser]() -> asio::awaitable<CloseOutcome> {
          co_return close_and_wait(*browser, app->stop_token());
        },
        asio::use_awaitable);
  } catch (const std::exception& e) {
    co_return CloseOutcome{std::string("CDP任务执行失败: ") + e.what()};
  } catch (...) {
    co_return CloseOutcome{"CDP任务执行失败: unknown failure"};
  }
}

void log_forced(pid_t pid, const std::string& reason) {
  log::logger(log::target::browser)->error("CDP关闭浏览器失败,强杀进程: {} Reason: {}", pid, reason);
}

void log_not_ended(pid_t pid, std::chrono::seconds waited) {
  log::logger(log::target::browser)->warn("浏览器进程在{}秒内未退出,强杀进程: {}", waited.count(), pid);
}

// A browser whose close failed, or that did not end after acknowledging it, is terminated.
void end_unless_closed(const RunningBrowser& browser, const CloseOutcome& closed) {
  auto pid = static_cast<pid_t>(browser.pid());
  if (closed.failure) {
    log_forced(pid, *closed.failure);
    terminate_browser(*browser.browser);
  } else if (!closed.ended) {
    log_not_ended(pid, kCloseWait);
    terminate_browser(*browser.browser);
  }
}

// One instance's part of the quit, on a thread of its own. `acknowledgement` ends a DevTools
// exchange that has not been answered in time.
void close_for_quit(const RunningBrowser& browser, const std::stop_token& acknowledgement, Clock::time_point ended_by) {
  CloseClaim claim(browser.closing);
  if (!claim) {
    // A stop closes it already; should that overrun the quit's bound, the quit ends the browser.
    if (!browser.closing->wait_until(ended_by)) browser.browser->kill();
    return;
  }
  if (platform::has_exited(*browser.browser)) return;
  log::logger(log::target::browser)->info("正在通知浏览器进程退出: {}", browser.pid());
  end_unless_closed(browser, close_and_wait(browser, acknowledgement));
}

// Removes the id's entry if it is still this instance's.
void remove_entry(const std::string& id, const RunningBrowser& instance) {
  RUNNING_BROWSERS().remove_if(id, [&](const RunningBrowser& entry) { return entry.browser == instance.browser; });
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
  auto entry = RUNNING_BROWSERS().find(id);
  if (!entry) {
    log::logger(log::target::browser)->warn("未找到ID为{}的浏览器实例", id);
    co_return;
  }
  CloseClaim claim(entry->closing);
  if (!claim) {
    // Another stop closes it: this one answers when that one does.
    co_await entry->closing->async_wait(asio::use_awaitable);
    co_return;
  }
  // Moved in, never copied: GCC 12 destroys a coroutine argument copied from an lvalue twice.
  RunningBrowser closing = *entry;
  co_await close_browser_instance(app, std::move(closing));
  // Its browser has ended: the entry goes with it, unless its watcher took it first.
  remove_entry(id, *entry);
}

asio::awaitable<void> close_browser_instance(AppHandle& app, RunningBrowser browser) {
  auto browser_pid = static_cast<pid_t>(browser.pid());
  auto proxy_pid = browser.proxy ? browser.proxy->pid() : pid_t{-1};
  for (pid_t pid : platform::process_snapshot()) {
    // A listed id is ours only while our pidfd says the process has not ended; otherwise the id
    // may already belong to an unrelated process.
    if (pid == browser_pid && !platform::has_exited(*browser.browser)) {
      log::logger(log::target::browser)->info("正在通知浏览器进程退出: {}", pid);
      end_unless_closed(browser, co_await close_on_blocking_pool(app, browser));
    }
    if (pid == proxy_pid && !platform::has_exited(*browser.proxy)) terminate_bridge(*browser.proxy);
  }
  // A bridge that ended by itself is still a zombie child of ours: collect it.
  if (browser.proxy) terminate_bridge(*browser.proxy);
}

void close_all_browsers_blocking(AppHandle&) {
  std::vector<std::pair<std::string, RunningBrowser>> entries;
  RUNNING_BROWSERS().for_each([&](const std::string& id, const RunningBrowser& entry) { entries.emplace_back(id, entry); });

  // Every browser is asked at once, so one that does not answer costs the others nothing; the
  // acknowledgement's deadline ends the exchanges that are still waiting.
  auto acknowledged_by = Clock::now() + kQuitWait;
  auto ended_by = acknowledged_by + kCloseWait;
  Deadline acknowledgement(acknowledged_by);
  {
    std::vector<std::jthread> closes;
    for (const auto& [id, entry] : entries)
      closes.emplace_back([&entry, ended_by, stop = acknowledgement.token()] { close_for_quit(entry, stop, ended_by); });
  }
  for (const auto& [id, entry] : entries) {
    platform::wait_exited(*entry.browser, kTerminationWait);
    if (entry.proxy) terminate_bridge(*entry.proxy);
    remove_entry(id, entry);
  }
}

void watch_browser_exit(std::shared_ptr<platform::Process> browser, AppHandle& app, std::string id) {
  exit_watchers().add(browser, [browser, &app, id = std::move(id)] {
    browser->wait();
    try {
      app.emit("browser-exit", nlohmann::json(id));
    } catch (const std::exception& e) {
      // A broken shell: end this watcher only, leaving the entry (and its bridge) recorded.
      log::logger(log::target::browser)->error("browser-exit: {}", e.what());
      return;
    }
    // Only this instance's own entry: a later start of the same id is not ours to close.
    auto removed = RUNNING_BROWSERS().remove_if(id, [&](const RunningBrowser& entry) { return entry.browser == browser; });
    // The browser has ended; what is left of the instance is its bridge.
    if (removed && removed->proxy) terminate_bridge(*removed->proxy);
  });
}

bool wait_for_exit_watchers(std::chrono::milliseconds timeout) { return exit_watchers().wait(timeout); }

void end_exit_watchers() { exit_watchers().end(); }

}  // namespace ondrask::browser
