#include <gtest/gtest.h>

#include <algorithm>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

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

TEST(LoopbackListeners, AreThoseThatReceiveConnectionsTo127001) {
  asio::io_context context;
  struct Case {
    const char* address;
    bool receives;
  };
  for (auto c : {Case{"127.0.0.1", true}, Case{"0.0.0.0", true}, Case{"::", true}, Case{"127.0.0.2", false}}) {
    boost::system::error_code ec;
    tcp::acceptor listener(context);
    tcp::endpoint endpoint(asio::ip::make_address(c.address), 0);
    listener.open(endpoint.protocol(), ec);
    if (!ec) listener.bind(endpoint, ec);
    if (!ec) listener.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) continue;  // no IPv6 here
    auto port = listener.local_endpoint().port();
    EXPECT_EQ(loopback_listeners(port).size(), c.receives ? 1u : 0u) << c.address;
  }
}

TEST(SocketInodes, NameTheListenerOfTheProcessThatHoldsIt) {
  testing::TempDir profile;
  auto browser = *Process::spawn(ONDRASK_FAKE_BROWSER,
                                 {"--user-data-dir=" + profile.path().string(), "--remote-debugging-port=0"});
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
