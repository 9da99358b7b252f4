#pragma once
// dispatch_command: picks one of the application's commands by its exact name, decodes its
// arguments and answers through the request's reply.

#include <string_view>

#include "commands/command_table.h"

namespace ondrask::commands {

class CommandDispatcher {
 public:
  explicit CommandDispatcher(CommandEnvironment environment);

  // True when `name` is a command of the table: then exactly one answer goes through `reply`, at
  // once or later from the command's task. False leaves `reply` untouched for the caller to refuse.
  bool dispatch_command(std::string_view name, Json payload, host::Reply& reply);

 private:
  CommandEnvironment environment_;
  CommandTable table_;
};

}  // namespace ondrask::commands
