// Starting a bridge: the port search, the readiness wait, and what happens to a bridge that
// never becomes ready. Stand-in programs make the timing exact.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

// A bridge stand-in: records its arguments and the document variable, waits `delay_ms`, then
// listens on its -p port (or never, with a negative delay).
std::filesystem::path stand_in(const TempDir& dir, int delay_ms) {
  auto path = dir.path() / "pclient";
  write_file(path,
             "#!/usr/bin/python3\n"
             "import os, socket, sys, time\n"
             "open(sys.argv[0] + '.args', 'w').write('\\n'.join(sys.argv[1:]))\n"
             "open(sys.argv[0] + '.env', 'w').write(os.environ.get('PCLIENT_DOCUMENT', ''))\n"
             "delay = " + std::to_string(delay_ms) + "\n"
             "if delay < 0:\n    time.sleep(60)\n"
             "time.sleep(delay / 1000)\n"
             "s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
             "s.bind(('127.0.0.1', int(sys.argv[4]))); s.listen(8)\n"
             "while True:\n    c, _ = s.accept(); c.close()\n");
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

// Whether a listening TCP socket can take `port` on `address` (IPv6 sockets only for IPv6).
bool tcp_port_free(const char* address, std::uint16_t port) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  int family = AF_INET;
  if (::inet_pton(AF_INET6, address, &v6->sin6_addr) == 1) {
    family = v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    length = sizeof *v6;
  } else if (::inet_pton(AF_INET, address, &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    length = sizeof *v4;
  } else {
    return false;
  }
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  if (family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) == 0 && ::listen(fd, 1) == 0;
  if (fd >= 0) ::close(fd);
  return bound;
}

TEST(PickFreePort, ReturnsAPortFreeForTcpAndUdpOnBothWildcards) {
  for (int i = 0; i < 20; ++i) {
    auto port = pick_free_port();
    ASSERT_TRUE(port) << port.error();
    EXPECT_NE(*port, 0);
    EXPECT_TRUE(tcp_port_free("::", *port)) << *port;
    EXPECT_TRUE(tcp_port_free("0.0.0.0", *port)) << *port;
    EXPECT_TRUE(tcp_port_free("127.0.0.1", *port)) << *port;
    EXPECT_TRUE(probe_udp_port("::", *port));
    EXPECT_TRUE(probe_udp_port("0.0.0.0", *port));
  }
  // A port held for TCP, or for UDP, is no longer reported free.
  int held = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  socklen_t length = sizeof any;
  ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  ::getsockname(held, reinterpret_cast<sockaddr*>(&any), &length);
  EXPECT_FALSE(probe_udp_port("0.0.0.0", ntohs(any.sin_port)));
  ::close(held);
  EXPECT_FALSE(probe_tcp_port("not an address"));
}

TEST(StartProxy, WaitsForABridgeThatListensLateAndHandsTheDocumentOverInItsEnvironment) {
  TempDir dir;
  auto program = stand_in(dir, 1500);
  auto begin = Clock::now();
  auto started = run(start_proxy_program(program, kOptions));
  auto took = Clock::now() - begin;
  ASSERT_TRUE(started) << started.error();
  EXPECT_GE(took, 1500ms);
  // Found by a later attempt, not by the time-out: well before the 5 s limit would end the wait.
  EXPECT_LT(took, 1500ms + 2500ms);
  EXPECT_EQ(started->process->try_wait(), std::nullopt);

  std::vector<std::string> args;
  std::istringstream lines(read_file(program.string() + ".args"));
  for (std::string line; std::getline(lines, line);) args.push_back(line);
  ASSERT_EQ(args.size(), 4u);
  EXPECT_EQ(args[0], "-c");
  EXPECT_EQ(args[2], "-p");
  EXPECT_EQ(args[3], std::to_string(started->port));
  EXPECT_EQ(args[1], "env:PCLIENT_DOCUMENT") << "the document never shows in the process list";
  auto document = crypto::decrypt(read_file(program.string() + ".env"));
  ASSERT_TRUE(document) << document.error();
  EXPECT_NE(document->find("{\"port\":" + std::to_string(started->port) + ",\"listen\":\"127.0.0.1\""),
            std::string::npos);
  EXPECT_NE(document->find("\"users\":[{\"user\":\"user\",\"pass\":\"pass\"}]"), std::string::npos);
}

// The port of a bridge can be taken between its pick and the bridge's bind: that bridge ends,
// and the start goes on with another port instead of waiting out the limit or reporting
// somebody else's listener as the bridge.
TEST(StartProxy, StartsAgainOnAnotherPortWhenTheBridgeCannotListen) {
  TempDir dir;
  auto program = stand_in(dir, 0);
  auto real = dir.path() / "listening-pclient";
  std::filesystem::rename(program, real);
  // The first start finds its port taken and ends, as the bridge does; later ones are the bridge.
  write_file(program,
             "#!/bin/sh\n"
             "if [ ! -e \"$0.tried\" ]; then echo \"$4\" > \"$0.tried\"; exit 1; fi\n"
             "exec " + real.string() + " \"$@\"\n");
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);

  auto started = run(start_proxy_program(program, kOptions));
  ASSERT_TRUE(started) << started.error();
  auto first_port = read_file(program.string() + ".tried");
  EXPECT_NE(std::to_string(started->port) + "\n", first_port);
  EXPECT_TRUE(started->process->running());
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
  Peer listener(stand_in(dir, 0), {"-c", "x", "-p", std::to_string(port)}, {port}, SIGKILL);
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
