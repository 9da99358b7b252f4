#pragma once
// The hand-over of a second start to the running process when no D-Bus session bus carries it: a
// Unix socket in a folder only the user can enter ($XDG_RUNTIME_DIR, else a 0700 folder in /tmp).

#include <filesystem>
#include <functional>
#include <memory>

namespace ondrask::app {

class InstanceSocket {
 public:
  // Asks a running process to show its window; true when one took the request.
  static bool hand_over(const std::filesystem::path& socket_path);
  // Listens for hand-overs and calls `on_show` on the main loop for each; none when it cannot.
  static std::unique_ptr<InstanceSocket> listen(const std::filesystem::path& socket_path, std::function<void()> on_show);
  // The socket of this user, its folder made private when needed; empty when no safe one exists.
  static std::filesystem::path default_path();

  ~InstanceSocket();

 private:
  InstanceSocket(int fd, std::filesystem::path path, std::function<void()> on_show);
  int fd_;
  unsigned watch_ = 0;
  std::filesystem::path path_;
  std::function<void()> on_show_;
};

}  // namespace ondrask::app
