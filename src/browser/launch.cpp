#include "browser/launch.h"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>

#include "browser/chrome.h"
#include "browser/proxy/bridge_process.h"
#include "browser/user_data_dir.h"
#include "platform/process.h"
#include "platform/process_snapshot.h"

namespace ondrask::browser {

std::vector<std::string> browser_arguments(const std::string& user_data_dir, const LaunchRequest& request,
                                           std::optional<std::uint16_t> proxy_port) {
  std::vector<std::string> args{"--user-data-dir=" + user_data_dir, "--no-first-run", "--no-default-browser-check"};
  if (proxy_port) args.push_back("--proxy-server=http://127.0.0.1:" + std::to_string(*proxy_port));
  if (request.load_extensions && !request.load_extensions->empty())
    args.push_back("--load-extension=" + *request.load_extensions);
  if (request.browser_debug_port)
    args.push_back("--remote-debugging-port=" + std::to_string(*request.browser_debug_port));
  if (request.default_url && !request.default_url->empty()) args.push_back(*request.default_url);
  return args;
}

std::string debug_port_taken(std::uint16_t port, const std::string& holder) {
  return "调试端口" + std::to_string(port) + "已被浏览器实例" + holder + "占用";
}

std::string debug_port_in_use(std::uint16_t port) { return "调试端口" + std::to_string(port) + "已被占用"; }

namespace {

// Why a start may not have `port`: a running instance was given it, or something listens on it
// already (an instance whose browser chose it, or another program). The browser could not
// listen on it, and a stop would ask the port's holder to close.
std::optional<std::string> debug_port_refusal(std::uint16_t port) {
  std::optional<std::string> holder;
  RUNNING_BROWSERS().for_each([&](const std::string& id, const RunningBrowser& entry) {
    if (entry.debug_port == port) holder = id;
  });
  if (holder) return debug_port_taken(port, *holder);
  auto listeners = platform::loopback_listeners(port);
  if (listeners.empty()) return std::nullopt;
  RUNNING_BROWSERS().for_each([&](const std::string& id, const RunningBrowser& entry) {
    if (holder) return;
    for (ino_t inode : platform::socket_inodes(*entry.browser))
      if (std::find(listeners.begin(), listeners.end(), inode) != listeners.end()) holder = id;
  });
  return holder ? debug_port_taken(port, *holder) : debug_port_in_use(port);
}

void terminate(const std::shared_ptr<platform::Process>& process) {
  if (!process) return;
  process->kill();
  process->wait();
}

}  // namespace

boost::asio::awaitable<Result<RunningBrowserInfo>> start_browser(AppHandle& app, LaunchRequest request) {
  // Two browsers on one profile folder would fight over it; the first must be stopped first.
  if (RUNNING_BROWSERS().contains(request.id)) co_return Failure{std::string(kAlreadyRunning) + request.id};
  // Port 0 lets the browser choose a free port; any other is one listener's alone.
  std::uint16_t debug_port = request.browser_debug_port.value_or(0);
  if (debug_port != 0) {
    if (auto refusal = debug_port_refusal(debug_port)) co_return Failure{*refusal};
  }
  auto stop = app.stop_token();
  if (stop.stop_requested()) co_return Failure{std::string(kQuitting)};

  // The start page is a bare argument: one that begins with "-" would be taken as a switch.
  if (request.default_url && request.default_url->starts_with('-'))
    co_return Failure{"无效的默认网址: " + *request.default_url};

  auto folder = browser_data_dir(app, request.id);
  if (!folder) co_return Failure{folder.error()};
  clean_preferences(*folder);

  auto executable = find_browser(request.engine);
  if (!executable) co_return Failure{executable.error()};

  std::shared_ptr<platform::Process> bridge;
  std::optional<std::uint16_t> proxy_port;
  if (request.host && request.port) {
    proxy::ProxyOptions options{request.protocol.value_or("http"), *request.host, *request.port, request.username,
                                request.password};
    auto started = co_await proxy::start_proxy(app, options);
    if (!started) co_return Failure{"启动代理失败: " + started.error()};
    bridge = std::move(started->process);
    proxy_port = started->port;
    if (stop.stop_requested()) {
      terminate(bridge);
      co_return Failure{std::string(kQuitting)};
    }
  }

  auto args = browser_arguments(folder->string(), request, proxy_port);
  auto process = platform::Process::spawn(*executable, args);
  if (!process) {
    terminate(bridge);
    co_return Failure{"启动浏览器失败: " + process.error()};
  }

  RunningBrowser entry{*process, bridge, debug_port};
  // Only a fixed debug port needs the whole table in view; without one the id's own shard will do.
  std::optional<std::string> blocked_by;
  if (debug_port == 0) {
    if (!RUNNING_BROWSERS().try_insert(request.id, entry)) blocked_by = request.id;
  } else {
    blocked_by = RUNNING_BROWSERS().try_insert_unless(request.id, entry, [&](const std::string&, const RunningBrowser& other) {
      return other.debug_port == debug_port;
    });
  }
  if (blocked_by) {
    // A concurrent start won the id or the port; ours goes.
    terminate(*process);
    terminate(bridge);
    if (*blocked_by == request.id) co_return Failure{std::string(kAlreadyRunning) + request.id};
    co_return Failure{debug_port_taken(debug_port, *blocked_by)};
  }
  watch_browser_exit(*process, app, request.id);
  // A quit that began meanwhile may have visited the table before this entry was in it.
  if (stop.stop_requested()) {
    auto ours = RUNNING_BROWSERS().remove_if(
        request.id, [&](const RunningBrowser& recorded) { return recorded.browser == *process; });
    if (ours) {
      (*process)->kill();
      terminate(bridge);
    }
    co_return Failure{std::string(kQuitting)};
  }
  co_return RunningBrowserInfo{debug_port, request.id};
}

}  // namespace ondrask::browser
