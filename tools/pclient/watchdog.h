#pragma once
// A time limit for a stretch of asynchronous work: when it expires before the watchdog is
// destroyed, `on_expiry` runs (it cancels or closes the sockets the work waits on).

#include <chrono>
#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

namespace ondrask::pclient {

class Watchdog {
 public:
  Watchdog(boost::asio::any_io_executor executor, std::chrono::steady_clock::duration limit,
           std::function<void()> on_expiry)
      : timer_(executor, limit), state_(std::make_shared<State>(State{std::move(on_expiry)})) {
    timer_.async_wait([state = state_](boost::system::error_code ec) {
      if (ec || !state->armed) return;
      state->expired = true;
      state->on_expiry();
    });
  }
  ~Watchdog() {
    state_->armed = false;
    timer_.cancel();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  bool expired() const { return state_->expired; }

 private:
  struct State {
    std::function<void()> on_expiry;
    bool armed = true;
    bool expired = false;
  };
  boost::asio::steady_timer timer_;
  std::shared_ptr<State> state_;
};

}  // namespace ondrask::pclient
