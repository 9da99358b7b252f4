#include "pclient/memory_return.h"

#include <chrono>

namespace ondrask::pclient {

MemoryReturn::Token MemoryReturn::connection_started() {
  ++live_;
  return Token(nullptr, [this](void*) { connection_ended(); });
}

void MemoryReturn::connection_ended() {
  if (--live_ > 0) return;
  // Not at once: between the connections of a steady stream, giving memory back would only cost
  // time. Each end of the last connection starts the wait anew.
  timer_.expires_after(std::chrono::seconds(1));
  timer_.async_wait([this](boost::system::error_code ec) {
    if (ec || live_ > 0) return;
    timer_.cancel();  // a wait started while this one was already due: it would hold the loop a second longer
    on_quiet_();
  });
}

}  // namespace ondrask::pclient
