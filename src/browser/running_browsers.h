#pragma once
// The instances that run now: the process-wide table RUNNING_BROWSERS, the list, stop and stop-all,
// and the exit watcher that reports an instance's end to the page ("browser-exit").
//
// Every process is held through its platform::Process (a pidfd), so a close never signals an
// unrelated process that took over a recorded process id.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <utility>  // before Boost 1.74 Asio, which uses std::exchange without it

#include <boost/asio/awaitable.hpp>

#include "browser/running_table.h"
#include "core/app_handle.h"
#include "core/result.h"
#include "core/strict_json.h"
#include "platform/process.h"

namespace ondrask::browser {

// One running instance: its browser process, its bridge process (none without a proxy) and the
// remote-debugging port (0 when none).
struct RunningBrowser {
  std::shared_ptr<platform::Process> browser;
  std::shared_ptr<platform::Process> proxy;
  std::uint16_t debug_port = 0;

  std::uint32_t pid() const { return static_cast<std::uint32_t>(browser->pid()); }
  std::optional<std::uint32_t> proxy_pid() const {
    if (!proxy) return std::nullopt;
    return static_cast<std::uint32_t>(proxy->pid());
  }
};

// The reply of start_browser and an element of get_running_browser_list:
// {"debug_port":…,"id":…} in that order.
struct RunningBrowserInfo {
  std::uint16_t debug_port = 0;
  std::string id;

  static constexpr std::string_view json_name = "RunningBrowserInfo";
  static constexpr auto json_fields = std::make_tuple(json::field("debug_port", &RunningBrowserInfo::debug_port),
                                                      json::field("id", &RunningBrowserInfo::id));
  bool operator==(const RunningBrowserInfo&) const = default;
};

// The table of running instances, keyed by instance id; created on first use.
RunningTable<RunningBrowser>& RUNNING_BROWSERS();

std::vector<RunningBrowserInfo> get_running_browser_list();

// Removes the entry first, then closes it; an unknown id only logs a warning. Never fails.
boost::asio::awaitable<void> stop_browser(AppHandle& app, std::string id);

// Asks the browser to close over DevTools (on the blocking pool) and terminates it when that fails;
// terminates the bridge. Failures are logged.
boost::asio::awaitable<void> close_browser_instance(AppHandle& app, RunningBrowser browser);

// Blocking: Browser.close over DevTools at 127.0.0.1:debug_port; the error text on failure.
Result<void> send_browser_close(std::uint16_t debug_port);

// Closes every entry one after the other, then clears the table.
boost::asio::awaitable<void> close_all_browsers(AppHandle& app);
// The same on a private context while the caller waits (the tray's quit).
void close_all_browsers_blocking(AppHandle& app);

// The exit watcher of one launched instance, on a thread of its own: waits for the browser's end,
// emits "browser-exit" with the id, removes the entry and, if it removed one, closes it.
// `app` must outlive the watcher.
void watch_browser_exit(std::shared_ptr<platform::Process> browser, AppHandle& app, std::string id);

// Blocks until every exit watcher has finished or `timeout` passes; true when none is left.
bool wait_for_exit_watchers(std::chrono::milliseconds timeout);

}  // namespace ondrask::browser
