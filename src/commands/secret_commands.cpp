// protect_secret and unprotect_secret: never logged, neither the text nor its protected form.
#include <memory>

#include "commands/command_table.h"
#include "host/args.h"

namespace ondrask::commands {
namespace {

Result<std::string> protect(const std::string& text, const crypto::UserKeys& keys) {
  return crypto::protect_secret(text, keys);
}

Result<std::string> unprotect(const std::string& text, const crypto::UserKeys& keys) {
  return crypto::unprotect_secret(text, keys);
}

template <auto Operation, crypto::KeyUse Use>
NowBody secret_body(std::string_view command) {
  return [command](const Json& payload, host::Reply& reply, CommandEnvironment& env) {
    auto text = host::decode_arg<std::string>(payload, "text", command);
    if (!text) return reply.reject(text.error());
    // The empty text and an unmarked one need no key; a missing key service never blocks them.
    if (text->empty() || (Use == crypto::KeyUse::unprotect && !text->starts_with(crypto::kProtectedMarker)))
      return reply.resolve(*text);
    // Answered at once when the keys are known, else once the lookup has them: a slow Secret
    // Service never holds the window's thread.
    auto held = std::make_shared<host::Reply>(std::move(reply));
    env.user_keys(Use, [held, text = std::move(*text)](const Result<crypto::UserKeys>& keys) {
      if (!keys) return held->reject(keys.error());
      answer(*held, Operation(text, *keys));
    });
  };
}

}  // namespace

void add_secret_commands(CommandTable& table) {
  table["protect_secret"].now = secret_body<protect, crypto::KeyUse::protect>("protect_secret");
  table["unprotect_secret"].now = secret_body<unprotect, crypto::KeyUse::unprotect>("unprotect_secret");
}

}  // namespace ondrask::commands
