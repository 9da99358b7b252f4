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

  // The command's taker of its list argument `key`, given its arguments read so far; none when the
  // command reads that list whole. May be asked from any thread.
  std::unique_ptr<host::TakenList> take_list(std::string_view name, const Json& args_so_far, std::string_view key);

 private:
  CommandEnvironment environment_;
  CommandTable table_;
};

}  // namespace ondrask::commands
