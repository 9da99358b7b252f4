#include "browser/launch.h"

#include <boost/asio/co_spawn.hpp>

#include "browser/chrome.h"
#include "browser/proxy/bridge_process.h"
#include "browser/user_data_dir.h"
#include "platform/process.h"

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

boost::asio::awaitable<Result<RunningBrowserInfo>> start_browser(AppHandle& app, LaunchRequest request) {
  // Two browsers on one profile folder would fight over it; the first must be stopped first.
  if (RUNNING_BROWSERS().contains(request.id)) co_return Failure{std::string(kAlreadyRunning) + request.id};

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
  }

  auto args = browser_arguments(folder->string(), request, proxy_port);
  auto process = platform::Process::spawn(*executable, args);
  if (!process) {
    if (bridge) {
      bridge->kill();
      bridge->wait();
    }
    co_return Failure{"启动浏览器失败: " + process.error()};
  }

  std::uint16_t debug_port = request.browser_debug_port.value_or(0);
  RunningBrowser entry{*process, bridge, debug_port};
  if (!RUNNING_BROWSERS().try_insert(request.id, entry)) {
    // A concurrent start of the same id won; ours goes (the owners' destructors kill and reap).
    co_return Failure{std::string(kAlreadyRunning) + request.id};
  }
  watch_browser_exit(std::move(*process), app, request.id);
  co_return RunningBrowserInfo{debug_port, request.id};
}

}  // namespace ondrask::browser
