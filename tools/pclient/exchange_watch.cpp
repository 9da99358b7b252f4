#include "pclient/exchange_watch.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace ondrask::pclient {
namespace {

using boost::system::error_code;
using Clock = std::chrono::steady_clock;

// Whether a readable client has ended its side (FIN) or been reset, rather than sent bytes.
bool has_ended(Tcp::socket& socket) {
  char byte;
  ssize_t n = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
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

// Bytes that come in on either side put the deadline off.
void ExchangeWatch::wait_idle(boost::asio::steady_timer& timer, std::shared_ptr<State> state) {
  timer.expires_at(std::max(state->client.last_moved(), state->origin.last_moved()) + state->idle_limit);
  timer.async_wait([&timer, state](error_code ec) {
    if (ec || !state->armed) return;
    if (Clock::now() < std::max(state->client.last_moved(), state->origin.last_moved()) + state->idle_limit) {
      wait_idle(timer, state);
      return;
    }
    state->went_idle = true;
    state->end();
  });
}

void ExchangeWatch::watch_client() {
  state_->client.lowest().async_wait(Tcp::socket::wait_read, [state = state_](error_code ec) {
    if (ec || !state->armed || !has_ended(state->client.lowest())) return;
    state->client_left = true;
    state->end();
  });
}

}  // namespace ondrask::pclient
