#pragma once
// An application handle for tests: the resource folder is the build's bin folder (which holds
// tools/pclient), blocking work runs on a small pool of its own.

#include <exception>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "core/app_handle.h"

namespace ondrask::testing {

class TestApp : public AppHandle {
 public:
  explicit TestApp(std::filesystem::path resources = ONDRASK_TEST_BIN_DIR) : resources_(std::move(resources)) {}
  ~TestApp() override { blocking_.join(); }

  std::filesystem::path resource_dir() const override { return resources_; }
  std::filesystem::path app_data_dir() const override { return resources_; }
  void emit(std::string_view, const nlohmann::json&) override {}
  boost::asio::any_io_executor blocking_executor() override { return blocking_.get_executor(); }
  Result<std::shared_ptr<store::SettingsStore>> settings_store(std::string_view) override {
    return Failure{"no settings store in tests"};
  }

 private:
  std::filesystem::path resources_;
  boost::asio::thread_pool blocking_{2};
};

// Runs one coroutine to completion on a fresh event loop.
template <class T>
T run(boost::asio::awaitable<T> work) {
  boost::asio::io_context context;
  std::optional<T> out;
  std::exception_ptr failure;
  boost::asio::co_spawn(
      context, [&]() -> boost::asio::awaitable<void> { out.emplace(co_await std::move(work)); },
      [&](std::exception_ptr e) { failure = e; });
  context.run();
  if (failure) std::rethrow_exception(failure);
  return std::move(*out);
}

}  // namespace ondrask::testing
