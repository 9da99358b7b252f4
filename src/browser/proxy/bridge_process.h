#pragma once
// Starting the bridge program: a local HTTP proxy without authentication on 127.0.0.1 in front of
// the configured upstream, which supplies the upstream's credentials itself.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <utility>  // before Asio: Boost 1.74's awaitable.hpp uses std::exchange without it
#include <boost/asio/awaitable.hpp>

#include "browser/proxy/proxy_options.h"
#include "core/app_handle.h"
#include "core/result.h"
#include "platform/process.h"

namespace ondrask::proxy {

struct StartedBridge {
  // Terminating the bridge is process->kill(); the last owner's destructor kills and reaps it.
  std::shared_ptr<platform::Process> process;
  std::uint16_t port;
};

inline constexpr std::chrono::milliseconds kReadinessLimit{5000};
inline constexpr std::chrono::milliseconds kReadinessStep{100};
inline constexpr const char* kTimeoutMessage = "Timeout waiting for proxy to be ready";
// The bridge's environment variable that holds the encrypted document ("-c env:<name>").
inline constexpr const char* kDocumentVariable = "PCLIENT_DOCUMENT";

// Picks a free local port, starts <resource_dir>/tools/pclient with the encrypted document in its
// environment and waits until it accepts connections. A bridge that ends first (its port taken
// meanwhile) is started again on another port; one that is not ready in 5 s is terminated.
boost::asio::awaitable<Result<StartedBridge>> start_proxy(AppHandle& app, const ProxyOptions& options);

// The same with the program's path given (tests, benchmarks).
boost::asio::awaitable<Result<StartedBridge>> start_proxy_program(std::filesystem::path program, ProxyOptions options);

// A port that was free for TCP and UDP on both wildcard addresses at the moment of the check.
// Fails after a bounded number of attempts (a system where a probe can never succeed).
Result<std::uint16_t> pick_free_port();

// The port the system assigns to a listening TCP socket bound to `address` with port 0.
std::optional<std::uint16_t> probe_tcp_port(const std::string& address);
// Whether a UDP socket can be bound to `address` at `port`.
bool probe_udp_port(const std::string& address, std::uint16_t port);

// Waits until a TCP connection to 127.0.0.1:port succeeds, trying every `step`, for at most
// `limit`; the connection is closed at once without sending anything.
boost::asio::awaitable<Result<void>> tcp_connect_timeout(std::uint16_t port,
                                                         std::chrono::milliseconds limit = kReadinessLimit,
                                                         std::chrono::milliseconds step = kReadinessStep);

}  // namespace ondrask::proxy
