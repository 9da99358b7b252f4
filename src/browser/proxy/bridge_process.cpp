#include "browser/proxy/bridge_process.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>

#include <arpa/inet.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/redirect_error.hpp>

#include "browser/proxy/proxy_config.h"
#include "core/native_settings.h"
#include "crypto/bridge_cipher.h"
#include "platform/descriptor.h"

namespace ondrask::proxy {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// Each attempt asks the system for a new port; on a machine where a probe can never pass (no
// IPv6, say) the search ends here instead of blocking its thread for ever.
constexpr int kPortAttempts = 64;
// A bridge that ends before it listens (its port taken in the meantime) is started again on
// another port, a few times, within the one readiness limit.
constexpr int kBridgeAttempts = 3;

// Ports picked for bridges that do not listen yet: the system does not know them as taken, so
// starts running side by side could otherwise be handed the same one, and the readiness check of
// the loser would find the winner listening.
class PendingPorts {
 public:
  bool reserve(std::uint16_t port) {
    std::lock_guard guard(mutex_);
    return ports_.insert(port).second;
  }
  void release(std::uint16_t port) {
    std::lock_guard guard(mutex_);
    ports_.erase(port);
  }

 private:
  std::mutex mutex_;
  std::set<std::uint16_t> ports_;
};

PendingPorts& pending_ports() {
  static PendingPorts ports;
  return ports;
}

// A port kept from other starts of this process until its bridge listens on it or is gone.
class PortReservation {
 public:
  explicit PortReservation(std::uint16_t port) : port_(port) {}
  ~PortReservation() { pending_ports().release(port_); }
  PortReservation(const PortReservation&) = delete;
  PortReservation& operator=(const PortReservation&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  std::uint16_t port_;
};

Result<std::unique_ptr<PortReservation>> reserve_free_port() {
  for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
    auto port = pick_free_port();
    if (!port) return Failure{port.error()};
    if (pending_ports().reserve(*port)) return std::make_unique<PortReservation>(*port);
  }
  return Failure{"找不到空闲的本地端口"};
}

enum class Readiness { listening, ended, timed_out };

// Waits until the bridge accepts connections on its port; a bridge that ends meanwhile stops the
// wait at once, and a listener found while the bridge has ended is not the bridge's.
asio::awaitable<Readiness> wait_for_bridge(platform::Process& bridge, std::uint16_t port,
                                           Clock::time_point deadline) {
  for (;;) {
    if (!bridge.running()) co_return Readiness::ended;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= std::chrono::milliseconds::zero()) co_return Readiness::timed_out;
    auto connected = co_await tcp_connect_timeout(port, std::min(left, kReadinessStep), kReadinessStep);
    if (connected) co_return bridge.running() ? Readiness::listening : Readiness::ended;
  }
}

using platform::Descriptor;

// A socket address for a wildcard or literal address; false when it is neither IPv4 nor IPv6.
bool make_address(const std::string& address, std::uint16_t port, sockaddr_storage& storage, socklen_t& length) {
  std::memset(&storage, 0, sizeof storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    length = sizeof(sockaddr_in6);
    return true;
  }
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    length = sizeof(sockaddr_in);
    return true;
  }
  return false;
}

}  // namespace

std::optional<std::uint16_t> probe_tcp_port(const std::string& address) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (!make_address(address, 0, storage, length)) return std::nullopt;
  Descriptor socket(::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket || ::bind(socket.get(), reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
      ::listen(socket.get(), 1) != 0)
    return std::nullopt;
  sockaddr_storage bound{};
  socklen_t bound_length = sizeof bound;
  if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&bound), &bound_length) != 0) return std::nullopt;
  auto port = bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                          : reinterpret_cast<sockaddr_in*>(&bound)->sin_port;
  return ntohs(port);
}

bool probe_udp_port(const std::string& address, std::uint16_t port) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (!make_address(address, port, storage, length)) return false;
  Descriptor socket(::socket(storage.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  return socket && ::bind(socket.get(), reinterpret_cast<sockaddr*>(&storage), length) == 0;
}

Result<std::uint16_t> pick_free_port() {
  for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
    auto port = probe_tcp_port("::");
    if (!port) port = probe_tcp_port("0.0.0.0");
    if (!port) continue;
    if (probe_udp_port("::", *port) && probe_udp_port("0.0.0.0", *port)) return *port;
  }
  return Failure{"找不到空闲的本地端口"};
}

asio::awaitable<Result<void>> tcp_connect_timeout(std::uint16_t port, std::chrono::milliseconds limit,
                                                  std::chrono::milliseconds step) {
  auto executor = co_await asio::this_coro::executor;
  const auto deadline = Clock::now() + limit;
  const asio::ip::tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  asio::steady_timer sleep(executor);
  for (;;) {
    // The attempt is looked at before the deadline: one that succeeds as the deadline passes
    // counts; one still pending when it passes is cut off by the guard.
    auto socket = std::make_shared<asio::ip::tcp::socket>(executor);
    asio::steady_timer guard(executor, deadline);
    guard.async_wait([socket](boost::system::error_code ec) {
      if (!ec) socket->close(ec);
    });
    boost::system::error_code ec;
    co_await socket->async_connect(endpoint, asio::redirect_error(asio::use_awaitable, ec));
    guard.cancel();
    if (!ec) {
      socket->close(ec);  // nothing is sent
      co_return Result<void>{};
    }
    if (Clock::now() >= deadline) break;
    sleep.expires_at(std::min(Clock::now() + step, deadline));
    co_await sleep.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (Clock::now() >= deadline) break;
  }
  co_return Failure{kTimeoutMessage};
}

// Not a coroutine itself, so that a missing resource folder ends the caller's task right away.
asio::awaitable<Result<StartedBridge>> start_proxy(AppHandle& app, const ProxyOptions& options) {
  auto resources = app.resource_dir();
  // A broken invariant, not an error for the user.
  if (resources.empty() || !std::filesystem::is_directory(resources))
    throw std::logic_error("未找到资源目录: " + resources.string());
  return start_proxy_program(resources / "tools" / "pclient", options);
}

asio::awaitable<Result<StartedBridge>> start_proxy_program(std::filesystem::path program, ProxyOptions options) {
  const auto deadline = Clock::now() + kReadinessLimit;
  for (int attempt = 1;; ++attempt) {
    auto reservation = reserve_free_port();
    if (!reservation) co_return Failure{reservation.error()};
    const auto port = (*reservation)->port();
    auto document = to_json_text(
        build_proxy_config(port, options.protocol, options.host, options.port, options.username, options.password));
    auto encrypted = crypto::encrypt(native_settings().bridge_passphrase, document);
    if (!encrypted) co_return Failure{encrypted.error()};

    // The document carries its own key: it goes through the environment, which /proc shows to
    // this user alone, and the argument only names the variable.
    auto process = platform::Process::spawn(program,
                                            {"-c", std::string("env:") + kDocumentVariable, "-p", std::to_string(port)},
                                            {std::string(kDocumentVariable) + "=" + *encrypted});
    if (!process) co_return Failure{process.error()};

    auto readiness = co_await wait_for_bridge(**process, port, deadline);
    if (readiness == Readiness::listening) co_return StartedBridge{std::move(*process), port};
    (*process)->kill();
    (*process)->wait();
    if (readiness == Readiness::timed_out || attempt == kBridgeAttempts) co_return Failure{kTimeoutMessage};
  }
}

}  // namespace ondrask::proxy
