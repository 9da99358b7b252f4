#include "pclient/exchange_watch.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace ondrask::pclient {
namespace {

using boost::system::error_code;
using Clock = std::chrono::steady_clock;

enum class Readable { bytes, end_of_sending, reset };

// What made a client readable.
Readable why_readable(Tcp::socket& socket) {
  char byte;
  ssize_t n = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n == 0) return Readable::end_of_sending;
  if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return Readable::reset;
  return Readable::bytes;
}

}  // namespace

ExchangeWatch::ExchangeWatch(Link& client, Link& origin, Clock::duration idle_limit)
    : idle_timer_(client.lowest().get_executor()), state_(std::make_shared<State>(State{client, origin, idle_limit})) {
  wait_idle(idle_timer_, state_);
}

ExchangeWatch::~ExchangeWatch() {
  state_->armed = false;
  idle_timer_.cancel();
  // A pending wait for the client is left to complete on its own: cancelling it would cancel
  // every operation on the client's socket. Disarmed, it does nothing then.
}

void ExchangeWatch::State::end() {
  armed = false;
  origin.close();
  error_code ignored;
  client.lowest().cancel(ignored);
}

Clock::time_point ExchangeWatch::State::idle_since() const {
  return std::max({client.last_moved(), origin.last_moved(), half_closed_at});
}

// Bytes that come in on either side put the deadline off.
void ExchangeWatch::wait_idle(boost::asio::steady_timer& timer, std::shared_ptr<State> state) {
  timer.expires_at(state->idle_since() + state->idle_limit);
  timer.async_wait([&timer, state](error_code ec) {
    if (ec || !state->armed) return;
    if (Clock::now() < state->idle_since() + state->idle_limit) {
      wait_idle(timer, state);
      return;
    }
    state->went_idle = true;
    state->end();
  });
}

void ExchangeWatch::watch_client() {
  // `this` is used only while armed, that is before the watch is destroyed.
  state_->client.lowest().async_wait(Tcp::socket::wait_read, [this, state = state_](error_code ec) {
    if (ec || !state->armed) return;
    switch (why_readable(state->client.lowest())) {
      case Readable::bytes:
        return;
      case Readable::end_of_sending:
        state->half_closed_at = Clock::now();
        state->idle_limit = std::min<Clock::duration>(state->idle_limit, kHalfClosedClientIdle);
        wait_idle(idle_timer_, state);
        return;
      case Readable::reset:
        state->client_left = true;
        state->end();
        return;
    }
  });
}

}  // namespace ondrask::pclient
