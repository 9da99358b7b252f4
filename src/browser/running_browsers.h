#pragma once
// The instances that run now: the process-wide table RUNNING_BROWSERS, the list, stop and stop-all,
// and the exit watcher that reports an instance's end to the page ("browser-exit").
//
// A stop ends its own instance: after Browser.close is acknowledged it waits a bounded time for
// that browser's process to end, then terminates it, so no browser outlives its entry. Browser.close
// goes only to a debug port on which the instance's own browser process listens. An instance is
// closed once: a second stop, or the quit, waits for the close in flight.
//
// Every process is held through its platform::Process (a pidfd), so a close never signals an
// unrelated process that took over a recorded process id.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <utility>  // before Boost 1.74 Asio, which uses std::exchange without it

#include <boost/asio/awaitable.hpp>

#include "browser/close_once.h"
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
  // Shared by every copy of the entry.
  std::shared_ptr<CloseOnce> closing = std::make_shared<CloseOnce>();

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

// How long a browser that acknowledged Browser.close is given to end before it is terminated.
inline constexpr std::chrono::seconds kCloseWait{5};
// How long the quit gives all running browsers together to acknowledge Browser.close; each that
// did then has kCloseWait of its own to end.
inline constexpr std::chrono::seconds kQuitWait{3};

// The table of running instances, keyed by instance id; created on first use. An entry leaves it
// only once its browser has ended (or has been terminated).
RunningTable<RunningBrowser>& RUNNING_BROWSERS();

std::vector<RunningBrowserInfo> get_running_browser_list();

// Closes the id's instance, then removes its entry; an unknown id only logs a warning. Never fails.
// The application's stop request (a quit) ends a DevTools exchange in flight as a failed close.
// While another stop closes the instance, this one waits for it and does nothing of its own.
boost::asio::awaitable<void> stop_browser(AppHandle& app, std::string id);

// Asks the browser to close over DevTools (on the blocking pool) and waits up to kCloseWait for
// its end; terminates it when either fails, or when its debug port is not its own browser's.
// Terminates the bridge. Failures are logged.
boost::asio::awaitable<void> close_browser_instance(AppHandle& app, RunningBrowser browser);

// Blocking: Browser.close over DevTools at 127.0.0.1:debug_port; the error text on failure. A stop
// request ends every wait of the exchange early, as a failure.
Result<void> send_browser_close(std::uint16_t debug_port, std::stop_token stop = {});
// Its failure text when the connection to the debug port fails: "连接CDP失败: CannotConnect".
std::string cannot_connect_failure();

// The quit's stop-all, blocking the caller: every instance is asked to close at once and all are
// given kQuitWait together to acknowledge; one that did has kCloseWait to end by itself, one that
// did not is terminated. An instance that a stop closes already is left to that stop, within the
// same bound. Then the bridges are terminated and the entries go.
void close_all_browsers_blocking(AppHandle& app);

// The exit watcher of one launched instance, on a thread of its own: waits for the browser's end,
// emits "browser-exit" with the id, removes the entry and, if it removed one, terminates its
// bridge. `app` must outlive the watcher: see end_exit_watchers.
void watch_browser_exit(std::shared_ptr<platform::Process> browser, AppHandle& app, std::string id);

// Blocks until every exit watcher has finished or `timeout` passes; true when none is left.
bool wait_for_exit_watchers(std::chrono::milliseconds timeout);

// Terminates every browser that a watcher still waits for and joins all watchers: afterwards no
// watcher uses an application handle. For the end of the application (and of a test's handle).
void end_exit_watchers();

}  // namespace ondrask::browser
