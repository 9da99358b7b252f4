#pragma once
// A child process started without a shell. It is identified by a pidfd for its whole life, so a
// signal can never reach an unrelated process that took over a recycled process id, whether the
// child has been reaped or not. Waiting and killing may happen on different threads.

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace ondrask::platform {

class Process {
 public:
  // Starts `program` with `args` (argv[1..]); standard streams and the environment are inherited,
  // every other descriptor is closed in the child. `extra_environment` ("NAME=value") is added to
  // the child's environment only. The error text is the system's message.
  static Result<std::shared_ptr<Process>> spawn(const std::filesystem::path& program,
                                                const std::vector<std::string>& args,
                                                const std::vector<std::string>& extra_environment = {});

  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  // Kills and reaps a child that is still running: a process is never left behind by its owner.
  ~Process();

  pid_t pid() const { return pid_; }
  // Readable once the process has ended; for event loops.
  int pidfd() const { return pidfd_; }

  // Forced termination (SIGKILL). Harmless once the process has ended.
  void kill() noexcept;
  // Blocks until the process ends and reaps it; returns the wait status. Repeatable.
  int wait() noexcept;
  // The wait status if the process has ended (and reaps it), else nullopt.
  std::optional<int> try_wait() noexcept;
  bool running() noexcept { return !try_wait(); }

 private:
  Process(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
  std::optional<int> reap(bool block) noexcept;

  pid_t pid_;
  int pidfd_;
  std::atomic<bool> reaped_{false};
  std::atomic<int> status_{0};
};

}  // namespace ondrask::platform
