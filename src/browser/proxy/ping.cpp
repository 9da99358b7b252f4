/*
 * Runs the proxy check: builds one HttpGet from the endpoints, points it straight at the upstream
 * for the http protocol or at a freshly started local bridge for any other, and runs the blocking
 * request on the application's blocking executor. Once the request has finished, whatever its
 * outcome, any bridge is killed and reaped. Each failure is logged with its detail and returned as
 * the prefix plus its short message.
 */
#include "browser/proxy/ping.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "browser/proxy/bridge_process.h"
#include "browser/proxy/http_get.h"
#include "core/logging.h"

namespace ondrask::proxy {
namespace {

namespace asio = boost::asio;

constexpr std::string_view kFailurePrefix = "无法Ping通:";

// Either info is set and failure is empty, or info is empty and failure says why.
struct Outcome {
  std::optional<IPInfo> info;
  HttpFailure failure;
};

Outcome fetch(const HttpGet& request) {
  auto reply = http_get(request);
  if (auto* failure = std::get_if<HttpFailure>(&reply)) return {std::nullopt, std::move(*failure)};
  try {
    return {json::read_text<IPInfo>(std::get<HttpReply>(reply).body), {}};
  } catch (const std::exception& e) {
    // The reply's message is the client's own; the reader's cause goes to the debug form only.
    return {std::nullopt,
            {"error decoding response body", "Error { kind: Decode, source: \"" + std::string(e.what()) + "\" }"}};
  }
}

Result<IPInfo> failed(const HttpFailure& failure) {
  log::logger(log::target::browser)->warn("{}{}", kFailurePrefix, failure.detail);
  return Failure{std::string(kFailurePrefix) + failure.message};
}

}  // namespace

// Not a coroutine itself: GCC 12 destroys a temporary argument of a coroutine call inside a
// co_await expression twice.
asio::awaitable<Result<IPInfo>> ping(AppHandle& app, std::optional<ProxyOptions> options) {
  const auto& settings = app.native_settings();
  return ping(app, std::move(options),
              PingEndpoints{settings.ip_info_url, settings.ip_info_http_proxy_url, {}, std::chrono::milliseconds(20000)});
}

asio::awaitable<Result<IPInfo>> ping(AppHandle& app, std::optional<ProxyOptions> options, PingEndpoints endpoints) {
  HttpGet request;
  request.url = endpoints.ip_info_url;
  request.ca_file = endpoints.ca_file;
  request.total_timeout = endpoints.total_timeout;
  request.stop = app.stop_token();

  std::shared_ptr<platform::Process> bridge;
  // Only the exact text "http" goes direct; any other protocol text, "HTTP" included, goes through
  // the bridge.
  if (options && options->protocol == "http") {
    // The direct route asks a different address than the route without a proxy or through the
    // bridge.
    request.url = endpoints.ip_info_http_proxy_url;
    request.proxy = "http://" + options->host + ":" + std::to_string(options->port);
    request.proxy_username = options->username;
    request.proxy_password = options->password;
  } else if (options) {
    auto started = co_await start_proxy(app, *options);
    // A bridge failure has only one text, used as both the message and the detail.
    if (!started) co_return failed({started.error(), started.error()});
    bridge = started->process;
    request.proxy = "http://127.0.0.1:" + std::to_string(started->port);
  }

  // libcurl blocks; the runtime's workers do not wait on it.
  Outcome outcome = co_await asio::co_spawn(
      app.blocking_executor(), [&request]() -> asio::awaitable<Outcome> { co_return fetch(request); },
      asio::use_awaitable);

  // The bridge is ended before the outcome is looked at, so it never outlives the check.
  if (bridge) {
    bridge->kill();
    bridge->wait();
  }
  // Success is logged under the proxy target and failure under the browser target, through failed.
  if (!outcome.info) co_return failed(outcome.failure);
  log::logger(log::target::proxy)->info("ping-resp: {}", debug_string(*outcome.info));
  co_return std::move(*outcome.info);
}

}  // namespace ondrask::proxy
