#pragma once
// The shared asynchronous runtime of the commands, the pool for blocking work, and the stop
// request that tells their work to end early when the application quits.

#include <algorithm>
#include <memory>
#include <stop_token>
#include <thread>

#include <utility>  // before Boost 1.74 Asio, which uses std::exchange without it

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/thread_pool.hpp>

namespace ondrask::app {

class Runtime {
 public:
  Runtime()
      : tasks_(std::make_unique<boost::asio::thread_pool>(std::max(2u, std::min(8u, std::thread::hardware_concurrency())))),
        blocking_(std::make_unique<boost::asio::thread_pool>(16)) {}
  ~Runtime() { shut_down(); }

  boost::asio::any_io_executor executor() { return tasks_->get_executor(); }
  boost::asio::any_io_executor blocking_executor() { return blocking_->get_executor(); }

  // Blocking work and tasks watch this to end their waits early.
  std::stop_token stop_token() const { return stop_.get_token(); }
  void request_stop() { stop_.request_stop(); }

  // Asks the work in flight to stop and waits for the threads; what has not run stays queued
  // (later work is queued too) until shut_down. Repeatable.
  void stop() {
    request_stop();
    if (!tasks_) return;
    tasks_->stop();
    blocking_->stop();
    tasks_->join();
    blocking_->join();
  }

  // stop, then destroys what has not run: a task that waits for a timer or for another task ends
  // here, with the processes and replies it owns. The executors must not be used afterwards.
  void shut_down() {
    stop();
    tasks_.reset();
    blocking_.reset();
  }

 private:
  std::stop_source stop_;
  std::unique_ptr<boost::asio::thread_pool> tasks_;
  std::unique_ptr<boost::asio::thread_pool> blocking_;
};

}  // namespace ondrask::app
