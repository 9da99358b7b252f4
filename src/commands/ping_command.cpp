// The task ping: the proxy check with the optional ProxyOptions.
#include "browser/proxy/ping.h"
#include "commands/command_table.h"
#include "host/args.h"

namespace ondrask::commands {
namespace {

boost::asio::awaitable<void> check_wrapper(Json payload, host::Reply reply, CommandEnvironment& env) {
  auto options = host::decode_arg<std::optional<proxy::ProxyOptions>>(payload, "options", "ping");
  if (!options) co_return reply.reject(options.error());
  answer(reply, co_await proxy::ping(*env.app, std::move(*options)));
}

}  // namespace

void add_ping_command(CommandTable& table) { table["ping"].task = check_wrapper; }

}  // namespace ondrask::commands
