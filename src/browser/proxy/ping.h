#pragma once
// The proxy check: the public address and place seen without a proxy, through an upstream HTTP
// proxy, or through a bridge for every other protocol.

#include <chrono>
#include <optional>
#include <string>

#include <utility>  // before Asio: Boost 1.74's awaitable.hpp uses std::exchange without it
#include <boost/asio/awaitable.hpp>

#include "browser/proxy/ip_info.h"
#include "browser/proxy/proxy_options.h"
#include "core/app_handle.h"
#include "core/result.h"

namespace ondrask::proxy {

// Where a check asks; the command takes these from the application's native settings.
struct PingEndpoints {
  std::string ip_info_url;
  std::string ip_info_http_proxy_url;
  // A CA bundle to trust instead of the system's (tests); empty for the system's store.
  std::string ca_file;
  std::chrono::milliseconds total_timeout{20000};
};

// The body of the command `ping`: the IPInfo or "无法Ping通:" + the failure's message. A quit
// (the application's stop request) ends a check in flight early, as a failure.
boost::asio::awaitable<Result<IPInfo>> ping(AppHandle& app, std::optional<ProxyOptions> options);

// The same with explicit endpoints.
boost::asio::awaitable<Result<IPInfo>> ping(AppHandle& app, std::optional<ProxyOptions> options,
                                            PingEndpoints endpoints);

}  // namespace ondrask::proxy
