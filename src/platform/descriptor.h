#pragma once
// Sole owner of an open file descriptor: closed when the owner goes.

#include <unistd.h>

namespace ondrask::platform {

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  // False when the call that should have opened it failed.
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

}  // namespace ondrask::platform
