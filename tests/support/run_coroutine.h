#pragma once
// Runs a coroutine to completion from plain test code: returns its result, or rethrows what it
// threw.

#include <exception>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace ondrask::testing {

namespace detail {
// Hands the outcome over through a promise: Boost 1.74's co_spawn would make a default T for its
// completion handler, and Result<T> has none. The coroutine owns the promise, so the waiting
// thread may go on the moment the outcome is set.
template <class T>
boost::asio::awaitable<void> settle(boost::asio::awaitable<T> work, std::shared_ptr<std::promise<T>> promise) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(work);
      promise->set_value();
    } else {
      promise->set_value(co_await std::move(work));
    }
  } catch (...) {
    promise->set_exception(std::current_exception());
  }
}

template <class T, class Executor>
std::future<T> spawn(const Executor& executor, boost::asio::awaitable<T> work) {
  auto promise = std::make_shared<std::promise<T>>();
  auto outcome = promise->get_future();
  boost::asio::co_spawn(executor, settle(std::move(work), std::move(promise)), boost::asio::detached);
  return outcome;
}
}  // namespace detail

// On a fresh event loop in this thread, which also finishes whatever the coroutine started in
// the background before this returns.
template <class T>
T run(boost::asio::awaitable<T> work) {
  boost::asio::io_context context;
  auto outcome = detail::spawn(context.get_executor(), std::move(work));
  context.run();
  return outcome.get();
}

// On `executor`, where whatever the coroutine starts in the background goes on running after
// this returns (as on the application's runtime).
template <class T, class Executor>
T run_on(const Executor& executor, boost::asio::awaitable<T> work) {
  return detail::spawn(executor, std::move(work)).get();
}

}  // namespace ondrask::testing
