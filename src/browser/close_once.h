#pragma once
// The one close of a running instance. The first stop claims it; a second stop (a double click)
// or the quit waits for that close's outcome instead of closing again, so a browser that is
// already closing is never asked twice nor terminated for not answering a second time.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <utility>  // before Boost 1.74 Asio, which uses std::exchange without it

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>

namespace ondrask::browser {

class CloseOnce {
 public:
  // True for the first caller only, which must call finish() once its close is over.
  bool claim() noexcept { return !claimed_.exchange(true); }

  void finish() {
    std::vector<std::function<void()>> waiters;
    {
      std::lock_guard guard(mutex_);
      finished_ = true;
      waiters.swap(waiters_);
    }
    finished_changed_.notify_all();
    for (auto& resume : waiters) resume();
  }

  // Blocks until the close is over or `deadline` passes; true when it is over.
  bool wait_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock guard(mutex_);
    return finished_changed_.wait_until(guard, deadline, [&] { return finished_; });
  }

  // Completes (on the waiter's own executor) once the close is over; takes no thread meanwhile.
  template <class CompletionToken>
  auto async_wait(CompletionToken&& token) {
    return boost::asio::async_initiate<CompletionToken, void()>(
        [this](auto handler) {
          auto shared = std::make_shared<decltype(handler)>(std::move(handler));
          auto resume = [shared] {
            auto executor = boost::asio::get_associated_executor(*shared);
            boost::asio::post(executor, std::move(*shared));
          };
          {
            std::lock_guard guard(mutex_);
            if (!finished_) {
              waiters_.push_back(std::move(resume));
              return;
            }
          }
          resume();
        },
        token);
  }

 private:
  std::atomic<bool> claimed_{false};
  std::mutex mutex_;
  std::condition_variable finished_changed_;
  bool finished_ = false;
  std::vector<std::function<void()>> waiters_;
};

// The claim of one close, finished when it goes, however the close ends.
class CloseClaim {
 public:
  explicit CloseClaim(std::shared_ptr<CloseOnce> close) : close_(std::move(close)), owned_(close_->claim()) {}
  ~CloseClaim() {
    if (owned_) close_->finish();
  }
  CloseClaim(const CloseClaim&) = delete;
  CloseClaim& operator=(const CloseClaim&) = delete;

  // False when another stop closes the instance already.
  explicit operator bool() const { return owned_; }

 private:
  std::shared_ptr<CloseOnce> close_;
  bool owned_;
};

}  // namespace ondrask::browser
