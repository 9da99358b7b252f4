#pragma once
// The shared asynchronous runtime of the commands, and the pool for blocking work.

#include <algorithm>
#include <thread>

#include <utility>  // before Boost 1.74 Asio, which uses std::exchange without it

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/thread_pool.hpp>

namespace ondrask::app {

class Runtime {
 public:
  Runtime() : tasks_(std::max(2u, std::min(8u, std::thread::hardware_concurrency()))), blocking_(16) {}
  ~Runtime() { stop(); }

  boost::asio::any_io_executor executor() { return tasks_.get_executor(); }
  boost::asio::any_io_executor blocking_executor() { return blocking_.get_executor(); }

  void stop() {
    tasks_.stop();
    blocking_.stop();
    tasks_.join();
    blocking_.join();
  }

 private:
  boost::asio::thread_pool tasks_;
  boost::asio::thread_pool blocking_;
};

}  // namespace ondrask::app
