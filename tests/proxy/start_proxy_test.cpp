// Starting a bridge: the port search, the readiness wait, and what happens to a bridge that
// never becomes ready. Stand-in programs make the timing exact.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "browser/proxy/bridge_process.h"
#include "core/native_settings.h"
#include "crypto/bridge_cipher.h"
#include "peers.h"
#include "test_app.h"

namespace ondrask::proxy {
namespace {

using namespace ondrask::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const ProxyOptions kOptions{"socks5", "127.0.0.1", 1080, "user", "pass"};

// A bridge stand-in: records its arguments, waits `delay_ms`, then listens on its -p port
// (or never, with a negative delay).
std::filesystem::path stand_in(const TempDir& dir, int delay_ms) {
  auto path = dir.path() / "pclient";
  write_file(path,
             "#!/usr/bin/python3\n"
             "import socket, sys, time\n"
             "open(sys.argv[0] + '.args', 'w').write('\\n'.join(sys.argv[1:]))\n"
             "delay = " + std::to_string(delay_ms) + "\n"
             "if delay < 0:\n    time.sleep(60)\n"
             "time.sleep(delay / 1000)\n"
             "s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
             "s.bind(('127.0.0.1', int(sys.argv[4]))); s.listen(8)\n"
             "while True:\n    c, _ = s.accept(); c.close()\n");
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

TEST(PickFreePort, ReturnsAPortFreeForTcpAndUdpOnBothWildcards) {
  for (int i = 0; i < 20; ++i) {
    auto port = pick_free_port();
    ASSERT_TRUE(port) << port.error();
    EXPECT_NE(*port, 0);
    EXPECT_TRUE(probe_udp_port("::", *port));
    EXPECT_TRUE(probe_udp_port("0.0.0.0", *port));
    EXPECT_TRUE(probe_tcp_port("127.0.0.1").has_value());
  }
  EXPECT_FALSE(probe_tcp_port("not an address"));
}

TEST(StartProxy, WaitsForABridgeThatListensLateAndPassesFourArguments) {
  TempDir dir;
  auto program = stand_in(dir, 1500);
  auto begin = Clock::now();
  auto started = run(start_proxy_program(program, kOptions));
  auto took = Clock::now() - begin;
  ASSERT_TRUE(started) << started.error();
  EXPECT_GE(took, 1500ms);
  EXPECT_EQ(started->process->try_wait(), std::nullopt);

  std::vector<std::string> args;
  std::istringstream lines(read_file(program.string() + ".args"));
  for (std::string line; std::getline(lines, line);) args.push_back(line);
  ASSERT_EQ(args.size(), 4u);
  EXPECT_EQ(args[0], "-c");
  EXPECT_EQ(args[2], "-p");
  EXPECT_EQ(args[3], std::to_string(started->port));
  ASSERT_TRUE(args[1].starts_with("env:"));
  auto document = crypto::decrypt(args[1].substr(4));
  ASSERT_TRUE(document) << document.error();
  EXPECT_NE(document->find("{\"port\":" + std::to_string(started->port) + ",\"listen\":\"127.0.0.1\""),
            std::string::npos);
  EXPECT_NE(document->find("\"users\":[{\"user\":\"user\",\"pass\":\"pass\"}]"), std::string::npos);
}

TEST(StartProxy, TerminatesABridgeThatNeverListens) {
  TempDir dir;
  auto program = stand_in(dir, -1);
  auto begin = Clock::now();
  auto started = run(start_proxy_program(program, kOptions));
  auto took = Clock::now() - begin;
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "Timeout waiting for proxy to be ready");
  EXPECT_GE(took, 4900ms);
  EXPECT_TRUE(children_named("pclient").empty());
}

TEST(StartProxy, FailsAtOnceWhenTheProgramIsMissing) {
  TempDir dir;  // no tools/pclient in it
  ProxyTestApp app(dir.path());
  auto begin = Clock::now();
  auto started = run(start_proxy(app, kOptions));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "No such file or directory");
  EXPECT_LT(Clock::now() - begin, 4000ms) << "no readiness wait for a process that never started";

  ProxyTestApp without_resources("");
  EXPECT_THROW(run(start_proxy(without_resources, kOptions)), std::logic_error);
}

TEST(TcpConnectTimeout, FinishesAtOnceOnAListenerAndTimesOutWithout) {
  TempDir dir;
  auto port = free_port();
  Peer listener(stand_in(dir, 0), {"-c", "x", "-p", std::to_string(port)}, port, SIGKILL);
  ASSERT_TRUE(listener.ready());
  EXPECT_TRUE(run(tcp_connect_timeout(port)).ok());

  auto begin = Clock::now();
  auto result = run(tcp_connect_timeout(free_port(), 300ms, 100ms));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Timeout waiting for proxy to be ready");
  EXPECT_GE(Clock::now() - begin, 300ms);
}

}  // namespace
}  // namespace ondrask::proxy
