#include "pclient/memory_return.h"

#include <malloc.h>

#include <chrono>

namespace ondrask::pclient {

MemoryReturn::Token MemoryReturn::connection_started() {
  ++live_;
  return Token(nullptr, [this](void*) { connection_ended(); });
}

void MemoryReturn::connection_ended() {
  if (--live_ > 0 || pending_) return;
  pending_ = true;
  // Not at once: between the connections of a steady stream, trimming would only cost time.
  timer_.expires_after(std::chrono::seconds(1));
  timer_.async_wait([this](boost::system::error_code ec) {
    pending_ = false;
    if (!ec && live_ == 0) ::malloc_trim(0);
  });
}

}  // namespace ondrask::pclient
