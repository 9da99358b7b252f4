#pragma once
// The callback of a stop request that ends a blocking run of an io_context, from the thread that
// requests the stop.

#include <boost/asio/io_context.hpp>

namespace devtools::detail {

struct StopContext {
  boost::asio::io_context* io;
  void operator()() const { io->stop(); }
};

}  // namespace devtools::detail
