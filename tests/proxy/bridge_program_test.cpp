// The bridge program against real upstream proxies on loopback, driven by libcurl and raw sockets.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <curl/curl.h>

#include <atomic>
#include <cerrno>
#include <cctype>
#include <mutex>
#include <thread>
#include <gtest/gtest.h>

#include "browser/proxy/bridge_process.h"
#include "browser/proxy/proxy_config.h"
#include "core/native_settings.h"
#include "crypto/bridge_cipher.h"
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

// A bridge started directly, with its time bounds shortened for a test.
StartedBridge bridge_with_limits(const std::string& protocol, std::uint16_t upstream_port,
                                 std::chrono::milliseconds handshake, std::chrono::milliseconds idle) {
  // A port picked free may be taken by a test beside this one before the bridge binds it: then
  // the bridge ends and starts again on another.
  for (int attempt = 1;; ++attempt) {
    auto port = free_port();
    auto document = to_json_text(build_proxy_config(port, protocol, "127.0.0.1", upstream_port, kUser, kPass));
    auto encrypted = crypto::encrypt(native_settings().bridge_passphrase, document);
    // Through the environment, as the application gives it: on the command line the document would
    // show in the process list, which a test running beside this one watches.
    auto process = platform::Process::spawn(
        std::filesystem::path(ONDRASK_TEST_BIN_DIR) / "tools" / "pclient",
        {"-c", "env:PCLIENT_DOCUMENT", "-p", std::to_string(port), "--handshake-limit-ms",
         std::to_string(handshake.count()), "--idle-limit-ms", std::to_string(idle.count())},
        {"PCLIENT_DOCUMENT=" + *encrypted});
    if (!process) throw std::runtime_error(process.error());
    if (wait_own_listeners(**process, {port})) return StartedBridge{std::move(*process), port};
    if (attempt == 5) throw std::runtime_error("the bridge does not listen");
  }
}

std::size_t open_descriptors(const StartedBridge& bridge) {
  auto fd_dir = "/proc/" + std::to_string(bridge.process->pid()) + "/fd";
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator(fd_dir), std::filesystem::directory_iterator()));
}

// Polls until the bridge holds at most `count` descriptors; the bound only stops a hung test.
bool descriptors_fall_to(const StartedBridge& bridge, std::size_t count) {
  for (int i = 0; i < 300; ++i) {
    if (open_descriptors(bridge) <= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// Sends raw bytes to a bridge on a new connection and returns everything it answers until it
// closes or stays silent for `limit_seconds` (short for peers that may hold the connection). With
// `half_close` the client ends its sending side after the request.
std::string exchange_briefly(std::uint16_t port, const std::string& request, int limit_seconds = 5,
                             bool half_close = false) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval limit{limit_seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    if (half_close) ::shutdown(fd, SHUT_WR);
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return reply;
}

// The same, waiting out any ordinary answer.
std::string exchange(std::uint16_t port, const std::string& request) { return exchange_briefly(port, request, 10); }

// A client connection to the bridge that reads one response at a time (heads with
// Content-Length), so that several requests can share it.
class KeptConnection {
 public:
  explicit KeptConnection(std::uint16_t port, int limit_seconds = 10) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval limit{limit_seconds, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~KeptConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return connected_; }
  void send(const std::string& bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  void finish_sending() { ::shutdown(fd_, SHUT_WR); }
  // Leaves with a reset instead of an orderly end.
  void reset() {
    linger abort{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(fd_);
    fd_ = -1;
  }

  // Reads until `text` has come; false when the connection ends or stays silent first.
  bool read_until(const std::string& text) {
    while (buffer_.find(text) == std::string::npos)
      if (!fill()) return false;
    return true;
  }

  // The status line and the body of the next response; empty when none comes.
  std::pair<std::string, std::string> response() {
    while (buffer_.find("\r\n\r\n") == std::string::npos && fill()) {
    }
    auto end = buffer_.find("\r\n\r\n");
    if (end == std::string::npos) return {};
    std::string head = buffer_.substr(0, end + 4);
    buffer_.erase(0, end + 4);
    std::size_t length = 0;
    if (auto at = head.find("Content-Length: "); at != std::string::npos) length = std::stoul(head.substr(at + 16));
    while (buffer_.size() < length && fill()) {
    }
    std::string body = buffer_.substr(0, length);
    buffer_.erase(0, std::min(length, buffer_.size()));
    return {head.substr(0, head.find("\r\n")), body};
  }

  // Whether the last read gave up waiting (rather than seeing the end or a reset).
  bool timed_out() const { return timed_out_; }

 private:
  bool fill() {
    char chunk[4096];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    timed_out_ = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
  int fd_;
  bool connected_ = false;
  bool timed_out_ = false;
  std::string buffer_;
};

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

// Several requests, for two origins, with bodies of both framings, on one kept-alive connection:
// each goes to the origin its target names, with that origin's Host, whatever the client's Host.
TEST_P(ThroughUpstream, EveryRequestOnAKeptConnectionGoesToItsOwnOrigin) {
  auto second = start_origin();
  ASSERT_TRUE(second->peer->ready());
  auto started = bridge(protocol(), upstream_->port());
  const auto first_origin = "127.0.0.1:" + std::to_string(origin_->http_port);
  const auto second_origin = "127.0.0.1:" + std::to_string(second->http_port);
  KeptConnection client(started.port);
  ASSERT_TRUE(client.connected());
  struct Exchange {
    std::string request;
    std::string body;  // what /host answers: the Host the origin saw
  };
  for (const auto& [request, body] : std::vector<Exchange>{
           {"GET http://" + first_origin + "/host HTTP/1.1\r\nHost: evil.example\r\nConnection: host\r\n\r\n",
            first_origin},
           {"POST http://" + second_origin + "/host HTTP/1.1\r\nHost: " + second_origin +
                "\r\nContent-Length: 3\r\n\r\nabc",
            second_origin},
           {"POST http://" + first_origin + "/host HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                "3\r\nabc\r\n0\r\n\r\n",
            first_origin},
           {"GET http://" + second_origin + "/host HTTP/1.1\r\n\r\n", second_origin},
       }) {
    client.send(request);
    auto [status, answered] = client.response();
    EXPECT_EQ(status, "HTTP/1.1 200 OK") << request;
    EXPECT_EQ(answered, body) << request;
  }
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

// A listening socket on 127.0.0.1 at `port` (0: any free one); `bound` gets the port it took.
int listen_on_loopback(std::uint16_t port, std::uint16_t& bound) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listener, 16);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  bound = ntohs(address.sin_port);
  return listener;
}

// A hostile upstream (or origin) on loopback: for each connection it reads and answers in turns,
// the way the script says, then holds the connection until the test ends.
class ScriptedUpstream {
 public:
  // As `read`: everything up to the end of the next head.
  static constexpr std::size_t kHead = SIZE_MAX;
  struct Turn {
    std::size_t read;    // bytes to read before answering
    std::string answer;
    std::chrono::milliseconds pause{};  // before answering
  };
  explicit ScriptedUpstream(std::vector<Turn> script, std::uint16_t port = 0) : script_(std::move(script)) {
    listener_ = listen_on_loopback(port, port_);
    thread_ = std::thread([this] {
      for (int fd; (fd = ::accept(listener_, nullptr, nullptr)) >= 0;) {
        accepted_.push_back(fd);
        ++connections_;
        for (const auto& [read, answer, pause] : script_) {
          if (read == kHead ? !read_head(fd) : !read_exactly(fd, read)) break;
          std::this_thread::sleep_for(pause);
          ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
        }
      }
    });
  }
  ~ScriptedUpstream() {
    ::shutdown(listener_, SHUT_RDWR);  // ends the accept loop
    thread_.join();
    ::close(listener_);
    for (int fd : accepted_) ::close(fd);
  }
  std::uint16_t port() const { return port_; }
  // Connections accepted so far.
  int connections() const { return connections_; }

 private:
  static bool read_exactly(int fd, std::size_t count) {
    std::string got(count, '\0');
    return count == 0 || ::recv(fd, got.data(), count, MSG_WAITALL) == static_cast<ssize_t>(count);
  }
  static bool read_head(int fd) {
    std::string head;
    for (char byte; !head.ends_with("\r\n\r\n");) {
      if (::recv(fd, &byte, 1, 0) != 1) return false;
      head += byte;
    }
    return true;
  }

  std::vector<Turn> script_;
  std::atomic<int> connections_ = 0;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::vector<int> accepted_;
  std::thread thread_;
};

// An origin that answers nothing and keeps every byte it is sent, to show what reached it.
class RecordingOrigin {
 public:
  RecordingOrigin() {
    listener_ = listen_on_loopback(0, port_);
    thread_ = std::thread([this] {
      for (int fd; (fd = ::accept(listener_, nullptr, nullptr)) >= 0;) {
        timeval limit{0, 100'000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        char buffer[4096];
        for (ssize_t n; !stopping_;) {
          n = ::recv(fd, buffer, sizeof buffer, 0);
          if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) break;
          if (n > 0) {
            std::lock_guard lock(mutex_);
            received_.append(buffer, static_cast<std::size_t>(n));
          }
        }
        ::close(fd);
      }
    });
  }
  ~RecordingOrigin() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }
  std::string received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_ = false;
  std::mutex mutex_;
  std::string received_;
  std::thread thread_;
};

// What another parser could read as a second request, or read otherwise than the bridge does,
// never reaches the origin: a chunk extension or trailer line holding a bare LF (which nginx takes
// as a line end), or a control byte in a header value. Refused with 400 before it goes on.
TEST(BridgeProgram, RefusesRequestLinesAnOriginCouldReadAnotherWay) {
  using namespace std::chrono_literals;
  TempDir dir;
  auto socks = start_microsocks(dir);
  ASSERT_TRUE(socks->ready());
  RecordingOrigin origin;
  auto started = bridge_with_limits("socks5", socks->port(), 15s, 2s);
  const auto post = "POST http://127.0.0.1:" + std::to_string(origin.port()) +
                    "/ok HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  const auto get = "GET http://127.0.0.1:" + std::to_string(origin.port()) + "/ok HTTP/1.1\r\n";
  for (const auto& request : std::vector<std::string>{
           post + "0;\nx\n\nGET /SMUGGLED HTTP/1.1\nHost: x\n\n\r\n\r\n",
           post + "0\r\nx: y\n\nGET /SMUGGLED HTTP/1.1\nHost: x\n\n\r\n\r\n",
           post + "3;a=\"\nSMUGGLED\"\r\nabc\r\n0\r\n\r\n",
           post + "3;a\x01SMUGGLED\r\nabc\r\n0\r\n\r\n",
           post + "3;=SMUGGLED\r\nabc\r\n0\r\n\r\n",
           post + "0\r\nSMUGGLED:\x7f\r\n\r\n",
           post + "0\r\n folded: SMUGGLED\r\n\r\n",
           get + "X-Test: a\x01SMUGGLED\r\n\r\n",
           get + "X-Test: a\x7fSMUGGLED\r\n\r\n",
           get + "X-Test: a\x0bSMUGGLED\r\n\r\n",
       }) {
    auto reply = exchange_briefly(started.port, request, 10);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 400 "))
        << ::testing::PrintToString(request) << " -> " << reply.substr(0, 80);
  }
  EXPECT_EQ(origin.received().find("SMUGGLED"), std::string::npos) << origin.received();
  // Well-formed extensions and trailers pass.
  ScriptedUpstream ok({{ScriptedUpstream::kHead, ""},
                       {ScriptedUpstream::kHead, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nok\n"}});
  auto reply = exchange_briefly(started.port,
                                "POST http://127.0.0.1:" + std::to_string(ok.port()) +
                                    "/ HTTP/1.1\r\nTransfer-Encoding: chunked\r\nX-Tab: a\tb\r\n"
                                    "Connection: close\r\n\r\n"
                                    "3 ; a=b;c=\"d \\\" e\"\r\nabc\r\n0;last\r\nX-Sum: 1\r\n\r\n",
                                10);
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 ")) << reply.substr(0, 80);
}

// A client that has sent its request and then ended its sending side (a FIN) is still answered:
// alone, after a body, and after pipelined requests.
TEST_P(ThroughUpstream, AClientThatHalfClosesIsStillAnswered) {
  using namespace std::chrono_literals;
  ScriptedUpstream slow({{ScriptedUpstream::kHead, "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nfirst\n", 300ms},
                         {ScriptedUpstream::kHead, "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nsecond\n", 300ms}});
  auto started = bridge(protocol(), upstream_->port());
  const auto request = "GET http://127.0.0.1:" + std::to_string(slow.port()) + "/ok HTTP/1.1\r\n";
  struct Case {
    std::string request;
    std::vector<std::string> bodies;
  };
  for (const auto& [sent, bodies] : std::vector<Case>{
           {request + "Connection: close\r\n\r\n", {"first\n"}},
           {"POST" + request.substr(3) + "Content-Length: 5\r\n\r\nhello", {"first\n"}},
           {request + "\r\n" + request + "Connection: close\r\n\r\n", {"first\n", "second\n"}},
       }) {
    auto reply = exchange_briefly(started.port, sent, 10, true);
    for (const auto& body : bodies)
      EXPECT_NE(reply.find("\r\n\r\n" + body), std::string::npos) << sent << " -> " << reply;
  }
}

TEST(BridgeProgram, RefusesMalformedUpstreamReplies) {
  const std::string connect = "CONNECT 127.0.0.1:9 HTTP/1.1\r\n\r\n";
  struct Case {
    const char* name;
    std::string protocol;
    std::vector<ScriptedUpstream::Turn> script;
    std::string reply_text;
  };
  const std::string greeting_with_auth = std::string("\x05\x02", 2);
  const std::size_t auth_length = 3 + kUser.size() + kPass.size();
  for (const auto& c : std::vector<Case>{
           {"SOCKS5 credentials answered with version 7", "socks5",
            {{4, greeting_with_auth}, {auth_length, std::string("\x07\x00", 2)},
             {10, std::string("\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x09", 10)}},
            "malformed reply"},
           {"an endless reply head", "http", {{0, "HTTP/1.1 200 OK\r\nX: " + std::string(20 * 1024, 'a')}},
            "reply head is too large"},
       }) {
    ScriptedUpstream upstream(c.script);
    auto started = bridge(c.protocol, upstream.port());
    auto reply = exchange_briefly(started.port, connect, 15);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 502 ")) << c.name << ": " << reply.substr(0, 80);
    EXPECT_NE(reply.find(c.reply_text), std::string::npos) << c.name << ": " << reply;
  }
}

// An upstream that never answers the bridge's handshake: plain requests and tunnels are answered
// 504 at the handshake bound. One that opens tunnels and then never says another word: tunnels
// that the client has half-closed end. No descriptor stays behind.
TEST(BridgeProgram, ASilentUpstreamLeavesNoDescriptorBehind) {
  using namespace std::chrono_literals;
  ScriptedUpstream mute(std::vector<ScriptedUpstream::Turn>{});
  ScriptedUpstream silent({{1, "HTTP/1.1 200 Connection established\r\n\r\n"}});
  auto to_mute = bridge_with_limits("http", mute.port(), 1s, 300s);
  auto to_silent = bridge("http", silent.port());
  const auto idle_mute = open_descriptors(to_mute);
  const auto idle_silent = open_descriptors(to_silent);
  constexpr int kEach = 10;
  std::vector<std::unique_ptr<KeptConnection>> waiting;
  std::vector<std::unique_ptr<KeptConnection>> tunnels;
  for (int i = 0; i < kEach; ++i) {
    waiting.push_back(std::make_unique<KeptConnection>(to_mute.port, 40));
    waiting.back()->send(i % 2 ? "GET http://127.0.0.1:9/ HTTP/1.1\r\n\r\n" : "CONNECT 127.0.0.1:9 HTTP/1.1\r\n\r\n");
    tunnels.push_back(std::make_unique<KeptConnection>(to_silent.port));
    tunnels.back()->send("CONNECT 127.0.0.1:9 HTTP/1.1\r\n\r\n");
  }
  for (auto& tunnel : tunnels) {
    EXPECT_EQ(tunnel->response().first, "HTTP/1.1 200 Connection established");
    tunnel->finish_sending();
  }
  EXPECT_GT(open_descriptors(to_silent), idle_silent + kEach);
  for (auto& client : waiting) EXPECT_EQ(client->response().first.substr(0, 12), "HTTP/1.1 504");
  EXPECT_TRUE(descriptors_fall_to(to_mute, idle_mute)) << open_descriptors(to_mute) << " > " << idle_mute;
  EXPECT_TRUE(descriptors_fall_to(to_silent, idle_silent)) << open_descriptors(to_silent) << " > " << idle_silent;
}

// A reply whose body stalls, plain (sized or chunked) or in a tunnel: once its client has gone,
// by an orderly end or a reset, the bridge lets go of both sides.
TEST_P(ThroughUpstream, AStalledReplyIsLetGoOnceItsClientLeaves) {
  ScriptedUpstream sized({{1, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nabc"}});
  ScriptedUpstream chunked({{1, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n"}});
  auto started = bridge(protocol(), upstream_->port());
  const auto idle = open_descriptors(started);
  std::vector<std::unique_ptr<KeptConnection>> clients;
  for (auto origin : {sized.port(), chunked.port()}) {
    auto authority = "127.0.0.1:" + std::to_string(origin);
    for (int i = 0; i < 4; ++i) {
      clients.push_back(std::make_unique<KeptConnection>(started.port));
      clients.back()->send("GET http://" + authority + "/stall HTTP/1.1\r\n\r\n");
      EXPECT_TRUE(clients.back()->read_until("abc")) << authority;
      clients.push_back(std::make_unique<KeptConnection>(started.port));
      clients.back()->send("CONNECT " + authority + " HTTP/1.1\r\n\r\nGET /stall HTTP/1.1\r\nHost: x\r\n\r\n");
      EXPECT_TRUE(clients.back()->read_until("abc")) << authority << " (tunnel)";
    }
  }
  EXPECT_GT(open_descriptors(started), idle + clients.size());
  for (std::size_t i = 0; i < clients.size(); ++i) {
    if ((i / 2) % 2) {
      clients[i]->reset();
    } else {
      clients[i].reset();
    }
  }
  EXPECT_TRUE(descriptors_fall_to(started, idle)) << open_descriptors(started) << " open, " << idle << " when idle";
}

// While nothing moves, a plain exchange holds its two sockets and nothing more, as a tunnel does:
// the pipe that carries a body is taken only while bytes flow.
TEST(BridgeProgram, AStalledExchangeHoldsOnlyItsSockets) {
  TempDir dir;
  auto socks = start_microsocks(dir);
  ASSERT_TRUE(socks->ready());
  ScriptedUpstream stalled({{1, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nabc"}});
  auto started = bridge("socks5", socks->port());
  const auto idle = open_descriptors(started);
  constexpr std::size_t kStalled = 12;
  std::vector<std::unique_ptr<KeptConnection>> clients;
  for (std::size_t i = 0; i < kStalled; ++i) {
    clients.push_back(std::make_unique<KeptConnection>(started.port));
    clients.back()->send("GET http://127.0.0.1:" + std::to_string(stalled.port()) + "/stall HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(clients.back()->read_until("abc"));
  }
  constexpr std::size_t kPooledPipeDescriptors = 2 * 4;  // a few idle pipes stay pooled
  EXPECT_LE(open_descriptors(started), idle + 2 * kStalled + kPooledPipeDescriptors);
}

// The handshake bound is for the upstream alone: an origin that thinks for longer is waited for.
TEST_P(ThroughUpstream, ASlowOriginIsWaitedForPastTheHandshakeBound) {
  using namespace std::chrono_literals;
  ScriptedUpstream slow({{1, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nlate\n", 5s}});
  auto started = bridge_with_limits(protocol(), upstream_->port(), 3s, 300s);
  KeptConnection client(started.port, 30);
  client.send("GET http://127.0.0.1:" + std::to_string(slow.port()) + "/ HTTP/1.1\r\n\r\n");
  auto [status, body] = client.response();
  EXPECT_EQ(status, "HTTP/1.1 200 OK");
  EXPECT_EQ(body, "late\n");
}

// Nothing moving either way for the idle bound ends an exchange: an origin that never answers is
// answered 504, a stalled body is cut off although its client stays, and both sides are let go.
TEST(BridgeProgram, AnExchangeInWhichNothingMovesEnds) {
  using namespace std::chrono_literals;
  TempDir dir;
  auto squid = start_squid(dir);
  ASSERT_TRUE(squid->ready());
  ScriptedUpstream mute(std::vector<ScriptedUpstream::Turn>{});
  ScriptedUpstream stalled({{1, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nabc"}});
  auto started = bridge_with_limits("http", squid->port(), 15s, 1500ms);
  const auto idle = open_descriptors(started);
  KeptConnection waiting(started.port, 60);
  waiting.send("GET http://127.0.0.1:" + std::to_string(mute.port()) + "/ HTTP/1.1\r\n\r\n");
  KeptConnection reading(started.port, 60);
  reading.send("GET http://127.0.0.1:" + std::to_string(stalled.port()) + "/ HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(reading.read_until("abc"));
  auto [status, text] = waiting.response();
  EXPECT_EQ(status.substr(0, 12), "HTTP/1.1 504") << status;
  EXPECT_FALSE(reading.read_until("never sent"));
  EXPECT_FALSE(reading.timed_out()) << "the bridge ended the stalled reply";
  EXPECT_TRUE(descriptors_fall_to(started, idle)) << open_descriptors(started) << " open, " << idle << " when idle";
}

// A tunnel refused for a passing reason (squid's 503 for an origin that is down) is answered as
// it came, once, and the port keeps its fast route; only a refusal of tunnels as policy (403 for
// CONNECT to a port) sends that port's plain requests the absolute-form way.
TEST(BridgeProgram, OnlyAPolicyRefusalOfTunnelsChangesAPortsRoute) {
  TempDir dir;
  auto origin = start_origin();
  ASSERT_TRUE(origin->peer->ready());
  auto squid = start_squid(dir, "acl no_tunnels port " + std::to_string(origin->http_port) +
                                    "\nhttp_access deny CONNECT no_tunnels\n");
  ASSERT_TRUE(squid->ready());
  auto started = bridge("http", squid->port());
  // Squid marks the replies it forwarded itself, and leaves those in tunnels alone.
  auto forwarded_by_squid = [](const std::string& reply) {
    return reply.substr(0, reply.find("\r\n\r\n")).find("\r\nVia: ") != std::string::npos;
  };
  const auto down = free_port();
  const auto get_down = "GET http://127.0.0.1:" + std::to_string(down) + "/ HTTP/1.1\r\nConnection: close\r\n\r\n";
  auto refused = exchange(started.port, get_down);
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 503 ")) << refused.substr(0, 200);
  EXPECT_FALSE(forwarded_by_squid(refused)) << "sent a second time: " << refused.substr(0, 300);
  {
    ScriptedUpstream up_again({{1, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nup\n"}}, down);
    auto served = exchange(started.port, get_down);
    EXPECT_TRUE(served.starts_with("HTTP/1.1 200 ")) << served.substr(0, 200);
    EXPECT_FALSE(forwarded_by_squid(served)) << "the port lost its tunnels: " << served.substr(0, 300);
  }
  const auto get_refusing = "GET http://127.0.0.1:" + std::to_string(origin->http_port) +
                            "/index.html HTTP/1.1\r\nConnection: close\r\n\r\n";
  auto policy = exchange(started.port, get_refusing);
  EXPECT_TRUE(policy.starts_with("HTTP/1.1 200 ")) << policy.substr(0, 200);
  EXPECT_TRUE(forwarded_by_squid(policy)) << policy.substr(0, 300);
  EXPECT_NE(policy.find("hello origin"), std::string::npos);

  // An upstream whose every answer is 503: each request reaches it once, as a tunnel.
  ScriptedUpstream unavailable({{1, "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n"}});
  auto to_unavailable = bridge("http", unavailable.port());
  for (int i = 0; i < 2; ++i) {
    const std::string get = "GET http://127.0.0.1:9/ HTTP/1.1\r\n\r\n";
    auto reply = exchange(to_unavailable.port, get);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << reply.substr(0, 80);
  }
  EXPECT_EQ(unavailable.connections(), 2);
}

// Interim replies count against the one bound of the final head: an origin that keeps sending
// "100 Continue" cannot hold a request without end.
TEST(BridgeProgram, EndlessInterimRepliesAreCutOff) {
  TempDir dir;
  auto squid = start_squid(dir);
  ASSERT_TRUE(squid->ready());
  std::string interims;
  while (interims.size() < 32 * 1024)  // twice the bound of a reply head
    interims += "HTTP/1.1 100 Continue\r\n\r\n";
  ScriptedUpstream trickling({{1, interims}});
  auto started = bridge("http", squid->port());
  const auto get = "GET http://127.0.0.1:" + std::to_string(trickling.port()) + "/ HTTP/1.1\r\n\r\n";
  auto reply = exchange(started.port, get);
  EXPECT_NE(reply.find("HTTP/1.1 502 "), std::string::npos)
      << reply.substr(reply.size() - std::min<std::size_t>(reply.size(), 200));
  EXPECT_NE(reply.find("reply head is too large"), std::string::npos);
}

// Interim replies do not put off the final head: it must come within the idle bound counted from
// the request, however often the origin says "100 Continue".
TEST(BridgeProgram, InterimRepliesDoNotPutOffTheFinalHead) {
  using namespace std::chrono_literals;
  TempDir dir;
  auto socks = start_microsocks(dir);
  ASSERT_TRUE(socks->ready());
  std::vector<ScriptedUpstream::Turn> script{{1, "HTTP/1.1 100 Continue\r\n\r\n"}};
  for (int i = 0; i < 25; ++i) script.push_back({0, "HTTP/1.1 100 Continue\r\n\r\n", 100ms});
  script.push_back({0, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nlate\n"});
  ScriptedUpstream trickling(std::move(script));
  auto started = bridge_with_limits("socks5", socks->port(), 15s, 1s);
  const auto get = "GET http://127.0.0.1:" + std::to_string(trickling.port()) + "/ HTTP/1.1\r\n\r\n";
  auto reply = exchange(started.port, get);
  EXPECT_NE(reply.find("HTTP/1.1 504 "), std::string::npos)
      << reply.substr(reply.size() - std::min<std::size_t>(reply.size(), 200));
  EXPECT_EQ(reply.find("late"), std::string::npos);
}

// Out of descriptors, a new client is answered or refused, never left waiting in the backlog.
TEST(BridgeProgram, ClientsBeyondTheDescriptorLimitAreToldSo) {
  std::optional<ScriptedUpstream> upstream(std::in_place,
                                           std::vector<ScriptedUpstream::Turn>{{1, "HTTP/1.1 200 Connection established\r\n\r\n"}});
  auto started = bridge("http", upstream->port());
  const rlimit few{40, 40};
  ASSERT_EQ(::prlimit(started.process->pid(), RLIMIT_NOFILE, &few, nullptr), 0);
  constexpr int kClients = 40;  // twice as many tunnels as fit
  std::vector<std::unique_ptr<KeptConnection>> clients;
  int tunnels = 0;
  int turned_away = 0;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<KeptConnection>(started.port, 3));
    if (!clients.back()->connected()) {
      ++turned_away;
      continue;
    }
    clients.back()->send("CONNECT 127.0.0.1:9 HTTP/1.1\r\n\r\n");
    auto status = clients.back()->response().first;
    if (status == "HTTP/1.1 200 Connection established") {
      ++tunnels;
    } else {
      EXPECT_FALSE(clients.back()->timed_out()) << "client " << i << " was left waiting";
      EXPECT_TRUE(status.starts_with("HTTP/1.1 503") || status.starts_with("HTTP/1.1 502") || status.empty())
          << status;
      ++turned_away;
    }
  }
  EXPECT_GT(tunnels, 5);
  EXPECT_GT(turned_away, 5);
  EXPECT_EQ(tunnels + turned_away, kClients) << "every client had its answer";
  clients.clear();
  upstream.reset();  // every tunnel ends
  // Served again (502: the upstream is gone) once the tunnels have ended.
  std::string status;
  for (int i = 0; i < 50 && !status.starts_with("HTTP/1.1 502"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    KeptConnection later(started.port);
    later.send("CONNECT 127.0.0.1:9 HTTP/1.1\r\n\r\n");
    status = later.response().first;
  }
  EXPECT_TRUE(status.starts_with("HTTP/1.1 502")) << status;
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
           {"GET http://127.0.0.1:1/a\tb HTTP/1.1\r\n\r\n", "HTTP/1.1 400 "},
           {"GET http://127.0.0.1:1/a\x7f\x01 HTTP/1.1\r\n\r\n", "HTTP/1.1 400 "},
           {"GET http://127.0.0.1:1/a\x0b\x0c HTTP/1.1\r\n\r\n", "HTTP/1.1 400 "},
           {"GET http://127.0.0.1:1/ HTTP/1.1\r\nX: " + std::string(70 * 1024, 'a') + "\r\n\r\n", "HTTP/1.1 431 "},
           {"POST http://127.0.0.1:1/ HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n",
            "HTTP/1.1 400 "},
           {"POST http://127.0.0.1:1/ HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\n", "HTTP/1.1 400 "},
           {"CONNECT 127.0.0.1:80 HTTP/1.1\r\n\r\n", "HTTP/1.1 502 "},
           {"GET http://127.0.0.1:80/ HTTP/1.1\r\n\r\n", "HTTP/1.1 502 "},
           // Stray empty lines before a request (after a body, say) are passed over.
           {"\r\nGET http://127.0.0.1:80/ HTTP/1.1\r\n\r\n", "HTTP/1.1 502 "},
           {"\r\n\r\n\r\nCONNECT 127.0.0.1:80 HTTP/1.1\r\n\r\n", "HTTP/1.1 502 "},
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
  // Every tunnel's sockets are released once both ends have closed; a few idle pipes stay pooled.
  constexpr std::size_t kPooledPipeDescriptors = 2 * 4;
  for (int i = 0; i < 100 && descriptors() > idle_descriptors + kPooledPipeDescriptors; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_LE(descriptors(), idle_descriptors + kPooledPipeDescriptors);
}

// Any local user may read every process's command line; the document, which carries its own key,
// must never be there, not even for the first moments of a bridge's life.
TEST(BridgeProgram, ItsDocumentNeverShowsInTheProcessList) {
  const auto key = crypto::encrypt(native_settings().bridge_passphrase, "x")->substr(0, 32);
  std::atomic<bool> starting = true;
  std::atomic<int> seen = 0;
  std::atomic<int> bridges_read = 0;
  // Only the bridges' command lines are read: reading a process's command line takes a lock on its
  // memory map, and the whole list would slow every process starting beside the test.
  std::thread reader([&] {
    while (starting) {
      for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        if (!std::isdigit(static_cast<unsigned char>(entry.path().filename().string()[0]))) continue;
        if (read_file(entry.path() / "comm") != "pclient\n") continue;
        if (read_file(entry.path() / "cmdline").find(key) != std::string::npos) ++seen;
        ++bridges_read;
      }
    }
  });
  constexpr int kStarters = 4;
  constexpr int kStartsEach = 8;
  std::atomic<int> ready = 0;
  std::vector<std::thread> starters;
  for (int i = 0; i < kStarters; ++i)
    starters.emplace_back([&] {
      for (int n = 0; n < kStartsEach; ++n) {
        auto started = run(start_proxy_program(std::filesystem::path(ONDRASK_TEST_BIN_DIR) / "tools" / "pclient",
                                               ProxyOptions{"http", "127.0.0.1", 3128, kUser, kPass}));
        if (started) ++ready;
      }
    });
  for (auto& starter : starters) starter.join();
  starting = false;
  reader.join();
  // Every bridge must be ready within its limit, even beside the reader.
  EXPECT_EQ(ready, kStarters * kStartsEach);
  EXPECT_GT(bridges_read, kStarters * kStartsEach) << "the bridges' command lines were read all along";
  EXPECT_EQ(seen, 0);
}

// Once its connections are gone for a while the bridge starts its event loop afresh (to give the
// memory of a burst back); clients before, around and after that moment are all served.
TEST(BridgeProgram, ServesOnAcrossItsQuietMoments) {
  auto started = bridge("socks5", free_port());
  for (int round = 0; round < 2; ++round) {
    std::vector<std::unique_ptr<KeptConnection>> many;
    for (int i = 0; i < 50; ++i) {
      many.push_back(std::make_unique<KeptConnection>(started.port));
      many.back()->send("CONNECT 127.0.0.1:80 HTTP/1.1\r\n\r\n");
    }
    for (auto& c : many) EXPECT_TRUE(c->response().first.starts_with("HTTP/1.1 502")) << round;
    many.clear();
    for (int i = 0; i < 30; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      auto reply = exchange(started.port, "CONNECT 127.0.0.1:80 HTTP/1.1\r\n\r\n");
      EXPECT_TRUE(reply.starts_with("HTTP/1.1 502")) << round << " " << i;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1100 + 37 * round));
  }
  EXPECT_EQ(started.process->try_wait(), std::nullopt);
}

}  // namespace
}  // namespace ondrask::proxy
