/*
 * Exercises starting and stopping browser instances against a fake browser on PATH: the table of
 * running instances, the DevTools close, the termination after a failed or unanswered close, debug
 * port reservations and the quit. Each test steers the fake through a behaviour object written
 * into the instance's profile before the start (listen, close, close_delay_ms, exit_after_ms),
 * then reads what the fake recorded there: its launch record with pid and port, its exit reason
 * and its close counters. The fixture's start returns only once the launch record exists, and
 * expect_all_gone checks watchers, children and the table. A last test covers RunningTable alone.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>

#include "browser/launch.h"
#include "browser/running_browsers.h"
#include "platform/process.h"
#include "test_app.h"

namespace ondrask::browser {
namespace {

using namespace ondrask::testing;
using nlohmann::json;

class Running : public ::testing::Test {
 protected:
  // Starts an instance and waits until the fake browser serves; returns its process id.
  pid_t start(LaunchRequest& request, const json& behaviour = json::object()) {
    // Written before the start so the behaviour is already in the profile when the fake browser is
    // launched; the default empty object leaves every behaviour at its default.
    set_fake_behaviour(profile(request.id), behaviour);
    auto reply = start_fake(app, request);
    EXPECT_TRUE(reply.ok()) << reply.error();
    // The pid comes from the record the fake writes into its profile, not from the reply, so a
    // failed start still reaches this wait and the test fails there.
    return wait_for_launch_record(profile(request.id))["pid"].get<pid_t>();
  }
  void stop(const std::string& id) { app.run(stop_browser(app, id)); }
  // Each instance's profile folder is <app data>/browsers/<id>; every record of the fake browser
  // these tests read lives there.
  std::filesystem::path profile(const std::string& id) { return app.app_data_dir() / "browsers" / id; }
  // Everything started has ended: watchers done, no child left, the table empty.
  void expect_all_gone() {
    // Watchers are waited for first, since a child or table entry may remain until its watcher has
    // finished.
    EXPECT_TRUE(wait_for_exit_watchers(std::chrono::seconds(20)));
    EXPECT_TRUE(running_children().empty());
    EXPECT_EQ(RUNNING_BROWSERS().size(), 0u);
  }

  // Declared before app, so it is constructed first and destroyed only after the app is gone.
  FakeBrowserOnPath fake;
  TestApp app;
};

// A request with a proxy; tests treat such an instance as one with a bridge, which a stop must end
// as well.
LaunchRequest with_proxy(std::string id) {
  return {.id = std::move(id), .engine = "chrome", .protocol = "http", .host = "127.0.0.1", .port = 9};
}

// Only a has a debug port, so b is listed with 0; e.g. for a port of 40001 the JSON is
// [{"debug_port":40001,"id":"a"},{"debug_port":0,"id":"b"}].
TEST_F(Running, TheListShowsEachRunningIdWithItsDebugPort) {
  EXPECT_TRUE(get_running_browser_list().empty());
  LaunchRequest a{.id = "a", .engine = "chrome", .browser_debug_port = free_port()};
  LaunchRequest b{.id = "b", .engine = "edge"};
  start(a);
  start(b);
  auto port = *a.browser_debug_port;
  auto list = get_running_browser_list();
  // Sorted by id because the test does not rely on the order in which the list comes back.
  std::sort(list.begin(), list.end(), [](auto& x, auto& y) { return x.id < y.id; });
  EXPECT_EQ(list, (std::vector<RunningBrowserInfo>{{port, "a"}, {0, "b"}}));
  EXPECT_EQ(ondrask::json::write(list).dump(), R"([{"debug_port":)" + std::to_string(port) + R"(,"id":"a"},{"debug_port":0,"id":"b"}])");
}

TEST_F(Running, StopWithADebugPortClosesOverDevToolsAndTerminatesTheBridge) {
  LogCapture log;
  auto request = with_proxy("cdp");
  request.browser_debug_port = free_port();
  auto pid = start(request);
  stop("cdp");
  EXPECT_EQ(RUNNING_BROWSERS().size(), 0u);  // removed before the close
  ASSERT_TRUE(app.wait_for_event("browser-exit", "cdp"));
  // Browser.close as exit reason means the fake ended on the DevTools command rather than by
  // termination.
  EXPECT_EQ(exit_reason(profile("cdp")), "Browser.close");
  EXPECT_TRUE(log.contains("info|正在通知浏览器进程退出: " + std::to_string(pid)));
  for (const auto& line : log.lines()) EXPECT_EQ(line.find("error|"), std::string::npos) << line;
  expect_all_gone();
}

TEST_F(Running, StopWhereNoOneListensForDevToolsTerminatesTheBrowser) {
  // No debug port at all, or one on which the browser never opened its endpoint: the connection
  // fails as any connection to a port without a listener does.
  auto without_port = with_proxy("no-port");
  auto never_listened = LaunchRequest{.id = "mute", .engine = "chrome", .browser_debug_port = free_port()};
  // Both cases start a fake that never opens its endpoint, so the close cannot connect and the
  // expected log carries the CannotConnect reason.
  for (auto* request : {&without_port, &never_listened}) {
    SCOPED_TRACE(request->id);
    LogCapture log;
    auto pid = start(*request, {{"listen", false}});
    stop(request->id);
    ASSERT_TRUE(app.wait_for_event("browser-exit", request->id));
    // An empty exit reason means the fake recorded none, as it does when it is terminated.
    EXPECT_EQ(exit_reason(profile(request->id)), "");
    auto lines = log.lines();
    auto info = std::find(lines.begin(), lines.end(), "info|正在通知浏览器进程退出: " + std::to_string(pid));
    auto error = std::find(lines.begin(), lines.end(),
                           "error|CDP关闭浏览器失败,强杀进程: " + std::to_string(pid) + " Reason: 连接CDP失败: CannotConnect");
    ASSERT_NE(info, lines.end()) << ::testing::PrintToString(lines);
    ASSERT_NE(error, lines.end()) << ::testing::PrintToString(lines);
    // Both iterators point into the same vector, so this checks that the info line was logged
    // before the error line.
    EXPECT_LT(info, error);
  }
  expect_all_gone();
}

TEST_F(Running, ABrowserThatEndsByItselfIsReportedBeforeItsEntryGoes) {
  // Stays -1 if no event with payload "self" is ever emitted, so a missing event is told apart
  // from an entry already removed.
  std::atomic<int> listed_at_emit{-1};
  app.on_emit([&](const Event& event) {
    if (event.payload == "self") listed_at_emit = RUNNING_BROWSERS().contains("self") ? 1 : 0;
  });
  auto request = with_proxy("self");
  start(request, {{"exit_after_ms", 200}});
  ASSERT_TRUE(app.wait_for_event("browser-exit", "self"));
  EXPECT_EQ(listed_at_emit, 1);
  EXPECT_EQ(exit_reason(profile("self")), "exit_after_ms");
  expect_all_gone();  // the watcher removed the entry and terminated the bridge
  // The browser ended by itself exactly once, so exactly one event was emitted.
  EXPECT_EQ(app.events().size(), 1u);
}

TEST_F(Running, StoppingAnUnknownIdOnlyWarns) {
  LogCapture log;
  stop("nope");
  // The log must hold this single warning and nothing else.
  EXPECT_EQ(log.lines(), std::vector<std::string>{"warning|未找到ID为nope的浏览器实例"});
}

// Only "one" has a debug port, so only its exit reason is Browser.close; "two" has a bridge and
// "three" neither.
TEST_F(Running, StopAllClosesEveryInstanceAndEmptiesTheTable) {
  auto cdp = LaunchRequest{.id = "one", .engine = "chrome", .browser_debug_port = free_port()};
  auto two = with_proxy("two");
  auto three = LaunchRequest{.id = "three", .engine = "brave"};
  start(cdp);
  start(two);
  start(three);
  close_all_browsers_blocking(app);
  EXPECT_EQ(RUNNING_BROWSERS().size(), 0u);
  for (const char* id : {"one", "two", "three"}) EXPECT_TRUE(app.wait_for_event("browser-exit", id)) << id;
  EXPECT_EQ(exit_reason(profile("one")), "Browser.close");
  expect_all_gone();
}

TEST_F(Running, AnOldInstancesEndLeavesANewerStartOfItsIdAlone) {
  auto request = LaunchRequest{.id = "reused", .engine = "chrome", .browser_debug_port = free_port()};
  // With close set to "ignore" the old fake acknowledges the close but stays up, so its end comes
  // only after the stop's wait and termination.
  auto old_pid = start(request, {{"close", "ignore"}});
  stop("reused");
  ASSERT_TRUE(app.run(start_browser(app, {.id = "reused", .engine = "chrome"})).ok());
  ASSERT_TRUE(app.wait_for_event("browser-exit", "reused"));
  ASSERT_TRUE(wait_process_gone(old_pid));
  // Gives the old instance's watcher time to act after the process is gone; it must still leave
  // the newer entry with the same id in the table.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(RUNNING_BROWSERS().contains("reused"));
  // Exactly one child: the newer start; the old process has been reaped.
  EXPECT_EQ(running_children().size(), 1u);
  stop("reused");
  expect_all_gone();
}

TEST_F(Running, AStopEndsItsOwnBrowserEvenWhenItAcknowledgesCloseAndStaysUp) {
  LogCapture log;
  auto request = LaunchRequest{.id = "stubborn", .engine = "chrome", .browser_debug_port = free_port()};
  auto pid = start(request, {{"close", "ignore"}});
  stop("stubborn");
  // The stop answers only once its browser has ended; until then the entry stayed.
  EXPECT_FALSE(process_running(pid));
  EXPECT_FALSE(RUNNING_BROWSERS().contains("stubborn"));
  // The warning names the pid of the stubborn process terminated after the wait.
  EXPECT_TRUE(log.contains("warning|浏览器进程在5秒内未退出,强杀进程: " + std::to_string(pid))) << ::testing::PrintToString(log.lines());
  ASSERT_TRUE(app.wait_for_event("browser-exit", "stubborn"));
  expect_all_gone();
}

// A refused start adds no table entry and spawns no child; the refusal names the instance holding
// the port.
TEST_F(Running, AStartOnADebugPortThatARunningInstanceHoldsIsRefused) {
  auto first = LaunchRequest{.id = "first", .engine = "chrome", .browser_debug_port = free_port()};
  auto first_pid = start(first);
  auto port = *first.browser_debug_port;
  auto second = app.run(start_browser(app, {.id = "second", .engine = "chrome", .browser_debug_port = port}));
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "调试端口" + std::to_string(port) + "已被浏览器实例first占用");
  EXPECT_FALSE(RUNNING_BROWSERS().contains("second"));
  EXPECT_EQ(running_children(), std::vector<pid_t>{first_pid});
  // Once the holder is gone the port is free again.
  stop("first");
  ASSERT_TRUE(app.run(start_browser(app, {.id = "second", .engine = "chrome", .browser_debug_port = port})).ok());
  stop("second");
  expect_all_gone();
}

TEST_F(Running, TheQuitClosesEveryInstanceWithinOneBoundedWait) {
  // One closes on Browser.close, one acknowledges and stays, one never answers, one has no debug
  // port but a bridge: none is left, and the one that could close did so itself.
  auto closes = LaunchRequest{.id = "closes", .engine = "chrome", .browser_debug_port = free_port()};
  auto stays = LaunchRequest{.id = "stays", .engine = "chrome", .browser_debug_port = free_port()};
  auto silent = LaunchRequest{.id = "silent", .engine = "chrome", .browser_debug_port = free_port()};
  auto bridged = with_proxy("bridged");
  start(closes);
  start(stays, {{"close", "ignore"}});
  start(silent, {{"close", "hang"}});
  start(bridged);
  // Returns only once the table is empty, although "stays" and "silent" never end on the close.
  close_all_browsers_blocking(app);
  EXPECT_EQ(RUNNING_BROWSERS().size(), 0u);
  for (const char* id : {"closes", "stays", "silent", "bridged"})
    EXPECT_TRUE(app.wait_for_event("browser-exit", id)) << id;
  EXPECT_EQ(exit_reason(profile("closes")), "Browser.close");
  expect_all_gone();
}

TEST_F(Running, AQuitEndsAStopThatWaitsForASilentBrowser) {
  LogCapture log;
  auto request = LaunchRequest{.id = "hung", .engine = "chrome", .browser_debug_port = free_port()};
  auto pid = start(request, {{"close", "hang"}});
  auto stopping = std::async(std::launch::async, [&] { stop("hung"); });
  auto asked = "info|正在通知浏览器进程退出: " + std::to_string(pid);
  // Polls for up to 2000 × 10 ms = 20 s until the stop has logged its close request for this pid.
  for (int i = 0; i < 2000 && !log.contains(asked); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(log.contains(asked));
  app.request_stop();
  // The quit must end the stop's wait on the hung browser; 60 s bounds the test, not the code.
  ASSERT_EQ(stopping.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the stop waited on";
  EXPECT_FALSE(process_running(pid));
  // Ended wherever the exchange was waiting: a failed close, so the browser was terminated.
  auto forced = "error|CDP关闭浏览器失败,强杀进程: " + std::to_string(pid) + " Reason: ";
  auto lines = log.lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(forced); }))
      << ::testing::PrintToString(lines);
  // Nothing starts once the application quits.
  auto late = app.run(start_browser(app, {.id = "late", .engine = "chrome"}));
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error(), kQuitting);
  expect_all_gone();
}

// How many Browser.close the fake browser of that profile received, or ("answered_seen") how many
// of its answers were read.
int closes_received(const std::filesystem::path& user_data_dir, const char* counter = "count") {
  std::ifstream in(user_data_dir / "fake-browser-closes.json");
  // Parsed without exceptions: a missing, partly written or invalid file yields a discarded value,
  // which is not an object, so the count reads 0.
  auto record = json::parse(in, nullptr, false);
  return record.is_object() ? record.value(counter, 0) : 0;
}

TEST_F(Running, AStartOnADebugPortThatAnotherListenerHoldsIsRefused) {
  // An instance whose browser chose its own port holds it as much as one that was given it.
  auto chooser = LaunchRequest{.id = "chooser", .engine = "chrome", .browser_debug_port = 0};
  auto chooser_pid = start(chooser);
  // Port 0 lets the fake choose its port; the chosen one is read from its launch record.
  auto chosen = wait_for_launch_record(profile("chooser"))["port"].get<std::uint16_t>();
  ASSERT_NE(chosen, 0);
  // Any other program's listener.
  boost::asio::io_context context;
  // Constructed with an endpoint, the acceptor opens, binds and listens; port 0 lets the system
  // pick a free port.
  boost::asio::ip::tcp::acceptor other(context, {boost::asio::ip::make_address("127.0.0.1"), 0});
  auto others = other.local_endpoint().port();

  struct Case {
    std::uint16_t port;
    std::string refusal;
  };
  // The port held by an instance is refused with debug_port_taken naming that instance; any other
  // listener's port with debug_port_in_use.
  for (const auto& c : {Case{chosen, debug_port_taken(chosen, "chooser")},
                        Case{others, debug_port_in_use(others)}}) {
    auto late = app.run(start_browser(app, {.id = "late", .engine = "chrome", .browser_debug_port = c.port}));
    ASSERT_FALSE(late.ok()) << c.port;
    EXPECT_EQ(late.error(), c.refusal);
    EXPECT_FALSE(RUNNING_BROWSERS().contains("late"));
  }
  EXPECT_EQ(running_children(), std::vector<pid_t>{chooser_pid});
  stop("chooser");
  expect_all_gone();
}

TEST_F(Running, AStopClosesOverDevToolsOnlyWhereItsOwnBrowserListens) {
  // Its browser could not listen on its port; another program took the port after the start.
  LogCapture log;
  TempDir other_profile;
  std::shared_ptr<platform::Process> other;
  pid_t pid = 0;
  std::uint16_t port = 0;
  // Up to five attempts, each with a fake that never listens and a second fake spawned outside the
  // app on the same port.
  for (int attempt = 0; attempt < 5 && !other; ++attempt) {
    auto request = LaunchRequest{.id = "mute" + std::to_string(attempt), .engine = "chrome", .browser_debug_port = free_port()};
    pid = start(request, {{"listen", false}});
    port = *request.browser_debug_port;
    // Removed so the wait below reads this attempt's record, not one left by an earlier attempt.
    std::filesystem::remove(other_profile.path() / "fake-browser-launch.json");
    auto spawned = platform::Process::spawn(ONDRASK_FAKE_BROWSER, {"--user-data-dir=" + other_profile.path().string(),
                                                                    "--remote-debugging-port=" + std::to_string(port)});
    ASSERT_TRUE(spawned.ok());
    // A parallel test may have taken the port meanwhile: then again elsewhere.
    if (wait_for_launch_record(other_profile.path())["port"] == port) {
      other = *spawned;
      stop(request.id);
    } else {
      discard_instance(request.id);
    }
  }
  ASSERT_TRUE(other) << "no free port held";
  // The other program's fake received no Browser.close, because the stop found the port not held
  // by its own browser.
  EXPECT_EQ(closes_received(other_profile.path()), 0);
  EXPECT_TRUE(other->running());
  EXPECT_FALSE(process_running(pid));
  EXPECT_TRUE(log.contains("error|CDP关闭浏览器失败,强杀进程: " + std::to_string(pid) + " Reason: 连接CDP失败: 调试端口" +
                           std::to_string(port) + "不由该浏览器监听"))
      << ::testing::PrintToString(log.lines());
  // Not in the app's table, so killed and reaped here before expect_all_gone.
  other->kill();
  other->wait();
  expect_all_gone();
}

TEST_F(Running, AnIpv6OnlyListenerDoesNotHoldTheDebugPort) {
  // Another program listens on [::] for IPv6 alone: 127.0.0.1 at its port is free for a browser.
  LogCapture log;
  boost::asio::io_context context;
  boost::asio::ip::tcp::acceptor v6_only(context);
  v6_only.open(boost::asio::ip::tcp::v6());
  // The option must be set before the bind for the socket to take IPv6 alone.
  v6_only.set_option(boost::asio::ip::v6_only(true));
  boost::system::error_code ec;
  v6_only.bind({boost::asio::ip::address_v6::any(), 0}, ec);
  // Skipped when IPv6 cannot be bound.
  if (ec) GTEST_SKIP() << "no IPv6 on this machine: " << ec.message();
  v6_only.listen();
  auto port = v6_only.local_endpoint().port();
  auto started = app.run(start_browser(app, {.id = "beside", .engine = "chrome", .browser_debug_port = port}));
  ASSERT_TRUE(started.ok()) << started.error();
  auto record = wait_for_launch_record(profile("beside"));
  ASSERT_EQ(record["port"], port);
  auto pid = record["pid"].get<pid_t>();
  stop("beside");
  EXPECT_EQ(exit_reason(profile("beside")), "Browser.close");
  for (const auto& line : log.lines()) EXPECT_EQ(line.find("error|"), std::string::npos) << line;
  EXPECT_FALSE(process_running(pid));
  ASSERT_TRUE(app.wait_for_event("browser-exit", "beside"));
  expect_all_gone();
}

TEST_F(Running, ASecondStopWaitsForTheFirstAndNeverClosesAgain) {
  // A double click on the stop button while the browser closes its windows.
  LogCapture log;
  auto request = LaunchRequest{.id = "twice", .engine = "chrome", .browser_debug_port = free_port()};
  // The delay keeps the fake up 1500 ms after it received the close, so the second stop arrives
  // during that time.
  auto pid = start(request, {{"close_delay_ms", 1500}});
  auto first = std::async(std::launch::async, [&] { stop("twice"); });
  // Polls for up to 20 s until the fake has counted the first stop's Browser.close.
  for (int i = 0; i < 2000 && closes_received(profile("twice")) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(closes_received(profile("twice")), 1);
  stop("twice");
  // The second answered only once the browser had ended, by itself.
  EXPECT_FALSE(process_running(pid));
  first.get();
  EXPECT_EQ(exit_reason(profile("twice")), "Browser.close");
  EXPECT_EQ(closes_received(profile("twice")), 1);
  auto lines = log.lines();
  // Only one close request is logged for the pid, from the first stop.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "info|正在通知浏览器进程退出: " + std::to_string(pid)), 1);
  for (const auto& line : lines) EXPECT_EQ(line.find("error|"), std::string::npos) << line;
  ASSERT_TRUE(app.wait_for_event("browser-exit", "twice"));
  expect_all_gone();
}

TEST_F(Running, TheQuitLetsABrowserThatAcknowledgedEndByItself) {
  // One acknowledges and takes a while to end; one never answers; one has a stop in flight.
  auto slow = LaunchRequest{.id = "slow", .engine = "chrome", .browser_debug_port = free_port()};
  auto silent = LaunchRequest{.id = "silent", .engine = "chrome", .browser_debug_port = free_port()};
  auto stopping = LaunchRequest{.id = "stopping", .engine = "chrome", .browser_debug_port = free_port()};
  // slow and stopping end 3500 ms after their close; silent never answers and is terminated.
  start(slow, {{"close_delay_ms", 3500}});
  start(silent, {{"close", "hang"}});
  start(stopping, {{"close_delay_ms", 3500}});
  auto stop_in_flight = std::async(std::launch::async, [&] { stop("stopping"); });
  // The quit comes once that stop has its answer: a stop still waiting for one would end as failed.
  for (int i = 0; i < 2000 && closes_received(profile("stopping"), "answered_seen") == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(closes_received(profile("stopping"), "answered_seen"), 1);
  app.request_stop();
  close_all_browsers_blocking(app);
  stop_in_flight.get();
  EXPECT_EQ(RUNNING_BROWSERS().size(), 0u);
  EXPECT_EQ(exit_reason(profile("slow")), "Browser.close");
  EXPECT_EQ(exit_reason(profile("stopping")), "Browser.close");
  EXPECT_EQ(closes_received(profile("stopping")), 1);
  EXPECT_EQ(exit_reason(profile("silent")), "");  // terminated
  for (const char* id : {"slow", "silent", "stopping"}) EXPECT_TRUE(app.wait_for_event("browser-exit", id)) << id;
  expect_all_gone();
}

TEST(RunningTable, InsertRemoveAndVisit) {
  // A table of int values keyed by id; try_insert refuses a key already present.
  RunningTable<int> table(4);
  int one = 1, again = 2;
  EXPECT_TRUE(table.try_insert("a", one));
  EXPECT_FALSE(table.try_insert("a", again));
  table.insert("b", 3);
  // The predicate is false for the stored 1, so nothing is removed and the entry stays for the
  // next line.
  EXPECT_EQ(table.remove_if("a", [](int v) { return v == 2; }), std::nullopt);
  EXPECT_EQ(table.remove_if("a", [](int v) { return v == 1; }), 1);
  int sum = 0;
  table.for_each([&](const std::string&, int v) { sum += v; });
  // Only b, with 3, is left to visit.
  EXPECT_EQ(sum, 3);
  EXPECT_EQ(table.remove("b"), 3);
  EXPECT_EQ(table.remove("b"), std::nullopt);
  table.insert("c", 4);
  table.clear();
  EXPECT_EQ(table.size(), 0u);
}

}  // namespace
}  // namespace ondrask::browser
