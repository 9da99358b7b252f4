// protect_secret and unprotect_secret: never logged, neither the text nor its protected form.
#include "commands/command_table.h"
#include "host/args.h"

namespace ondrask::commands {
namespace {

template <auto Operation>
NowBody secret_body(std::string_view command) {
  return [command](const Json& payload, host::Reply& reply, CommandEnvironment& env) {
    auto text = host::decode_arg<std::string>(payload, "text", command);
    if (!text) return reply.reject(text.error());
    // The empty text and an unmarked one need no key; a missing key service never blocks them.
    if (text->empty() || (command == "unprotect_secret" && !text->starts_with(crypto::kProtectedMarker)))
      return reply.resolve(*text);
    auto key = env.user_key();
    if (!key) return reply.reject(key.error());
    answer(reply, Operation(*text, *key));
  };
}

}  // namespace

void add_secret_commands(CommandTable& table) {
  table["protect_secret"].now = secret_body<crypto::protect_secret>("protect_secret");
  table["unprotect_secret"].now = secret_body<crypto::unprotect_secret>("unprotect_secret");
}

}  // namespace ondrask::commands
