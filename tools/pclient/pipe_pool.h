#pragma once
// Pipes for moving bytes socket -> pipe -> socket inside the kernel. A pipe is held only while
// bytes are in it; an idle one goes back to a small pool, so a tunnel between transfers costs
// its two sockets and nothing more.

#include <cstddef>
#include <memory>
#include <vector>

namespace ondrask::pclient {

class Pipe {
 public:
  Pipe(int read_end, int write_end, std::size_t capacity)
      : read_(read_end), write_(write_end), capacity_(capacity) {}
  ~Pipe();
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  int read_end() const { return read_; }
  int write_end() const { return write_; }
  std::size_t capacity() const { return capacity_; }

 private:
  int read_;
  int write_;
  std::size_t capacity_;
};

// One per event loop: pipes are not shared between threads.
class PipePool {
 public:
  // A pipe, or none when the process is out of descriptors (the caller copies instead).
  std::unique_ptr<Pipe> take();
  // Takes back a pipe that is empty again; one that still holds bytes must be dropped instead.
  void give_back(std::unique_ptr<Pipe> pipe);


 private:
  static constexpr std::size_t kKept = 4;
  std::vector<std::unique_ptr<Pipe>> idle_;
};

// Returns the pipe to the pool when it is empty, drops it otherwise.
class BorrowedPipe {
 public:
  explicit BorrowedPipe(PipePool& pool) : pool_(pool), pipe_(pool.take()) {}
  ~BorrowedPipe() {
    if (pipe_ && held == 0) pool_.give_back(std::move(pipe_));
  }
  BorrowedPipe(const BorrowedPipe&) = delete;
  BorrowedPipe& operator=(const BorrowedPipe&) = delete;
  explicit operator bool() const { return pipe_ != nullptr; }
  Pipe* operator->() const { return pipe_.get(); }
  // Bytes spliced in and not yet out.
  std::size_t held = 0;

 private:
  PipePool& pool_;
  std::unique_ptr<Pipe> pipe_;
};

}  // namespace ondrask::pclient
