// The bridge program against real upstream proxies on loopback, driven by libcurl and raw sockets.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <curl/curl.h>
#include <thread>
#include <gtest/gtest.h>

#include "browser/proxy/bridge_process.h"
#include "../support/scoped_env.h"
#include "peers.h"
#include "test_app.h"

namespace ondrask::proxy {
namespace {

using namespace ondrask::testing;

struct Fetched {
  CURLcode code = CURLE_OK;
  long status = 0;
  long connect_status = 0;
  std::string body;
};

std::size_t append(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

Fetched fetch(std::uint16_t proxy_port, const std::string& url, bool tunnel, const std::string& ca_file = {}) {
  Fetched fetched;
  CURL* curl = curl_easy_init();
  std::string proxy = "http://127.0.0.1:" + std::to_string(proxy_port);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
  curl_easy_setopt(curl, CURLOPT_HTTPPROXYTUNNEL, tunnel ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &fetched.body);
  if (!ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
  fetched.code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &fetched.status);
  curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &fetched.connect_status);
  curl_easy_cleanup(curl);
  return fetched;
}

StartedBridge bridge(const std::string& protocol, std::uint16_t port, std::optional<std::string> user = kUser,
                     std::optional<std::string> pass = kPass) {
  auto started = run(start_proxy_program(std::filesystem::path(ONDRASK_TEST_BIN_DIR) / "tools" / "pclient",
                                         ProxyOptions{protocol, "127.0.0.1", port, user, pass}));
  if (!started) throw std::runtime_error(started.error());
  return std::move(*started);
}

// Sends raw bytes to a bridge and returns everything it answers until it closes.
std::string exchange(std::uint16_t port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return reply;
}

enum class Kind { socks5, tinyproxy, squid, tls_squid };

struct UpstreamCase {
  Kind kind;
  const char* name;
  long refused_status;  // what a wrong password turns into at the browser
};

void PrintTo(const UpstreamCase& c, std::ostream* out) { *out << c.name; }

class ThroughUpstream : public ::testing::TestWithParam<UpstreamCase> {
 protected:
  void SetUp() override {
    origin_ = start_origin();
    ASSERT_TRUE(origin_->peer->ready());
    switch (GetParam().kind) {
      case Kind::socks5: upstream_ = start_microsocks(dir_); break;
      case Kind::tinyproxy: upstream_ = start_tinyproxy(dir_); break;
      case Kind::squid: upstream_ = start_squid(dir_); break;
      case Kind::tls_squid:
        backend_ = start_squid(dir_);
        ASSERT_TRUE(backend_->ready());
        upstream_ = start_stunnel(dir_, backend_->port());
        ssl_cert_file_.emplace("SSL_CERT_FILE", test_ca().ca_file.string());  // inherited by the bridge
        break;
    }
    ASSERT_TRUE(upstream_->ready());
  }

  std::string protocol() const {
    switch (GetParam().kind) {
      case Kind::socks5: return "socks5";
      case Kind::tls_squid: return "https";
      default: return "http";
    }
  }

  TempDir dir_;
  std::unique_ptr<Origin> origin_;
  std::unique_ptr<Peer> backend_;
  std::unique_ptr<Peer> upstream_;
  std::optional<ScopedEnv> ssl_cert_file_;  // set for the TLS upstream only
};

TEST_P(ThroughUpstream, ReachesTheOriginPlainAndThroughATunnel) {
  auto started = bridge(protocol(), upstream_->port());
  auto url = "http://127.0.0.1:" + std::to_string(origin_->http_port) + "/index.html";
  for (bool tunnel : {false, true}) {
    auto fetched = fetch(started.port, url, tunnel);
    EXPECT_EQ(fetched.code, CURLE_OK) << curl_easy_strerror(fetched.code) << (tunnel ? " (tunnel)" : " (plain)");
    EXPECT_EQ(fetched.status, 200);
    EXPECT_EQ(fetched.body, "hello origin\n");
  }
  // TLS to the origin inside the tunnel, and a second request on a fresh connection.
  auto secure = fetch(started.port, "https://127.0.0.1:" + std::to_string(origin_->https_port) + "/json", true,
                      test_ca().ca_file.string());
  EXPECT_EQ(secure.code, CURLE_OK) << curl_easy_strerror(secure.code);
  EXPECT_NE(secure.body.find("203.0.113.7"), std::string::npos);
}

TEST_P(ThroughUpstream, WrongCredentialsFailWithAStatus) {
  auto started = bridge(protocol(), upstream_->port(), kUser, "wrong");
  auto url = "http://127.0.0.1:" + std::to_string(origin_->http_port) + "/index.html";
  auto tunnel = fetch(started.port, url, true);
  EXPECT_NE(tunnel.code, CURLE_OK);
  EXPECT_EQ(tunnel.connect_status, GetParam().refused_status);
  auto plain = fetch(started.port, url, false);
  EXPECT_EQ(plain.code, CURLE_OK) << curl_easy_strerror(plain.code);
  EXPECT_EQ(plain.status, GetParam().refused_status);
  EXPECT_EQ(started.process->try_wait(), std::nullopt) << "the bridge must keep running";
}

INSTANTIATE_TEST_SUITE_P(Upstreams, ThroughUpstream,
                         ::testing::Values(UpstreamCase{Kind::socks5, "socks5", 502},
                                           UpstreamCase{Kind::tinyproxy, "tinyproxy", 401},
                                           UpstreamCase{Kind::squid, "squid", 407},
                                           UpstreamCase{Kind::tls_squid, "tls_squid", 407}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BridgeProgram, RefusesAnUpstreamWhoseCertificateDoesNotVerify) {
  TempDir dir;
  auto origin = start_origin();
  auto squid = start_squid(dir);
  ASSERT_TRUE(squid->ready());
  auto untrusted = start_stunnel(dir, squid->port(), false);
  auto trusted_but_unconfigured = start_stunnel(dir, squid->port(), true);  // the test CA is not trusted here
  ASSERT_TRUE(untrusted->ready() && trusted_but_unconfigured->ready());
  auto url = "http://127.0.0.1:" + std::to_string(origin->http_port) + "/index.html";
  for (auto port : {untrusted->port(), trusted_but_unconfigured->port()}) {
    auto started = bridge("https", port);
    auto tunnel = fetch(started.port, url, true);
    EXPECT_EQ(tunnel.connect_status, 502);
    auto plain = fetch(started.port, url, false);
    EXPECT_EQ(plain.status, 502);
    EXPECT_NE(plain.body.find("certificate verify failed"), std::string::npos) << plain.body;
  }
}

TEST(BridgeProgram, AnswersBadRequestsAndUnreachableUpstreamsWithAStatus) {
  auto started = bridge("socks5", free_port());  // nothing listens upstream
  struct Case {
    std::string request;
    std::string status_line;
  };
  for (const auto& [request, status_line] : std::vector<Case>{
           {"garbage\r\n\r\n", "HTTP/1.1 400 "},
           {"GET /relative HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400 "},
           {"CONNECT 127.0.0.1 HTTP/1.1\r\n\r\n", "HTTP/1.1 400 "},
           {"CONNECT 127.0.0.1:0 HTTP/1.1\r\n\r\n", "HTTP/1.1 400 "},
           {"GET http://127.0.0.1:1/ HTTP/1.1\r\n folded: header\r\n\r\n", "HTTP/1.1 400 "},
           {"GET http://bad host/ HTTP/1.1\r\n\r\n", "HTTP/1.1 400 "},
           {"GET http://127.0.0.1:1/ HTTP/1.1\r\nX: " + std::string(70 * 1024, 'a') + "\r\n\r\n", "HTTP/1.1 431 "},
           {"CONNECT 127.0.0.1:80 HTTP/1.1\r\n\r\n", "HTTP/1.1 502 "},
           {"GET http://127.0.0.1:80/ HTTP/1.1\r\n\r\n", "HTTP/1.1 502 "},
       }) {
    auto reply = exchange(started.port, request);
    EXPECT_TRUE(reply.starts_with(status_line)) << request.substr(0, 60) << " -> " << reply.substr(0, 80);
  }
  EXPECT_EQ(started.process->try_wait(), std::nullopt);
}

TEST(BridgeProgram, HidesItsCommandLineAndCarriesManyTunnelsAtOnce) {
  TempDir dir;
  auto origin = start_origin();
  auto squid = start_squid(dir);
  ASSERT_TRUE(squid->ready());
  auto started = bridge("http", squid->port());
  auto descriptors = [&] {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& fd :
         std::filesystem::directory_iterator("/proc/" + std::to_string(started.process->pid()) + "/fd"))
      ++count;
    return count;
  };
  const auto idle_descriptors = descriptors();
  auto cmdline = read_file("/proc/" + std::to_string(started.process->pid()) + "/cmdline");
  EXPECT_EQ(cmdline.find("env:"), std::string::npos);
  EXPECT_EQ(cmdline.find(std::to_string(started.port)), std::string::npos);

  // Open every tunnel first, then use each one: they are all alive at the same time.
  constexpr int kTunnels = 200;
  std::vector<int> sockets;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(started.port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string connect = "CONNECT 127.0.0.1:" + std::to_string(origin->http_port) + " HTTP/1.1\r\n\r\n";
  for (int i = 0; i < kTunnels; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::send(fd, connect.data(), connect.size(), MSG_NOSIGNAL);
    sockets.push_back(fd);
  }
  int established = 0;
  int served = 0;
  const std::string established_line = "HTTP/1.1 200 Connection established\r\n\r\n";
  for (int fd : sockets) {
    std::string head(established_line.size(), '\0');
    if (::recv(fd, head.data(), head.size(), MSG_WAITALL) == static_cast<ssize_t>(head.size()) &&
        head == established_line)
      ++established;
  }
  const std::string get = "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  for (int fd : sockets) ::send(fd, get.data(), get.size(), MSG_NOSIGNAL);
  for (int fd : sockets) {
    std::string reply;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, static_cast<std::size_t>(n));
    if (reply.find("hello origin") != std::string::npos) ++served;
    ::close(fd);
  }
  EXPECT_EQ(established, kTunnels);
  EXPECT_EQ(served, kTunnels);
  // Every tunnel's sockets and pipes are released once both ends have closed.
  for (int i = 0; i < 100 && descriptors() > idle_descriptors; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_LE(descriptors(), idle_descriptors);
}

}  // namespace
}  // namespace ondrask::proxy
