/*
 * Tests the process and socket queries of the platform layer against real processes and sockets.
 * process_snapshot must list running processes but drop ended, unreaped ones, which has_exited and
 * wait_exited still report as ended. loopback_listeners and loopback_listeners_in_tables, read
 * from the kernel's socket diagnostics and from the /proc tables, must name by inode exactly those
 * listening sockets on a port that would receive a connection to 127.0.0.1. socket_inodes must tie
 * such an inode to the process holding it.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>

#include "platform/process_snapshot.h"
#include "test_app.h"

namespace ondrask::platform {
namespace {

bool listed(pid_t pid) {
  auto pids = process_snapshot();
  return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

TEST(ProcessSnapshot, ListsLiveProcessesAndNotEndedOnesStillUnreaped) {
  EXPECT_TRUE(listed(::getpid()));
  auto child = *Process::spawn("/bin/sleep", {"30"});
  EXPECT_TRUE(listed(child->pid()));
  EXPECT_FALSE(has_exited(*child));
  // A 20 ms wait on a running sleep returns false rather than blocking.
  EXPECT_FALSE(wait_exited(*child, std::chrono::milliseconds(20)));

  child->kill();
  ASSERT_TRUE(wait_exited(*child, std::chrono::seconds(10)));
  // Ended but not yet reaped: a zombie, which no longer runs.
  EXPECT_TRUE(has_exited(*child));
  EXPECT_FALSE(listed(child->pid()));
  child->wait();
  EXPECT_TRUE(has_exited(*child));  // and after reaping
}

}  // namespace
}  // namespace ondrask::platform

namespace ondrask::platform {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

bool contains(const std::vector<ino_t>& inodes, ino_t inode) {
  return std::find(inodes.begin(), inodes.end(), inode) != inodes.end();
}

// A listening socket on `address`, IPv6 only or not, at `port` (0: any free one).
struct Listener {
  const char* address;
  bool v6_only = false;
};

// The listening socket and its inode; fails the test where it cannot listen.
std::pair<std::unique_ptr<tcp::acceptor>, ino_t> listen_on(asio::io_context& context, Listener at, std::uint16_t port) {
  // The acceptor is returned even when a step failed; callers check is_open, and in that case
  // fstat fails and the inode stays 0 from the zeroed stat.
  auto listener = std::make_unique<tcp::acceptor>(context);
  tcp::endpoint endpoint(asio::ip::make_address(at.address), port);
  boost::system::error_code ec;
  listener->open(endpoint.protocol(), ec);
  // v6_only is set only on IPv6 addresses; without it, :: also takes IPv4 connections through
  // mapped addresses, which the cases rely on.
  if (!ec && endpoint.address().is_v6()) listener->set_option(asio::ip::v6_only(at.v6_only), ec);
  if (!ec) listener->bind(endpoint, ec);
  if (!ec) listener->listen(asio::socket_base::max_listen_connections, ec);
  EXPECT_FALSE(ec) << at.address << ":" << port << ": " << ec.message();
  // The socket's inode is the key that both listener readers and socket_inodes report.
  struct stat status {};
  ::fstat(listener->native_handle(), &status);
  return {std::move(listener), status.st_ino};
}

bool has_ipv6() {
  asio::io_context context;
  boost::system::error_code ec;
  tcp::acceptor probe(context);
  probe.open(tcp::v6(), ec);
  // Binding ::1 proves the machine has IPv6 loopback, which several cases need.
  if (!ec) probe.bind({asio::ip::address_v6::loopback(), 0}, ec);
  return !ec;
}

TEST(LoopbackListeners, AreThoseThatReceiveConnectionsTo127001) {
  if (!has_ipv6()) GTEST_SKIP() << "no IPv6 on this machine";
  struct Case {
    std::vector<Listener> listeners;  // on one port
    std::vector<bool> receives;       // each one's connections to 127.0.0.1
  };
  const std::vector<Case> cases{
      {{{"127.0.0.1"}}, {true}},
      {{{"0.0.0.0"}}, {true}},
      {{{"::"}}, {true}},
      {{{"::ffff:127.0.0.1"}}, {true}},
      {{{"::", true}}, {false}},
      {{{"::1"}}, {false}},
      {{{"127.0.0.2"}}, {false}},
      {{{"::ffff:127.0.0.2"}}, {false}},
      // A port shared by families: only the IPv4 listener receives.
      {{{"::", true}, {"127.0.0.1"}}, {false, true}},
      {{{"::", true}, {"0.0.0.0"}}, {false, true}},
      {{{"::1"}, {"127.0.0.1"}}, {false, true}},
  };
  // Read both ways: through the kernel's socket diagnostics and from the /proc tables.
  for (auto* read : {&loopback_listeners, &loopback_listeners_in_tables}) {
    SCOPED_TRACE(read == &loopback_listeners ? "diagnostics" : "tables");
    for (const auto& c : cases) {
      asio::io_context context;
      std::vector<std::unique_ptr<tcp::acceptor>> open;
      std::vector<ino_t> expected;
      // Starts at 0 so the first listener gets a free port; each later listener binds that same
      // port.
      std::uint16_t port = 0;
      std::string names;
      for (std::size_t i = 0; i < c.listeners.size(); ++i) {
        auto [listener, inode] = listen_on(context, c.listeners[i], port);
        // A listener that cannot open stops the case; only the sockets opened so far are expected.
        if (!listener->is_open()) break;
        port = listener->local_endpoint().port();
        if (c.receives[i]) expected.push_back(inode);
        names += std::string(c.listeners[i].address) + (c.listeners[i].v6_only ? " (v6 only) " : " ");
        open.push_back(std::move(listener));
      }
      auto found = (*read)(port);
      // Sorting both sides makes the comparison independent of order.
      std::sort(found.begin(), found.end());
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(found, expected) << names;
    }
  }
}

TEST(SocketInodes, NameTheListenerOfTheProcessThatHoldsIt) {
  testing::TempDir profile;
  auto browser = *Process::spawn(ONDRASK_FAKE_BROWSER,
                                 {"--user-data-dir=" + profile.path().string(), "--remote-debugging-port=0"});
  // The fake browser was given debug port 0 and reports the port it listens on in its launch
  // record.
  auto port = testing::wait_for_launch_record(profile.path())["port"].get<std::uint16_t>();
  auto listeners = loopback_listeners(port);
  ASSERT_EQ(listeners.size(), 1u);
  EXPECT_TRUE(contains(socket_inodes(*browser), listeners[0]));

  auto other = *Process::spawn("/bin/sleep", {"30"});
  EXPECT_FALSE(contains(socket_inodes(*other), listeners[0]));

  browser->kill();
  ASSERT_TRUE(wait_exited(*browser, std::chrono::seconds(10)));
  EXPECT_TRUE(socket_inodes(*browser).empty());  // ended: its id is no longer its own
}

}  // namespace
}  // namespace ondrask::platform
