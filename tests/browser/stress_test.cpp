#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "browser/launch.h"
#include "browser/running_browsers.h"
#include "test_app.h"

namespace ondrask::browser {
namespace {

using namespace ondrask::testing;

// Every other instance has a bridge, every fourth a DevTools endpoint, so all three ways of a
// close run side by side.
LaunchRequest request_for(int i, TestApp&) {
  LaunchRequest request{.id = "stress-" + std::to_string(i), .engine = i % 3 == 0 ? "edge" : "chrome"};
  if (i % 2 == 0) {
    request.host = "127.0.0.1";
    request.port = 9;
  }
  if (i % 4 == 1) request.browser_debug_port = free_port();
  return request;
}

// Starts in flight at once: as many as the runtime has threads, so that starts overlap in every
// step (the table, the port reservations, the exit watchers), yet a machine busy with other work
// is not asked to bring up fifty bridges within the same five seconds.
constexpr int kStartsInFlight = 4;

TEST(Stress, AHundredConcurrentStartsAndStopsLeaveNothingBehind) {
  FakeBrowserOnPath fake;
  TestApp app;
  constexpr int kCount = 100;

  std::atomic<int> next{0};
  std::vector<std::future<void>> starters;
  for (int s = 0; s < kStartsInFlight; ++s)
    starters.push_back(std::async(std::launch::async, [&] {
      for (int i; (i = next++) < kCount;) {
        auto reply = app.run(start_browser(app, request_for(i, app)));
        EXPECT_TRUE(reply.ok()) << i << ": " << reply.error();
      }
    }));
  for (auto& starter : starters) starter.get();
  EXPECT_EQ(get_running_browser_list().size(), static_cast<std::size_t>(kCount));
  for (int i = 0; i < kCount; ++i)
    ASSERT_TRUE(wait_for_launch_record(app.app_data_dir() / "browsers" / ("stress-" + std::to_string(i))).is_object());

  std::vector<std::future<void>> stops;
  for (int i = 0; i < kCount; ++i)
    stops.push_back(std::async(std::launch::async, [&, i] { app.run(stop_browser(app, "stress-" + std::to_string(i))); }));
  for (auto& stop : stops) stop.get();

  for (int i = 0; i < kCount; ++i)
    EXPECT_TRUE(app.wait_for_event("browser-exit", "stress-" + std::to_string(i))) << i;
  ASSERT_TRUE(wait_for_exit_watchers(std::chrono::seconds(30)));
  EXPECT_EQ(RUNNING_BROWSERS().size(), 0u);
  EXPECT_TRUE(running_children().empty());
}

TEST(Stress, AHundredStartStopCyclesLeaveNothingBehind) {
  FakeBrowserOnPath fake;
  TestApp app;
  for (int i = 0; i < 100; ++i) {
    auto request = request_for(i, app);
    request.id = "cycle";
    auto reply = app.run(start_browser(app, request));
    ASSERT_TRUE(reply.ok()) << i << ": " << reply.error();
    if (request.browser_debug_port) {  // the endpoint must be up before a DevTools close can succeed
      ASSERT_TRUE(wait_for_launch_record(app.app_data_dir() / "browsers" / "cycle").is_object());
    }
    app.run(stop_browser(app, "cycle"));
    std::filesystem::remove(app.app_data_dir() / "browsers" / "cycle" / "fake-browser-launch.json");
  }
  EXPECT_TRUE(app.wait_for_event("browser-exit", "cycle", 100));
  ASSERT_TRUE(wait_for_exit_watchers(std::chrono::seconds(30)));
  EXPECT_EQ(RUNNING_BROWSERS().size(), 0u);
  EXPECT_TRUE(running_children().empty());
}

}  // namespace
}  // namespace ondrask::browser
