/*
 * Starts a child with posix_spawn and keeps a pidfd for it, through which kill signals the child
 * and reap waits for it, so neither uses the raw pid after spawn. reaped_ and status_ are atomics
 * shared by kill, reap and the destructor; once reaped_ is set, kill does nothing and reap answers
 * the stored status.
 */
#include "platform/process.h"

#include <cerrno>
#include <cstring>
#include <string_view>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ondrask::platform {
namespace {

// Through syscall(): Debian 12's <sys/pidfd.h> declares these without C linkage.
int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
// Both wrappers return -1 and set errno on failure.
int pidfd_send_signal(int pidfd, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

struct Attributes {
  posix_spawnattr_t attributes;
  Attributes() { posix_spawnattr_init(&attributes); }
  ~Attributes() { posix_spawnattr_destroy(&attributes); }
};

}  // namespace

Result<std::shared_ptr<Process>> Process::spawn(const std::filesystem::path& program,
                                                const std::vector<std::string>& args,
                                                const std::vector<std::string>& extra_environment) {
  // argv[0] is the program path itself; args are copied because posix_spawn takes non-const
  // pointers.
  std::vector<char*> argv;
  std::string program_text = program.string();
  argv.push_back(program_text.data());
  std::vector<std::string> copies = args;
  for (auto& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);

  std::vector<char*> envp;
  // An inherited entry is dropped when it starts with an extra's name and '=': "PATH=/x" drops the
  // inherited PATH but not PATHEXT. An extra without '=' yields an empty name and drops every
  // inherited entry.
  auto overridden = [&](std::string_view inherited) {
    for (const auto& extra : extra_environment) {
      auto name = extra.substr(0, extra.find('=') + 1);
      if (inherited.starts_with(name)) return true;
    }
    return false;
  };
  for (char** entry = environ; *entry; ++entry)
    if (!overridden(*entry)) envp.push_back(*entry);
  std::vector<std::string> extra_copies = extra_environment;
  for (auto& entry : extra_copies) envp.push_back(entry.data());
  envp.push_back(nullptr);

  FileActions files;
  // Closes every descriptor from 3 upward in the child, keeping only the standard streams.
  posix_spawn_file_actions_addclosefrom_np(&files.actions, 3);
  // The child starts with default signal handling and an empty mask, whatever this process set.
  Attributes attributes;
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes.attributes, &all);
  posix_spawnattr_setsigmask(&attributes.attributes, &none);
  posix_spawnattr_setflags(&attributes.attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = 0;
  int error = posix_spawn(&pid, program_text.c_str(), &files.actions, &attributes.attributes, argv.data(), envp.data());
  // posix_spawn returns its error number instead of setting errno.
  if (error != 0) return Failure{std::strerror(error)};

  // The child is unreaped until we wait, so its pid cannot be reused before the pidfd exists.
  int pidfd = pidfd_open(pid);
  if (pidfd < 0) {
    // Saved first, since kill and waitpid may overwrite errno.
    int open_error = errno;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return Failure{std::strerror(open_error)};
  }
  return std::shared_ptr<Process>(new Process(pid, pidfd));
}

Process::~Process() {
  if (!reaped_) {
    kill();
    wait();
  }
  ::close(pidfd_);
}

void Process::kill() noexcept {
  // The pidfd can only name this child, so the signal cannot reach another process.
  if (!reaped_) pidfd_send_signal(pidfd_, SIGKILL);
}

std::optional<int> Process::reap(bool block) noexcept {
  if (reaped_) return status_.load();
  siginfo_t info{};
  int flags = WEXITED | (block ? 0 : WNOHANG);
  while (true) {
    // Waits on the pidfd itself; EINTR retries, and any other error ends the loop below.
    if (::waitid(P_PIDFD, static_cast<id_t>(pidfd_), &info, flags) == 0) break;
    if (errno == EINTR) continue;
    // ECHILD: another thread reaped it in the meantime.
    reaped_ = true;
    return status_.load();
  }
  // With WNOHANG, waitid succeeds without filling si_pid while the child runs.
  if (info.si_pid == 0) return std::nullopt;  // still running (WNOHANG)
  // Rebuilds a waitpid-style status: exit code 3 becomes 3 << 8 = 768, death by signal 9 becomes
  // 9.
  int status = info.si_code == CLD_EXITED ? (info.si_status << 8) : (info.si_status & 0x7f);
  status_ = status;
  reaped_ = true;
  return status;
}

// A blocking wait only returns with a status or through the error path with status_, so the
// optional is always set.
int Process::wait() noexcept { return *reap(true); }

std::optional<int> Process::try_wait() noexcept { return reap(false); }

}  // namespace ondrask::platform
