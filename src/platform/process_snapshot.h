#pragma once
// A fresh view of the processes on the system and of the sockets they listen on (/proc scans),
// and the end of an owned child seen through its pidfd without reaping it.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "platform/process.h"

namespace ondrask::platform {

// The ids of every live process, in the order /proc lists them. Zombies (ended, not yet reaped)
// are left out: they no longer run.
std::vector<pid_t> process_snapshot();

// The inodes of the TCP sockets that would accept a connection to 127.0.0.1:port: listening on
// that address or on a wildcard one, IPv4 or IPv6 but not IPv6-only (the kernel's socket
// diagnostics, else /proc/net/tcp and tcp6).
std::vector<ino_t> loopback_listeners(std::uint16_t port);
// The same read from /proc/net/tcp and tcp6 alone, as where the diagnostics are not to be had.
std::vector<ino_t> loopback_listeners_in_tables(std::uint16_t port);

// The inodes of the sockets among the descriptors of an owned process that still runs; empty once
// it has ended (its id may then name another process).
std::vector<ino_t> socket_inodes(const Process& process);

// True once the process has ended, whether or not it has been reaped. Never reaps.
bool has_exited(const Process& process) noexcept;

// Waits up to `timeout` for the process to end without reaping it; true when it has ended.
bool wait_exited(const Process& process, std::chrono::milliseconds timeout) noexcept;

}  // namespace ondrask::platform
