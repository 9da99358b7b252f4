/*
 * Builds the command table from every group's additions and routes each call by exact name. A
 * command with a `now` body runs on the calling thread with the reply borrowed. Otherwise its task
 * body is spawned on the runtime, with the payload and reply moved into it. take_list searches the
 * same table for the command's list taker.
 */
#include "commands/dispatcher.h"

#include <boost/asio/co_spawn.hpp>

#include "core/logging.h"

namespace ondrask::commands {

// Groups add entries through table[name], so two groups naming the same command would share one
// entry, each setting its own members.
CommandDispatcher::CommandDispatcher(CommandEnvironment environment) : environment_(std::move(environment)) {
  add_secret_commands(table_);
  add_native_open(table_);
  add_browser_commands(table_);
  add_ping_command(table_);
  add_excel_commands(table_);
}

bool CommandDispatcher::dispatch_command(std::string_view name, Json payload, host::Reply& reply) {
  auto it = table_.find(name);
  if (it == table_.end()) return false;
  // An entry with both bodies runs only `now`; its task is never started.
  if (it->second.now) {
    it->second.now(payload, reply, environment_);
    return true;
  }
  // The task owns the request; nobody waits for it. Should it end through an exception (a broken
  // invariant), its reply is dropped and rejects, so the page's call never hangs.
  boost::asio::co_spawn(environment_.runtime, it->second.task(std::move(payload), std::move(reply), environment_),
                        [command = std::string(name)](std::exception_ptr failure) {
                          // A task that ended normally has already answered. Only an exception is
                          // logged, with the name copied into the handler because `name` does not
                          // outlive this call.
                          if (!failure) return;
                          try {
                            std::rethrow_exception(failure);
                          } catch (const std::exception& e) {
                            log::logger(log::target::app)->error("命令 {} 意外结束: {}", command, e.what());
                          } catch (...) {
                            log::logger(log::target::app)->error("命令 {} 意外结束", command);
                          }
                        });
  return true;
}

std::unique_ptr<host::TakenList> CommandDispatcher::take_list(std::string_view name, const Json& args_so_far,
                                                             std::string_view key) {
  auto it = table_.find(name);
  if (it == table_.end() || !it->second.take_list) return nullptr;
  return it->second.take_list(args_so_far, key, environment_);
}

}  // namespace ondrask::commands
