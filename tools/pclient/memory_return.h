#pragma once
// Gives freed memory back to the system after a burst: once the last connection has ended and
// none has started for a moment, the allocator's free pages are released, so that an idle bridge
// returns to its idle size.

#include <cstddef>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

namespace ondrask::pclient {

class MemoryReturn {
 public:
  explicit MemoryReturn(boost::asio::any_io_executor executor) : timer_(std::move(executor)) {}
  MemoryReturn(const MemoryReturn&) = delete;
  MemoryReturn& operator=(const MemoryReturn&) = delete;

  // Held by whatever serves a connection, for as long as it does.
  using Token = std::shared_ptr<void>;
  Token connection_started();

 private:
  void connection_ended();

  boost::asio::steady_timer timer_;
  std::size_t live_ = 0;
  bool pending_ = false;
};

}  // namespace ondrask::pclient
