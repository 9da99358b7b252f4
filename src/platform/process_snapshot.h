#pragma once
// A fresh view of the processes on the system (a /proc scan), and the end of an owned child seen
// through its pidfd without reaping it.

#include <sys/types.h>

#include <chrono>
#include <vector>

#include "platform/process.h"

namespace ondrask::platform {

// The ids of every live process, in the order /proc lists them. Zombies (ended, not yet reaped)
// are left out: they no longer run.
std::vector<pid_t> process_snapshot();

// True once the process has ended, whether or not it has been reaped. Never reaps.
bool has_exited(const Process& process) noexcept;

// Waits up to `timeout` for the process to end without reaping it; true when it has ended.
bool wait_exited(const Process& process, std::chrono::milliseconds timeout) noexcept;

}  // namespace ondrask::platform
