#pragma once
// Work run on an executor one piece at a time, in the order it was posted, whichever of the
// executor's threads is free first. Unlike a strand it keeps nothing in the executor's context, so
// it may outlive that context: the application shuts its pools down before the services go.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>

namespace ondrask::host {

class OrderedWork {
 public:
  explicit OrderedWork(boost::asio::any_io_executor executor)
      : executor_(std::move(executor)), queue_(std::make_shared<Queue>()) {}

  // `work` may be move-only; what has not run when the executor is shut down is dropped with it.
  template <typename Work>
  void post(Work work) {
    auto held = std::make_shared<Work>(std::move(work));
    {
      std::lock_guard lock(queue_->mutex);
      queue_->pending.emplace_back([held] { (*held)(); });
      if (queue_->draining) return;
      queue_->draining = true;
    }
    boost::asio::post(executor_, [queue = queue_] { drain(*queue); });
  }

 private:
  struct Queue {
    std::mutex mutex;
    std::deque<std::function<void()>> pending;
    bool draining = false;  // a drain is posted or running: it takes what is posted meanwhile
  };

  static void drain(Queue& queue) {
    for (;;) {
      std::function<void()> next;
      {
        std::lock_guard lock(queue.mutex);
        if (queue.pending.empty()) {
          queue.draining = false;
          return;
        }
        next = std::move(queue.pending.front());
        queue.pending.pop_front();
      }
      next();
    }
  }

  boost::asio::any_io_executor executor_;
  std::shared_ptr<Queue> queue_;
};

}  // namespace ondrask::host
