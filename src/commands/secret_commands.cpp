// protect_secret and unprotect_secret: never logged, neither the text nor its protected form.
#include "commands/command_table.h"
#include "host/args.h"

namespace ondrask::commands {
namespace {

Result<std::string> protect(std::string_view text, const crypto::UserKeys& keys) {
  return crypto::protect_secret(text, keys.current());
}

Result<std::string> unprotect(std::string_view text, const crypto::UserKeys& keys) {
  return crypto::unprotect_secret(text, std::span<const crypto::UserKey>(keys.keys));
}

template <auto Operation>
NowBody secret_body(std::string_view command) {
  return [command](const Json& payload, host::Reply& reply, CommandEnvironment& env) {
    auto text = host::decode_arg<std::string>(payload, "text", command);
    if (!text) return reply.reject(text.error());
    // The empty text and an unmarked one need no key; a missing key service never blocks them.
    if (text->empty() || (command == "unprotect_secret" && !text->starts_with(crypto::kProtectedMarker)))
      return reply.resolve(*text);
    auto keys = env.user_keys();
    if (!keys) return reply.reject(keys.error());
    answer(reply, Operation(*text, *keys));
  };
}

}  // namespace

void add_secret_commands(CommandTable& table) {
  table["protect_secret"].now = secret_body<protect>("protect_secret");
  table["unprotect_secret"].now = secret_body<unprotect>("unprotect_secret");
}

}  // namespace ondrask::commands
