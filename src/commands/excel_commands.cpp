// The tasks import_excel and export_excel. The workbook work blocks, so it runs on the blocking
// pool while the task waits without holding a runtime thread.
#include <malloc.h>

#include <optional>
#include <utility>  // before Boost 1.74 Asio, which uses std::exchange without it

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "commands/command_table.h"
#include "excel/exporter.h"
#include "excel/importer.h"
#include "host/args.h"

namespace ondrask::commands {
namespace {

// Runs `work` on the blocking pool; the task resumes on the runtime with its result.
template <class Work>
boost::asio::awaitable<std::invoke_result_t<Work>> on_blocking_pool(CommandEnvironment& env, Work work) {
  using Outcome = std::optional<std::invoke_result_t<Work>>;  // co_spawn's value must default-construct
  auto outcome = co_await boost::asio::co_spawn(
      env.app->blocking_executor(), [work = std::move(work)]() -> boost::asio::awaitable<Outcome> { co_return work(); },
      boost::asio::use_awaitable);
  co_return std::move(*outcome);
}

boost::asio::awaitable<void> import_wrapper(Json payload, host::Reply reply, CommandEnvironment& env) {
  auto path = host::decode_arg<std::string>(payload, "path", "import_excel");
  if (!path) co_return reply.reject(path.error());
  answer(reply, co_await on_blocking_pool(env, [&] { return excel::import_excel(*path); }));
  // The records have been answered and dropped: their memory goes back to the system.
  malloc_trim(0);
}

boost::asio::awaitable<void> export_wrapper(Json payload, host::Reply reply, CommandEnvironment& env) {
  auto path = host::decode_arg<std::string>(payload, "path", "export_excel");
  if (!path) co_return reply.reject(path.error());
  auto data = host::decode_arg<std::vector<excel::ExcelCommandData>>(payload, "data", "export_excel");
  if (!data) co_return reply.reject(data.error());
  answer(reply, co_await on_blocking_pool(env, [&] { return excel::export_excel(*path, *data); }));
}

}  // namespace

void add_excel_commands(CommandTable& table) {
  table["import_excel"].task = import_wrapper;
  table["export_excel"].task = export_wrapper;
}

}  // namespace ondrask::commands
