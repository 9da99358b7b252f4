/*
 * Implements ipc:each. The request is checked and split into a command name and its argument list,
 * then one reply per run is handed out, each writing its outcome into a shared, mutex-guarded slot
 * list. The run that fills the last slot builds the JSON array, one value or error per entry in
 * order, and resolves the page's single reply.
 */
#include "app/each_request.h"

#include <memory>
#include <mutex>
#include <optional>

#include "core/json_string.h"

namespace ondrask::app {
namespace {

// The outcomes so far; the last run to answer writes the list out.
class Gathered {
 public:
  Gathered(std::size_t runs, host::Reply reply) : outcomes_(runs), left_(runs), reply_(std::move(reply)) {}

  void set(std::size_t index, host::Answer answer) {
    {
      std::lock_guard lock(mutex_);
      outcomes_[index] = std::move(answer);
      // Only the counter is guarded; once it reaches zero no other run can touch the slots, so the
      // list is built outside the lock.
      if (--left_ != 0) return;
    }
    std::size_t size = 2;
    // Room for each outcome's text plus its wrapper and comma; escaped error text may grow, so
    // this is only an estimate.
    for (const auto& outcome : outcomes_) size += std::visit([](const auto& a) { return text_of(a).size() + 12; }, *outcome);
    std::string list;
    list.reserve(size);
    list += '[';
    for (auto& outcome : outcomes_) {
      if (list.size() > 1) list += ',';
      if (auto* resolved = std::get_if<host::Resolution>(&*outcome)) {
        list += "{\"value\":";
        // The run's reply is already JSON text and is placed as it is, without quotes.
        list += resolved->json;
      } else {
        list += "{\"error\":";
        json::append_any_string(list, std::get<host::Rejection>(*outcome).message);
      }
      list += '}';
      outcome.reset();  // the list now holds it
    }
    list += ']';
    reply_.resolve_text(std::move(list));
  }

 private:
  static const std::string& text_of(const host::Resolution& r) { return r.json; }
  static const std::string& text_of(const host::Rejection& r) { return r.message; }

  std::mutex mutex_;
  std::vector<std::optional<host::Answer>> outcomes_;
  std::size_t left_;
  host::Reply reply_;
};

}  // namespace

Result<EachRequest> read_each_request(json::Json args) {
  if (!args.is_object() || !args.contains("cmd") || !args["cmd"].is_string())
    return Failure{std::string("invalid request: ipc:each without a command name")};
  if (!args.contains("each") || !args["each"].is_array())
    return Failure{std::string("invalid request: ipc:each without a list of arguments")};
  EachRequest request{args["cmd"].get<std::string>(), {}};
  // Refused so that a run cannot fan out into further ipc:each requests.
  if (request.command == kEachCommand) return Failure{std::string("invalid request: ipc:each inside ipc:each")};
  auto& each = args["each"].get_ref<json::Json::array_t&>();
  request.each = std::move(each);
  return request;
}

std::vector<host::Reply> gather_answers(std::size_t runs, host::Reply reply) {
  std::vector<host::Reply> replies;
  // With nothing to run, the empty list is the answer at once and no replies are handed out.
  if (runs == 0) {
    reply.resolve_text("[]");
    return replies;
  }
  auto gathered = std::make_shared<Gathered>(runs, std::move(reply));
  replies.reserve(runs);
  for (std::size_t index = 0; index < runs; ++index)
    replies.emplace_back([gathered, index](host::Answer answer) { gathered->set(index, std::move(answer)); });
  return replies;
}

}  // namespace ondrask::app
