// The tasks import_excel and export_excel. The workbook work blocks, so it runs on the blocking
// pool while the task waits without holding a runtime thread.
#include <malloc.h>

#include <optional>
#include <utility>  // before Boost 1.74 Asio, which uses std::exchange without it

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "commands/command_table.h"
#include "core/json_string.h"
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

// The records as JSON text written straight from them, every character past ASCII as a \u escape:
// a list of 100,000 is not built as a tree only to be dumped, and the page's engine takes an ASCII
// reply as a string of bytes where one Chinese name would make the whole text twice as large to
// convert, copy and parse. The same keys, order and values as writing the records as JSON gives.
// Invalid UTF-8 is written as the JSON writer writes it, its bad bytes replaced.
void append_ascii(std::string& out, std::string_view text) { json::append_any_string(out, text, /*ensure_ascii=*/true); }

void append_record(std::string& text, const excel::ExcelCommandData& record) {
  char separator = '{';
  std::apply(
      [&](const auto&... fields) {
        auto write = [&](const auto& field) {
          text += separator;
          separator = ',';
          append_ascii(text, field.name);
          text += ':';
          const auto& value = record.*(field.member);
          if constexpr (std::is_same_v<std::remove_cvref_t<decltype(value)>, std::string>)
            append_ascii(text, value);
          else if (value)
            append_ascii(text, *value);
          else
            text += "null";
        };
        (write(fields), ...);
      },
      excel::ExcelCommandData::json_fields);
  text += '}';
}

std::string records_text(const std::vector<excel::ExcelCommandData>& records) {
  // Measured first and allocated once at its size: growing by doubling would hold the old and
  // the new buffer at once beside the records, and leave up to half of the last one unused.
  std::size_t size = 2 + (records.empty() ? 0 : records.size() - 1);
  std::string scratch;
  for (const auto& record : records) {
    scratch.clear();
    append_record(scratch, record);
    size += scratch.size();
  }
  std::string text;
  text.reserve(size);
  text += '[';
  for (const auto& record : records) {
    if (text.size() > 1) text += ',';
    append_record(text, record);
  }
  text += ']';
  return text;
}

boost::asio::awaitable<void> import_wrapper(Json payload, host::Reply reply, CommandEnvironment& env) {
  auto path = host::decode_arg<std::string>(payload, "path", "import_excel");
  if (!path) co_return reply.reject(path.error());
  auto imported = co_await on_blocking_pool(env, [&] { return excel::import_excel(*path); });
  if (!imported) co_return reply.reject(imported.error());
  std::string text = records_text(*imported);
  // The records go back to the system before the text is handed on: the page's engine then makes
  // its own copies of the text, and they should not add up with the records' heap.
  imported = std::vector<excel::ExcelCommandData>{};
  malloc_trim(0);
  reply.resolve_text(std::move(text));
}

boost::asio::awaitable<void> export_wrapper(Json payload, host::Reply reply, CommandEnvironment& env) {
  auto path = host::decode_arg<std::string>(payload, "path", "export_excel");
  if (!path) co_return reply.reject(path.error());
  // The records take the request's strings, and its tree is freed as they are read.
  auto data = host::take_arg<std::vector<excel::ExcelCommandData>>(payload, "data", "export_excel");
  if (!data) co_return reply.reject(data.error());
  payload = Json();
  auto written = co_await on_blocking_pool(env, [&] { return excel::export_excel(*path, *data); });
  data = std::vector<excel::ExcelCommandData>{};
  answer(reply, written);
  // The records and the tree they came from go back to the system, not just to the heap.
  malloc_trim(0);
}

boost::asio::awaitable<void> save_export(excel::WorkbookWriter writer, host::Reply reply, CommandEnvironment& env) {
  auto saved = co_await on_blocking_pool(env, [&] { return std::move(writer).save(); });
  answer(reply, saved);
  malloc_trim(0);
}

// An export whose records are written as the request brings them, each once it is read, on the
// request's reader: the workbook of a long list is then written while the page is still sending
// it, and only saved at its end. (Handing the records to the blocking pool in batches instead was
// slower, and left more memory behind.) It answers as export_wrapper does, and leaves the file
// untouched unless it is saved.
class ExportInTurn : public host::TakenList {
 public:
  ExportInTurn(const std::string& path, CommandEnvironment& env) : env_(env) {
    auto opened = excel::WorkbookWriter::open(path);
    if (opened)
      writer_.emplace(std::move(*opened));
    else
      not_written_ = opened.error();
  }

  // Every record is read, even past a failure to write, so that a refusal reads as the whole
  // request's would: the records' refusal comes first.
  void take(Json element) override {
    const std::size_t index = count_++;
    if (refused_) return;
    try {
      auto record = json::take<excel::ExcelCommandData>(std::move(element));
      if (!writer_) return;
      if (auto added = writer_->add(record); !added) {
        not_written_ = added.error();
        writer_.reset();
      }
    } catch (const json::ReadError& e) {
      refused_ = host::refusal("data", "export_excel", "element " + std::to_string(index) + ": " + e.what());
      writer_.reset();
    }
  }

  void answer(host::Reply reply) override {
    if (refused_) return reply.reject(*refused_);
    if (!writer_) return reply.reject(not_written_);
    boost::asio::co_spawn(env_.runtime, save_export(std::move(*writer_), std::move(reply), env_), boost::asio::detached);
    writer_.reset();
  }

 private:
  CommandEnvironment& env_;
  std::optional<excel::WorkbookWriter> writer_;
  std::string not_written_;
  std::optional<std::string> refused_;
  std::size_t count_ = 0;
};

std::unique_ptr<host::TakenList> take_exported_records(const Json& args, std::string_view key,
                                                       CommandEnvironment& env) {
  if (key != "data") return nullptr;
  auto path = host::decode_arg<std::string>(args, "path", "export_excel");
  if (!path) return nullptr;  // refused as a whole request
  return std::make_unique<ExportInTurn>(*path, env);
}

}  // namespace

void add_excel_commands(CommandTable& table) {
  table["import_excel"].task = import_wrapper;
  table["export_excel"].task = export_wrapper;
  table["export_excel"].take_list = take_exported_records;
}

}  // namespace ondrask::commands
