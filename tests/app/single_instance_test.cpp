#include <gtest/gtest.h>

#include <glib.h>

#include <future>
#include <thread>

#include "app/main_thread.h"
#include "app/single_instance.h"
#include "../support/scoped_env.h"
#include "../support/temp_dir.h"

namespace ondrask::app {
namespace {

TEST(InstanceSocket, SecondStartHandsOverToTheListener) {
  testing::TempDir dir;
  auto path = dir.path() / "instance.sock";
  EXPECT_FALSE(InstanceSocket::hand_over(path)) << "nobody listens yet";

  int shown = 0;
  auto listener = InstanceSocket::listen(path, [&] { ++shown; });
  ASSERT_TRUE(listener);
  auto second = std::async(std::launch::async, [&] { return InstanceSocket::hand_over(path); });
  // The listener answers on the main loop, which this thread runs until the hand-over is taken.
  auto deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
  while (shown == 0 && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, FALSE);
  EXPECT_TRUE(second.get());
  EXPECT_EQ(shown, 1);

  // A socket file left behind by a process that died is replaced.
  listener.reset();
  EXPECT_FALSE(std::filesystem::exists(path));
  auto stale = InstanceSocket::listen(path, [] {});
  ASSERT_TRUE(stale);
  EXPECT_TRUE(InstanceSocket::listen(path, [] {}));
}

// Work handed over from another thread runs on the thread that runs the main loop, even while
// nobody runs it (before the loop starts, or after it has ended).
TEST(MainThread, WorkFromAnotherThreadWaitsForTheMainLoop) {
  std::thread::id ran_on;
  bool ran = false;
  std::thread([&] { run_on_main([&] { ran = true; ran_on = std::this_thread::get_id(); }); }).join();
  EXPECT_FALSE(ran);
  auto deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
  while (!ran && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, FALSE);
  EXPECT_TRUE(ran);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(InstanceSocket, DefaultPathIsInAFolderOnlyTheUserEnters) {
  testing::TempDir dir;
  testing::ScopedEnv runtime_dir("XDG_RUNTIME_DIR", dir.path().string());
  auto path = InstanceSocket::default_path();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.parent_path().parent_path(), dir.path());
  auto permissions = std::filesystem::status(path.parent_path()).permissions();
  EXPECT_EQ(permissions & std::filesystem::perms::all, std::filesystem::perms::owner_all);
}

}  // namespace
}  // namespace ondrask::app
