#include <gtest/gtest.h>

#include <algorithm>

#include "platform/process_snapshot.h"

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
