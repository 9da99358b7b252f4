#pragma once
// The application's own commands: each either runs at once on the calling (main) thread or as a
// task on the shared asynchronous runtime. A task owns its request: it decodes the arguments, awaits
// the body, answers and ends.

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <utility>  // before Boost 1.74 Asio, which uses std::exchange without it

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/app_handle.h"
#include "core/result.h"
#include "core/strict_json.h"
#include "crypto/protected_secret.h"
#include "crypto/user_key.h"
#include "host/page_request.h"
#include "host/reply.h"

namespace ondrask::commands {

struct CommandEnvironment {
  AppHandle* app = nullptr;
  // The shared asynchronous runtime on which tasks run.
  boost::asio::any_io_executor runtime;
  // Hands the user's keys of protected secrets to the callback: at once when they are known, else
  // later from another thread.
  std::function<void(crypto::KeyUse, std::function<void(const Result<crypto::UserKeys>&)>)> user_keys;
  // Hands an address to the system's default handler; failures are dropped.
  std::function<void(const std::string&)> open_default;
};

using Json = nlohmann::json;
using NowBody = std::function<void(const Json& payload, host::Reply& reply, CommandEnvironment& env)>;
using TaskBody = std::function<boost::asio::awaitable<void>(Json payload, host::Reply reply, CommandEnvironment& env)>;

// A taker of the command's list argument `key` as the request is read (see host::TakenList), or none.
using ListTaker = std::function<std::unique_ptr<host::TakenList>(const Json& args_so_far, std::string_view key,
                                                                 CommandEnvironment& env)>;

struct CommandEntry {
  NowBody now;   // runs at once
  TaskBody task; // runs as a task
  ListTaker take_list;  // for a task whose list may be taken as it is read
};

using CommandTable = std::map<std::string, CommandEntry, std::less<>>;

// Answers a body's result: the value as JSON, the error text as the rejection.
template <class T>
void answer(host::Reply& reply, const Result<T>& result) {
  if (!result) return reply.reject(result.error());
  if constexpr (std::is_same_v<T, std::string>)
    reply.resolve(*result);
  else
    reply.resolve(json::write(*result));
}
inline void answer(host::Reply& reply, const Result<void>& result) {
  if (!result) return reply.reject(result.error());
  reply.resolve(nullptr);
}

// Each group of commands adds its members.
void add_secret_commands(CommandTable& table);
void add_native_open(CommandTable& table);
void add_browser_commands(CommandTable& table);
void add_ping_command(CommandTable& table);
void add_excel_commands(CommandTable& table);

}  // namespace ondrask::commands
