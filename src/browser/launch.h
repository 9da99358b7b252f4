#pragma once
// Launch of one instance: its user-data folder, its cleaned preferences, its engine, the bridge in
// front of its upstream proxy, the command line, the process, the table entry and the exit watcher.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <utility>  // before Boost 1.74 Asio, which uses std::exchange without it

#include <boost/asio/awaitable.hpp>

#include "browser/running_browsers.h"
#include "core/app_handle.h"
#include "core/result.h"

namespace ondrask::browser {

// The arguments of the start_browser command. A proxy is used when `host` and `port` are both
// present; empty `default_url` and `load_extensions` are left out.
struct LaunchRequest {
  std::string id{};
  std::string engine{};
  std::optional<std::string> protocol{}, host{};
  std::optional<std::uint16_t> port{};
  std::optional<std::string> username{}, password{}, default_url{};
  std::optional<std::uint16_t> browser_debug_port{};
  std::optional<std::string> load_extensions{};
};

// The error text for a start of an id that already runs.
inline constexpr std::string_view kAlreadyRunning = "浏览器实例已在运行: ";
// The error text for a start whose debug port a running instance holds: "调试端口9222已被浏览器实例a占用".
std::string debug_port_taken(std::uint16_t port, const std::string& holder);
// The same when the listener on the port is no instance's: "调试端口9222已被占用".
std::string debug_port_in_use(std::uint16_t port);
// The error text for a start that the application's quit overtook.
inline constexpr std::string_view kQuitting = "应用正在退出,浏览器未启动";

// A start during the quit (the application's stop request) leaves neither browser nor bridge.
boost::asio::awaitable<Result<RunningBrowserInfo>> start_browser(AppHandle& app, LaunchRequest request);

// The browser's arguments after the program, in order; `proxy_port` is the bridge's local port.
std::vector<std::string> browser_arguments(const std::string& user_data_dir, const LaunchRequest& request,
                                           std::optional<std::uint16_t> proxy_port);

}  // namespace ondrask::browser
