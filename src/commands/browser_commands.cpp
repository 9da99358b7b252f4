// find_browser (at once) and the tasks start_browser, stop_browser and get_running_browser_list.
#include "browser/chrome.h"
#include "browser/launch.h"
#include "browser/running_browsers.h"
#include "commands/command_table.h"
#include "host/args.h"

namespace ondrask::commands {
namespace {

using host::decode_arg;
using OptionalText = std::optional<std::string>;
using OptionalPort = std::optional<std::uint16_t>;

// The payload's keys are camelCase ("defaultUrl", "browserDebugPort") while the request's members
// are snake_case. The launch result goes through answer(), so its error text becomes the
// rejection.
boost::asio::awaitable<void> start_wrapper(Json payload, host::Reply reply, CommandEnvironment& env) {
  constexpr std::string_view command = "start_browser";
  browser::LaunchRequest request;
  // Decoded in the table's order; the first refusal is the answer.
#define ONDRASK_DECODE(type, member, key)                          \
  {                                                                \
    auto decoded = decode_arg<type>(payload, key, command);        \
    if (!decoded) co_return reply.reject(decoded.error());         \
    request.member = std::move(*decoded);                          \
  }
  // The co_return inside the macro ends the whole task, so a refused key leaves the later keys
  // undecoded and the launch never starts.
  ONDRASK_DECODE(std::string, id, "id")
  ONDRASK_DECODE(std::string, engine, "engine")
  ONDRASK_DECODE(OptionalText, protocol, "protocol")
  ONDRASK_DECODE(OptionalText, host, "host")
  ONDRASK_DECODE(OptionalPort, port, "port")
  ONDRASK_DECODE(OptionalText, username, "username")
  ONDRASK_DECODE(OptionalText, password, "password")
  ONDRASK_DECODE(OptionalText, default_url, "defaultUrl")
  ONDRASK_DECODE(OptionalPort, browser_debug_port, "browserDebugPort")
  ONDRASK_DECODE(OptionalText, load_extensions, "loadExtensions")
#undef ONDRASK_DECODE
  answer(reply, co_await browser::start_browser(*env.app, std::move(request)));
}

// Only a bad id can reject; once the stop has been awaited, the answer is null.
boost::asio::awaitable<void> stop_wrapper(Json payload, host::Reply reply, CommandEnvironment& env) {
  auto id = decode_arg<std::string>(payload, "id", "stop_browser");
  if (!id) co_return reply.reject(id.error());
  co_await browser::stop_browser(*env.app, std::move(*id));
  reply.resolve(nullptr);
}

// The co_return is what makes this body a coroutine that returns an awaitable, even though nothing
// here waits.
boost::asio::awaitable<void> list_wrapper(Json, host::Reply reply, CommandEnvironment&) {
  reply.resolve(json::write(browser::get_running_browser_list()));
  co_return;
}

}  // namespace

void add_browser_commands(CommandTable& table) {
  // find_browser is the only command here that runs at once on the calling thread; the others are
  // tasks that the dispatcher spawns on the runtime.
  table["find_browser"].now = [](const Json& payload, host::Reply& reply, CommandEnvironment&) {
    auto engine = decode_arg<std::string>(payload, "engine", "find_browser");
    if (!engine) return reply.reject(engine.error());
    answer(reply, browser::find_browser(*engine));
  };
  table["start_browser"].task = start_wrapper;
  table["stop_browser"].task = stop_wrapper;
  table["get_running_browser_list"].task = list_wrapper;
}

}  // namespace ondrask::commands
