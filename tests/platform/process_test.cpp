/*
 * Tests Process::spawn, wait, running, kill and destruction against real child processes, reading
 * the wait status with the POSIX W macros.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "platform/process.h"

namespace ondrask::platform {
namespace {

TEST(Process, RunsWithoutAShellAndReportsTheExitStatus) {
  // A shell would expand the argument; the program must receive it as one literal word.
  auto p = Process::spawn("/bin/sh", {"-c", "test \"$0\" = '$HOME;*' && exit 7", "$HOME;*"});
  ASSERT_TRUE(p.ok()) << p.error();
  int status = (*p)->wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  EXPECT_EQ((*p)->wait(), status);  // repeatable
}

// kill must end the child with SIGKILL, and a second kill after the child has been waited for must
// do nothing.
TEST(Process, KillEndsARunningChildAndIsHarmlessAfterwards) {
  auto p = Process::spawn("/bin/sleep", {"30"});
  ASSERT_TRUE(p.ok());
  EXPECT_TRUE((*p)->running());
  (*p)->kill();
  int status = (*p)->wait();
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  (*p)->kill();
}

TEST(Process, AMissingProgramFailsWithTheSystemsMessage) {
  auto p = Process::spawn("/nonexistent/program", {});
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error(), "No such file or directory");
}

// Signal 0 only checks whether the pid exists, so a failing kill shows the child was both ended
// and reaped when its owner was destroyed.
TEST(Process, DestroyingTheOwnerLeavesNoProcessBehind) {
  pid_t pid;
  {
    auto p = Process::spawn("/bin/sleep", {"30"});
    ASSERT_TRUE(p.ok());
    pid = (*p)->pid();
  }
  EXPECT_NE(::kill(pid, 0), 0);  // gone and reaped
}

}  // namespace
}  // namespace ondrask::platform
