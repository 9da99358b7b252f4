#pragma once
// Notices when a burst is over: the last connection has ended and none has started for a moment.
// The owner then lets its event loop end, so that memory held for the burst can be given back.

#include <cstddef>
#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

namespace ondrask::pclient {

class MemoryReturn {
 public:
  MemoryReturn(boost::asio::any_io_executor executor, std::function<void()> on_quiet)
      : timer_(std::move(executor)), on_quiet_(std::move(on_quiet)) {}
  MemoryReturn(const MemoryReturn&) = delete;
  MemoryReturn& operator=(const MemoryReturn&) = delete;

  // Held by whatever serves a connection, for as long as it does.
  using Token = std::shared_ptr<void>;
  Token connection_started();

 private:
  void connection_ended();

  boost::asio::steady_timer timer_;
  std::function<void()> on_quiet_;
  std::size_t live_ = 0;
};

}  // namespace ondrask::pclient
