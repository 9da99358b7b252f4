// native_open: the address goes to the system's default handler; every failure is dropped.
#include "commands/command_table.h"
#include "host/args.h"

namespace ondrask::commands {

void add_native_open(CommandTable& table) {
  table["native_open"].now = [](const Json& payload, host::Reply& reply, CommandEnvironment& env) {
    auto url = host::decode_arg<std::string>(payload, "url", "native_open");
    if (!url) return reply.reject(url.error());
    if (env.open_default) env.open_default(*url);
    reply.resolve(nullptr);
  };
}

}  // namespace ondrask::commands
