/*
 * Lets a second start reach the first through a Unix stream socket: default_path picks and secures
 * a per-user folder, hand_over sends the fixed show request, and listen binds the socket and
 * watches it on the GLib main loop. The listener closes each connection after reading it, which
 * ends the sender's bounded wait.
 */
#include "app/single_instance.h"

#include <glib-unix.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "platform/app_folders.h"

namespace ondrask::app {
namespace {

constexpr char kShowRequest[] = "show\n";

// The address is zeroed first and a path needing every byte of sun_path is refused, so the copied
// path keeps a terminating NUL.
bool fill_address(const std::filesystem::path& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.native().size());
  return true;
}

// mkdir's result is ignored since the folder may exist; lstat does not follow a symlink, which
// then fails S_ISDIR, and the folder must be the caller's with no group or other permission bits.
bool private_folder(const std::filesystem::path& folder) {
  ::mkdir(folder.c_str(), 0700);
  struct stat info {};
  return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
         (info.st_mode & 077) == 0;
}

}  // namespace

std::filesystem::path InstanceSocket::default_path() {
  // XDG_RUNTIME_DIR counts only as an absolute path; otherwise the euid in the folder name keeps
  // users of a shared temp folder apart.
  std::filesystem::path folder;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/')
    folder = std::filesystem::path(runtime) / platform::kAppIdentifier;
  else
    folder = std::filesystem::temp_directory_path() /
             (std::string(platform::kAppIdentifier) + "-" + std::to_string(::geteuid()));
  if (!private_folder(folder)) return {};
  return folder / "instance.sock";
}

bool InstanceSocket::hand_over(const std::filesystem::path& socket_path) {
  sockaddr_un address;
  if (socket_path.empty() || !fill_address(socket_path, address)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // MSG_NOSIGNAL keeps a peer that closed early from raising SIGPIPE; all five bytes of the
  // request, without its NUL, must go in one send.
  bool sent = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              ::send(fd, kShowRequest, sizeof kShowRequest - 1, MSG_NOSIGNAL) == sizeof kShowRequest - 1;
  if (sent) {
    // Wait for the running process to take it (it closes the connection), bounded.
    timeval timeout{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    char ignored;
    (void)::recv(fd, &ignored, 1, 0);
  }
  ::close(fd);
  // Success means the request was sent, even when the two-second wait ran out.
  return sent;
}

std::unique_ptr<InstanceSocket> InstanceSocket::listen(const std::filesystem::path& socket_path,
                                                       std::function<void()> on_show) {
  sockaddr_un address;
  if (socket_path.empty() || !fill_address(socket_path, address)) return nullptr;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return nullptr;
  // Nobody answered on it (hand_over failed), so a file left there is stale.
  ::unlink(socket_path.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<InstanceSocket>(new InstanceSocket(fd, socket_path, std::move(on_show)));
}

InstanceSocket::InstanceSocket(int fd, std::filesystem::path path, std::function<void()> on_show)
    : fd_(fd), path_(std::move(path)), on_show_(std::move(on_show)) {
  // Each wake-up accepts one client; the watch stays even when accept fails.
  watch_ = g_unix_fd_add(
      fd_, G_IO_IN,
      [](gint fd, GIOCondition, gpointer self) -> gboolean {
        int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return G_SOURCE_CONTINUE;
        timeval timeout{1, 0};
        ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        // One byte larger than the read and zeroed, so strcmp sees a terminated string;
        // MSG_WAITALL with the one-second timeout gathers the five bytes or gives up.
        char request[sizeof kShowRequest] = {};
        auto got = ::recv(client, request, sizeof request - 1, MSG_WAITALL);
        ::close(client);
        // The arguments of a second start are ignored; only the request to show counts.
        if (got == sizeof kShowRequest - 1 && std::strcmp(request, kShowRequest) == 0)
          static_cast<InstanceSocket*>(self)->on_show_();
        return G_SOURCE_CONTINUE;
      },
      this);
}

InstanceSocket::~InstanceSocket() {
  // The watch goes first, so no callback runs on a closed descriptor.
  if (watch_) g_source_remove(watch_);
  ::close(fd_);
  ::unlink(path_.c_str());
}

}  // namespace ondrask::app
