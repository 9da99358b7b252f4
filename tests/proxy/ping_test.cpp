// The proxy check through each route against a local IP-information stand-in over TLS.
#include <gtest/gtest.h>

#include <spdlog/sinks/ostream_sink.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>
#include <thread>

#include "browser/proxy/ping.h"
#include "core/logging.h"
#include "core/native_settings.h"
#include "../support/scoped_env.h"
#include "peers.h"
#include "test_app.h"

namespace ondrask::proxy {
namespace {

using namespace ondrask::testing;

class Ping : public ::testing::Test {
 protected:
  void SetUp() override {
    origin_ = start_origin();
    ASSERT_TRUE(origin_->peer->ready());
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(log_);
    sink->set_pattern("%l %n: %v");
    log::install_subscriber(log::Filter::info_default(), sink);
  }

  PingEndpoints endpoints(const std::string& path = "/json", const std::string& proxy_path = "/") const {
    auto base = "https://127.0.0.1:" + std::to_string(origin_->https_port);
    return {base + path, base + proxy_path, test_ca().ca_file.string(), std::chrono::milliseconds(20000)};
  }

  Result<IPInfo> check(std::optional<ProxyOptions> options, PingEndpoints where) {
    auto result = run(ping(app_, std::move(options), std::move(where)));
    EXPECT_TRUE(children_named("pclient").empty()) << "a bridge outlived its check";
    return result;
  }

  ProxyTestApp app_;
  TempDir dir_;
  std::unique_ptr<Origin> origin_;
  std::ostringstream log_;
};

TEST_F(Ping, WithoutAProxyAsksTheFirstEndpoint) {
  ScopedEnv proxy_env("https_proxy", "http://127.0.0.1:1");  // a check without options honours the environment
  auto refused = check(std::nullopt, endpoints());
  proxy_env.set(std::nullopt);
  EXPECT_FALSE(refused);

  auto info = check(std::nullopt, endpoints());
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(json::dump_compact(json::write(*info)),
            R"({"ip":"203.0.113.7","city":"Oslo","country":"NO","country_name":null})");
  EXPECT_NE(log_.str().find(R"(info ondrask_lib::browser::proxy: ping-resp: IPInfo { ip: "203.0.113.7", )"
                            R"(city: Some("Oslo"), country: Some("NO"), country_name: None })"),
            std::string::npos)
      << log_.str();
}

TEST_F(Ping, ThroughAnHttpUpstreamAsksTheSecondEndpoint) {
  auto squid = start_squid(dir_);
  auto tinyproxy = start_tinyproxy(dir_);
  ASSERT_TRUE(squid->ready() && tinyproxy->ready());
  // The "/" stand-in answers in array form; credentials go to the upstream itself.
  auto info = check(ProxyOptions{"http", "127.0.0.1", squid->port(), kUser, kPass}, endpoints());
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(json::dump_compact(json::write(*info)),
            R"({"ip":"198.51.100.9","city":null,"country":"DE","country_name":"Germany"})");

  // A user name without a password means no authentication: squid refuses the tunnel.
  auto unauthenticated = check(ProxyOptions{"http", "127.0.0.1", squid->port(), kUser, std::nullopt}, endpoints());
  ASSERT_FALSE(unauthenticated);
  EXPECT_TRUE(unauthenticated.error().starts_with("无法Ping通:")) << unauthenticated.error();
  EXPECT_NE(unauthenticated.error().find("407"), std::string::npos) << unauthenticated.error();

  auto through_tinyproxy = check(ProxyOptions{"http", "127.0.0.1", tinyproxy->port(), kUser, kPass}, endpoints());
  EXPECT_TRUE(through_tinyproxy) << through_tinyproxy.error();

  auto bad_host = check(ProxyOptions{"http", "bad host", squid->port(), std::nullopt, std::nullopt}, endpoints());
  ASSERT_FALSE(bad_host);
  EXPECT_TRUE(bad_host.error().starts_with("无法Ping通:invalid proxy URL")) << bad_host.error();
}

TEST_F(Ping, OtherProtocolsGoThroughABridgeThatEndsWithTheCheck) {
  auto microsocks = start_microsocks(dir_);
  auto squid = start_squid(dir_);
  ASSERT_TRUE(microsocks->ready() && squid->ready());
  auto socks = check(ProxyOptions{"socks5", "127.0.0.1", microsocks->port(), kUser, kPass}, endpoints());
  ASSERT_TRUE(socks) << socks.error();
  EXPECT_EQ(socks->ip, "203.0.113.7");

  // Upper-case HTTP is not the direct route: a bridge to squid, and the first endpoint.
  auto upper = check(ProxyOptions{"HTTP", "127.0.0.1", squid->port(), kUser, kPass}, endpoints("/json", "/no-ip"));
  ASSERT_TRUE(upper) << upper.error();
  EXPECT_EQ(upper->ip, "203.0.113.7");

  // A failed request ends its bridge too.
  auto refused = check(ProxyOptions{"socks5", "127.0.0.1", microsocks->port(), kUser, "wrong"}, endpoints());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("无法Ping通:")) << refused.error();
}

TEST_F(Ping, UnreadableOrFailedRepliesFailTheCheck) {
  struct Case {
    std::string path;
    std::string message;  // the outermost message only, without its causes
  };
  const auto missing_url = endpoints("/missing").ip_info_url;
  for (const auto& [path, message] : std::vector<Case>{
           {"/no-ip", "error decoding response body"},
           {"/numeric-ip", "error decoding response body"},
           {"/missing", "HTTP status client error (404) for url (" + missing_url + ")"},
       }) {
    auto result = check(std::nullopt, endpoints(path));
    ASSERT_FALSE(result) << path;
    EXPECT_EQ(result.error(), "无法Ping通:" + message);
  }
  EXPECT_NE(log_.str().find("warning ondrask_lib::browser: 无法Ping通:"), std::string::npos) << log_.str();
  // The warning carries the full debug form, the reader's cause included.
  EXPECT_NE(log_.str().find("无法Ping通:Error { kind: Decode, source: "), std::string::npos) << log_.str();

  auto redirected = check(std::nullopt, endpoints("/redirect"));
  EXPECT_TRUE(redirected) << redirected.error();
}

// A listener on loopback that accepts through the kernel and never answers.
class SilentListener {
 public:
  SilentListener() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 8) != 0)
      throw std::runtime_error("cannot listen on loopback");
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

TEST_F(Ping, GivesUpAfterItsTotalTimeLimit) {
  // A listener that never answers: the connection is accepted by the kernel, the TLS handshake
  // never completes.
  SilentListener listener;
  auto silent = endpoints();
  silent.ip_info_url = "https://127.0.0.1:" + std::to_string(listener.port()) + "/json";
  silent.total_timeout = std::chrono::milliseconds(500);
  auto result = check(std::nullopt, silent);
  ASSERT_FALSE(result);
  // libcurl names the step it was in: "... timed out", or "SSL connection timeout" mid-handshake.
  const auto& error = result.error();
  EXPECT_TRUE(error.find("timed out") != std::string::npos || error.find("timeout") != std::string::npos) << error;
}

TEST_F(Ping, TheCommandTakesItsEndpointsFromTheSettings) {
  // The application's own settings, read from the environment; nothing here is cached per process.
  ScopedEnv url("ONDRASK_IP_INFO_URL", "http://127.0.0.1:" + std::to_string(origin_->http_port) + "/json");
  ProxyTestApp configured(ONDRASK_TEST_BIN_DIR, NativeSettings::from_environment());
  auto info = run(ping(configured, std::nullopt));
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->ip, "192.0.2.1");
}

TEST_F(Ping, AQuitEndsACheckInFlight) {
  // A listener that never answers, and a time limit far beyond the test's own bound.
  SilentListener listener;
  auto silent = endpoints();
  silent.ip_info_url = "https://127.0.0.1:" + std::to_string(listener.port()) + "/json";
  silent.total_timeout = std::chrono::minutes(2);
  std::jthread quit([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    app_.request_stop();
  });
  auto result = check(std::nullopt, silent);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "无法Ping通:the request was cancelled");
}

TEST_F(Ping, ABridgeThatCannotStartFailsTheCheck) {
  ProxyTestApp missing(dir_.path());
  auto result = run(ping(missing, ProxyOptions{"socks5", "127.0.0.1", 1, {}, {}}, endpoints()));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "无法Ping通:No such file or directory");
}

}  // namespace
}  // namespace ondrask::proxy
