#include "platform/process_snapshot.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>

namespace ondrask::platform {
namespace {

// The state letter of /proc/<pid>/stat: after the last ')' that closes the command name.
char process_state(pid_t pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/stat";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return '\0';
  char buffer[512];
  ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
  ::close(fd);
  if (n <= 0) return '\0';
  buffer[n] = '\0';
  const char* close = std::strrchr(buffer, ')');
  if (!close || close[1] != ' ') return '\0';
  return close[2];
}

}  // namespace

std::vector<pid_t> process_snapshot() {
  std::vector<pid_t> pids;
  DIR* proc = ::opendir("/proc");
  if (!proc) return pids;
  while (dirent* entry = ::readdir(proc)) {
    pid_t pid = 0;
    const char* name = entry->d_name;
    const char* end = name + std::strlen(name);
    auto [rest, error] = std::from_chars(name, end, pid);
    if (error != std::errc() || rest != end || pid <= 0) continue;
    char state = process_state(pid);
    if (state == '\0' || state == 'Z' || state == 'X') continue;
    pids.push_back(pid);
  }
  ::closedir(proc);
  return pids;
}

bool has_exited(const Process& process) noexcept { return wait_exited(process, std::chrono::milliseconds(0)); }

bool wait_exited(const Process& process, std::chrono::milliseconds timeout) noexcept {
  pollfd descriptor{process.pidfd(), POLLIN, 0};
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    int result = ::poll(&descriptor, 1, static_cast<int>(std::max<long long>(0, left.count())));
    if (result > 0) return true;
    if (result == 0) return false;
    if (errno != EINTR) return true;  // a pidfd that cannot be polled: treat as ended
  }
}

}  // namespace ondrask::platform
