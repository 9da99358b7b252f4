// Debian's chromium as "chrome", behind the real bridge and a real SOCKS5 upstream with
// credentials, all on loopback. Skipped where chromium or microsocks is not installed.

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include "browser/launch.h"
#include "browser/running_browsers.h"
#include "platform/process.h"
#include "test_app.h"

namespace ondrask::browser {
namespace {

using namespace ondrask::testing;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

constexpr const char* kChromium = "/usr/lib/chromium/chromium";
constexpr const char* kMicrosocks = "/usr/bin/microsocks";

// A one-page HTTP origin on 127.0.0.1 that records the request line and the peer of each request.
class Origin {
 public:
  Origin() : acceptor_(context_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    acceptor_.non_blocking(true);
    thread_ = std::thread([this] { serve(); });
  }
  ~Origin() {
    stopping_ = true;
    thread_.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  std::vector<std::pair<std::string, std::string>> requests() {
    std::lock_guard guard(mutex_);
    return requests_;
  }

 private:
  void serve() {
    while (!stopping_) {
      boost::system::error_code ec;
      tcp::socket socket(context_);
      acceptor_.accept(socket, ec);
      if (ec) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      socket.non_blocking(false);
      asio::streambuf buffer;
      asio::read_until(socket, buffer, "\r\n\r\n", ec);
      if (ec) continue;
      std::istream head(&buffer);
      std::string line;
      std::getline(head, line);
      {
        std::lock_guard guard(mutex_);
        requests_.emplace_back(line, socket.remote_endpoint(ec).address().to_string());
      }
      const std::string body = "<html><head><title>origin</title></head><body>origin</body></html>";
      std::string response = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body;
      asio::write(socket, asio::buffer(response), ec);
    }
  }

  asio::io_context context_;
  tcp::acceptor acceptor_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> requests_;
  std::thread thread_;
};

bool wait_listening(std::uint16_t port) {
  for (int i = 0; i < 200; ++i) {
    asio::io_context context;
    tcp::socket socket(context);
    boost::system::error_code ec;
    socket.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
    if (!ec) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

// Whether 127.0.0.1:port answers /json/version as chromium (waits for its endpoint to come up).
bool serves_chromium(std::uint16_t port) {
  for (int i = 0; i < 200; ++i) {
    asio::io_context context;
    tcp::socket socket(context);
    boost::system::error_code ec;
    socket.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
    if (!ec) {
      std::string request = "GET /json/version HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
      asio::write(socket, asio::buffer(request), ec);
      // The endpoint may keep the connection open: read only until the JSON body has ended.
      timeval limit{10, 0};
      ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      std::string response;
      char chunk[4096];
      while (!ec) {
        auto n = socket.read_some(asio::buffer(chunk), ec);
        response.append(chunk, n);
        auto body = response.find("\r\n\r\n");
        if (body != std::string::npos && response.find('}', body) != std::string::npos) break;
      }
      return response.find("Chrome/") != std::string::npos;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST(RealBrowser, StartsThroughBridgeAndSocksUpstreamAndStopsOverDevTools) {
  if (::access(kChromium, X_OK) != 0 || ::access(kMicrosocks, X_OK) != 0)
    GTEST_SKIP() << "chromium or microsocks is not installed";
  // Chromium's helper processes that outlive it come to us, so none is left unreaped.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  {
    Origin origin;
    auto socks_port = free_port();
    // Outgoing connections of the upstream leave from 127.0.0.3: the origin can tell them apart.
    auto upstream = platform::Process::spawn(kMicrosocks, {"-i", "127.0.0.1", "-p", std::to_string(socks_port), "-u",
                                                           "walker", "-P", "s3cret pass", "-b", "127.0.0.3"});
    ASSERT_TRUE(upstream.ok()) << upstream.error();
    ASSERT_TRUE(wait_listening(socks_port));

    // Chromium as root needs --no-sandbox; loopback must not bypass the proxy for this test.
    TempDir bin;
    auto launcher = bin.path() / "google-chrome";
    std::ofstream(launcher) << "#!/bin/sh\nexec " << kChromium
                            << " --no-sandbox --headless --disable-gpu --disable-background-networking"
                               " --disable-component-update --disable-sync --proxy-bypass-list='<-loopback>' \"$@\"\n";
    ::chmod(launcher.c_str(), 0755);
    ScopedEnv path("PATH", path_with_first(bin.path()));

    {
      TestApp app;
      LogCapture log;
      auto start_page = "http://127.0.0.1:" + std::to_string(origin.port()) + "/start";
      std::uint16_t debug_port = 0;
      for (int attempt = 0; attempt < 5; ++attempt) {
        debug_port = free_port();
        auto reply = app.run(start_browser(app, {.id = "real",
                                                 .engine = "chrome",
                                                 .protocol = "socks5",
                                                 .host = "127.0.0.1",
                                                 .port = socks_port,
                                                 .username = "walker",
                                                 .password = "s3cret pass",
                                                 .default_url = start_page,
                                                 .browser_debug_port = debug_port}));
        // Parallel tests may take the port before the start, which refuses it, or before chromium
        // binds it; then start again elsewhere.
        if (!reply.ok() && reply.error() == browser::debug_port_in_use(debug_port)) continue;
        ASSERT_TRUE(reply.ok()) << reply.error();
        if (serves_chromium(debug_port)) break;
        discard_instance("real");
        ASSERT_TRUE(app.wait_for_event("browser-exit", "real", attempt + 1, std::chrono::seconds(30)));
      }
      path.restore();
      ASSERT_TRUE(serves_chromium(debug_port));

      bool seen = false;
      for (int i = 0; i < 600 && !seen; ++i) {
        for (const auto& [line, peer] : origin.requests())
          if (line.rfind("GET /start ", 0) == 0 && peer == "127.0.0.3") seen = true;
        if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      EXPECT_TRUE(seen) << "the start page did not arrive through the upstream";
      auto exits_before = app.events().size();
      app.run(stop_browser(app, "real"));
      EXPECT_TRUE(app.wait_for_event("browser-exit", "real", exits_before + 1, std::chrono::seconds(30)));
      // Closed over DevTools: the notice, and no forced termination.
      auto lines = log.lines();
      EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                              [](const std::string& l) { return l.rfind("info|正在通知浏览器进程退出: ", 0) == 0; }),
                1);
      for (const auto& line : lines) EXPECT_EQ(line.find("error|"), std::string::npos) << line;
      EXPECT_TRUE(wait_for_exit_watchers(std::chrono::seconds(30)));
    }
    // Only the upstream is left of what this test started.
    for (int i = 0; i < 200; ++i) {
      if (running_children() == std::vector<pid_t>{(*upstream)->pid()}) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(running_children(), std::vector<pid_t>{(*upstream)->pid()});
  }
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

}  // namespace
}  // namespace ondrask::browser
