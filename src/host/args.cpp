/*
 * Builds the refusal text, e.g. "invalid args `path` for command `mkdir`: missing required key
 * `path`".
 */
#include "host/args.h"

namespace ondrask::host {

std::string refusal(std::string_view key, std::string_view command, std::string_view cause) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(cause);
}

}  // namespace ondrask::host
