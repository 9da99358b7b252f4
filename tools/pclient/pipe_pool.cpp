/*
 * Hands out kernel pipes for splicing, reusing an idle pipe before creating a non-blocking,
 * close-on-exec one. It keeps at most kKept returned pipes; a surplus pipe is destroyed, which
 * closes both ends.
 */
#include "pclient/pipe_pool.h"

#include <fcntl.h>
#include <unistd.h>

namespace ondrask::pclient {

Pipe::~Pipe() {
  ::close(read_);
  ::close(write_);
}

std::unique_ptr<Pipe> PipePool::take() {
  if (!idle_.empty()) {
    auto pipe = std::move(idle_.back());
    idle_.pop_back();
    return pipe;
  }
  int fds[2];
  if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return nullptr;
  constexpr int kWantedCapacity = 256 * 1024;  // fewer system calls; the default also works
  ::fcntl(fds[1], F_SETPIPE_SZ, kWantedCapacity);
  int capacity = ::fcntl(fds[1], F_GETPIPE_SZ);
  // If the size query fails, 65536 is recorded as the capacity.
  return std::make_unique<Pipe>(fds[0], fds[1], capacity > 0 ? static_cast<std::size_t>(capacity) : 65536);
}

void PipePool::give_back(std::unique_ptr<Pipe> pipe) {
  if (idle_.size() < kKept) idle_.push_back(std::move(pipe));
}

}  // namespace ondrask::pclient
