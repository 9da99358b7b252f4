/*
 * Stands in for the native dialogs: each call describes its dialog as JSON, logs it, pops the next
 * answer from the queue file and hands the result to the callback from a GLib idle callback. The
 * file is reread and rewritten on every call.
 */
#include "app/scripted_dialogs.h"

#include <fstream>
#include <sstream>

#include <glib.h>
#include <nlohmann/json.hpp>

#include "core/logging.h"

namespace ondrask::app {
namespace {

using Json = nlohmann::json;

// A missing default path becomes JSON null rather than an empty string.
Json options_json(const char* dialog, const host::DialogOptions& options) {
  Json filters = Json::array();
  for (const auto& filter : options.filters) filters.push_back({{"name", filter.name}, {"extensions", filter.extensions}});
  return {{"dialog", dialog},
          {"title", options.title},
          {"directory", options.directory},
          {"multiple", options.multiple},
          {"defaultPath", options.default_path ? Json(*options.default_path) : Json()},
          {"filters", filters}};
}

// Records the request and takes the next answer off the queue (null when there is none).
Json next_answer(const std::filesystem::path& file, const Json& request) {
  // The request is logged before the queue is read, so a dialog asked with no answers file still
  // leaves its line.
  std::ofstream(file.string() + ".asked", std::ios::app) << request.dump() << "\n";
  std::ifstream in(file);
  if (!in) return nullptr;
  std::stringstream text;
  text << in.rdbuf();
  // Parsed without exceptions: malformed text gives a discarded value, which fails is_array and
  // answers null like an empty queue.
  Json queue = Json::parse(text.str(), nullptr, false);
  if (!queue.is_array() || queue.empty()) return nullptr;
  Json answer = queue.front();
  queue.erase(queue.begin());
  // Only the remaining entries are written back, so a queue [a, b] leaves [b] for the next dialog.
  std::ofstream(file, std::ios::trunc) << queue.dump();
  log::logger(log::target::app)->info("test dialog answer: {}", answer.dump());
  return answer;
}

// A real dialog answers after the call returns; so does this one.
template <class Done, class Value>
void answer_later(Done done, Value value) {
  // The callback and value go to the heap because g_idle_add carries one pointer; the unique_ptr
  // below frees them after the single run that G_SOURCE_REMOVE allows.
  auto* job = new std::function<void()>([done = std::move(done), value = std::move(value)]() mutable { done(std::move(value)); });
  g_idle_add(+[](gpointer data) -> gboolean {
    std::unique_ptr<std::function<void()>> job(static_cast<std::function<void()>*>(data));
    (*job)();
    return G_SOURCE_REMOVE;
  }, job);
}

}  // namespace

void ScriptedDialogs::open(const host::DialogOptions& options, std::function<void(std::vector<std::string>)> done) {
  Json answer = next_answer(answers_, options_json("open", options));
  std::vector<std::string> picked;
  // Entries that are not strings are skipped, so a malformed answer yields an empty list, the
  // cancelled result.
  if (answer.is_object() && answer.contains("paths") && answer["paths"].is_array())
    for (const auto& path : answer["paths"])
      if (path.is_string()) picked.push_back(path.get<std::string>());
  answer_later(std::move(done), std::move(picked));
}

void ScriptedDialogs::save(const host::DialogOptions& options, std::function<void(std::optional<std::string>)> done) {
  Json answer = next_answer(answers_, options_json("save", options));
  std::optional<std::string> picked;
  if (answer.is_object() && answer.contains("path") && answer["path"].is_string()) picked = answer["path"].get<std::string>();
  answer_later(std::move(done), std::move(picked));
}

void ScriptedDialogs::message(host::MessageKind kind, const std::string& title, const std::string& text,
                              std::function<void(bool)> done) {
  // Any kind other than message or ask is logged as confirm.
  const char* name = kind == host::MessageKind::message ? "message" : kind == host::MessageKind::ask ? "ask" : "confirm";
  Json answer = next_answer(answers_, {{"dialog", name}, {"title", title}, {"message", text}});
  // A plain message always reports agreement; ask and confirm agree only on a boolean true, so
  // {"agree": "yes"} counts as a refusal.
  bool agreed = kind == host::MessageKind::message ||
                (answer.is_object() && answer.contains("agree") && answer["agree"].is_boolean() && answer["agree"].get<bool>());
  answer_later(std::move(done), agreed);
}

}  // namespace ondrask::app
