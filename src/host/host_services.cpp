/*
 * Carries out the page's host-service commands. handle refuses anything is_granted does not allow,
 * splits "plugin:<service>|<command>" and passes the Reply to one method per service. Store
 * handles and line readers share one resource-id counter and are kept under resources_mutex_.
 * Dialogs answer later through a shared reply, and database work is posted to a pool together with
 * the reply.
 */
#include "host/host_services.h"

#include <algorithm>
#include <iterator>

#include "host/args.h"
#include "host/capability.h"
#include "host/page_request.h"

namespace ondrask::host {
namespace {

using Json = nlohmann::json;
using json::read;

// Resolves the reply with the value or rejects it with the error text.
template <class T, class Map>
void answer(Reply& reply, Result<T> result, Map&& map) {
  // The map turns a success into the Json sent back, as with sql execute's pair.
  if (result)
    reply.resolve(map(*result));
  else
    reply.reject(result.error());
}

template <class T>
void answer(Reply& reply, Result<T> result) {
  // The default map converts the value to Json as it is.
  answer(reply, std::move(result), [](auto& value) { return Json(value); });
}

// Reads the dialog options, given either under `options` or at the top level.
DialogOptions dialog_options(const Json& args) {
  // Options are read from args.options when that is an object, and from args itself otherwise. A
  // field of the wrong type keeps its default rather than failing the request.
  const Json& source = args.is_object() && args.contains("options") && args["options"].is_object() ? args["options"] : args;
  DialogOptions options;
  if (!source.is_object()) return options;
  if (auto it = source.find("title"); it != source.end() && it->is_string()) options.title = it->get<std::string>();
  if (auto it = source.find("directory"); it != source.end() && it->is_boolean()) options.directory = it->get<bool>();
  if (auto it = source.find("multiple"); it != source.end() && it->is_boolean()) options.multiple = it->get<bool>();
  if (auto it = source.find("recursive"); it != source.end() && it->is_boolean()) options.recursive = it->get<bool>();
  if (auto it = source.find("defaultPath"); it != source.end() && it->is_string())
    options.default_path = it->get<std::string>();
  if (auto it = source.find("filters"); it != source.end() && it->is_array()) {
    for (const auto& item : *it) {
      // A filter entry that is not an object is skipped. One without a name or extensions is still
      // added, with those left empty.
      if (!item.is_object()) continue;
      DialogFilter filter;
      if (auto name = item.find("name"); name != item.end() && name->is_string()) filter.name = name->get<std::string>();
      if (auto extensions = item.find("extensions"); extensions != item.end() && extensions->is_array())
        for (const auto& extension : *extensions)
          if (extension.is_string()) filter.extensions.push_back(extension.get<std::string>());
      options.filters.push_back(std::move(filter));
    }
  }
  return options;
}

}  // namespace

void HostServices::handle(std::string_view command, const Json& args, std::string_view window,
                          std::string_view origin, Reply reply) {
  // The refusal names only the command, whatever the window or origin was.
  if (!is_granted(command, window, origin)) {
    reply.reject("command " + std::string(command) + " not allowed");
    return;
  }
  auto bar = command.find('|');
  // is_granted accepted only listed commands, which all start with "plugin:" and contain '|', so
  // these offsets are in range. "plugin:fs|read_dir" gives service "fs" and name "read_dir".
  auto service = command.substr(7, bar - 7);  // after "plugin:"
  auto name = command.substr(bar + 1);
  if (service == "app") return app(name, reply);
  if (service == "dialog") return dialog(name, args, reply);
  if (service == "event") return event(name, args, reply);
  if (service == "fs") return fs(name, args, reply);
  if (service == "path") return path(name, args, reply);
  if (service == "resources") return resources(name, args, reply);
  if (service == "sql") return sql(name, args, reply);
  if (service == "store") return store(name, args, reply);
  reply.reject(command_not_found(command));
}

void HostServices::app(std::string_view command, Reply& reply) {
  if (command == "version") return reply.resolve(parts_.version);
  if (command == "name") return reply.resolve(parts_.product_name);
  if (command == "framework_version") return reply.resolve(parts_.framework_version);
  reply.reject(command_not_found(command));
}

void HostServices::dialog(std::string_view command, const Json& args, Reply& reply) {
  if (!parts_.dialogs) return reply.reject("dialogs are not available");
  auto options = dialog_options(args);
  // The dialog callback outlives this call, so it holds the reply through a shared pointer.
  auto shared = std::make_shared<Reply>(std::move(reply));
  if (command == "open") {
    // options is copied into the callback because the callback answers after this call has
    // returned.
    parts_.dialogs->open(options, [shared, options, scope = parts_.fs_scope](std::vector<std::string> picked) {
      // Cancelling answers null and grants nothing.
      if (picked.empty()) return shared->resolve(nullptr);
      // What the user picked becomes checkable by the file-access service.
      for (const auto& path : picked) {
        // Without a scope, the picks are not recorded, but the answer is still sent.
        if (!scope) break;
        if (options.directory)
          scope->allow_directory(path, options.recursive);
        else
          scope->allow_file(path);
      }
      // With multiple set, the whole list is answered; otherwise only the first path is.
      if (options.multiple) return shared->resolve(picked);
      shared->resolve(picked.front());
    });
    return;
  }
  if (command == "save") {
    parts_.dialogs->save(options, [shared, scope = parts_.fs_scope](std::optional<std::string> picked) {
      if (!picked) return shared->resolve(nullptr);
      // A save target is granted as a file, so the file-access commands accept it afterwards.
      if (scope) scope->allow_file(*picked);
      shared->resolve(*picked);
    });
    return;
  }
  MessageKind kind;
  if (command == "message")
    kind = MessageKind::message;
  else if (command == "ask")
    kind = MessageKind::ask;
  else if (command == "confirm")
    kind = MessageKind::confirm;
  else
    return shared->reject(command_not_found(command));
  auto text = decode_arg<std::string>(args, "message", command);
  if (!text) return shared->reject(text.error());
  auto title = decode_arg<std::optional<std::string>>(args, "title", command);
  // When title is absent or cannot be read as a string, the product name becomes the title. An
  // empty string title is kept as it is.
  parts_.dialogs->message(kind, title && *title ? **title : parts_.product_name, *text,
                          [shared](bool agreed) { shared->resolve(agreed); });
}

void HostServices::event(std::string_view command, const Json& args, Reply& reply) {
  if (!parts_.events) return reply.reject("events are not available");
  auto name = decode_arg<std::string>(args, "event", command);
  if (!name) return reply.reject(name.error());
  if (command == "listen") {
    // An absent handler is stored as null, and send then leaves "handler" out of the event detail.
    Json handler = args.is_object() && args.contains("handler") ? args["handler"] : Json();
    return reply.resolve(parts_.events->listen(*name, std::move(handler)));
  }
  if (command == "unlisten") {
    if (!args.is_object() || !args.contains("eventId") || !args["eventId"].is_number_unsigned())
      return reply.reject(refusal("eventId", command, "expected an event id"));
    // An id that is unknown, or registered under another event name, is ignored and still answered
    // with null.
    parts_.events->unlisten(*name, args["eventId"].get<std::uint32_t>());
    return reply.resolve(nullptr);
  }
  // emit_to is handled like emit: every listener of the name in this page receives it.
  if (command == "emit" || command == "emit_to") {
    Json payload = args.is_object() && args.contains("payload") ? args["payload"] : Json();
    parts_.events->emit(*name, payload);
    return reply.resolve(nullptr);
  }
  reply.reject(command_not_found(command));
}

void HostServices::fs(std::string_view command, const Json& args, Reply& reply) {
  if (command == "read_text_file_lines_next") {
    if (!args.is_object() || !args.contains("rid") || !args["rid"].is_number_unsigned())
      return reply.reject(refusal("rid", command, "expected a resource id"));
    std::shared_ptr<LineReader> reader;
    {
      std::lock_guard lock(resources_mutex_);
      auto it = line_readers_by_rid_.find(args["rid"].get<std::uint32_t>());
      if (it == line_readers_by_rid_.end()) return reply.reject("resource id " + args["rid"].dump() + " is invalid");
      reader = it->second;
    }
    return answer(reply, reader->next());
  }

  // Every other command names a path, which must lie in the scope the user's picks have granted.
  constexpr std::string_view kPathCommands[] = {"exists", "mkdir", "read_dir", "read_file", "read_text_file",
                                                "read_text_file_lines"};
  if (std::find(std::begin(kPathCommands), std::end(kPathCommands), command) == std::end(kPathCommands))
    return reply.reject(command_not_found(command));
  auto target = decode_arg<std::string>(args, "path", command);
  if (!target) return reply.reject(target.error());
  // is_allowed refuses a relative path, so only absolute paths inside the granted scope reach the
  // file system.
  if (!parts_.fs_scope || !parts_.fs_scope->is_allowed(*target))
    return reply.reject("forbidden path: " + *target);

  if (command == "exists") {
    std::error_code error;
    // An error during the check answers false rather than a rejection.
    return reply.resolve(std::filesystem::exists(*target, error));
  }
  if (command == "mkdir") {
    const bool recursive = args.contains("options") && args["options"].is_object() &&
                           args["options"].value("recursive", false) == true;
    return answer(reply, make_directory(*target, recursive));
  }
  if (command == "read_dir") return answer(reply, read_directory(*target));
  if (command == "read_file") return answer(reply, read_file_bytes(*target));
  if (command == "read_text_file") return answer(reply, read_text(*target));
  // The only command left here is read_text_file_lines. Its reader is kept under a new resource id
  // for later read_text_file_lines_next calls.
  auto reader = LineReader::open(*target);
  if (!reader) return reply.reject(reader.error());
  std::lock_guard lock(resources_mutex_);
  // Store handles and line readers draw from the same counter, so a rid names at most one
  // resource.
  auto rid = next_rid_++;
  line_readers_by_rid_[rid] = *reader;
  reply.resolve(rid);
}

void HostServices::path(std::string_view command, const Json& args, Reply& reply) {
  auto text = [&](std::string_view key) { return decode_arg<std::string>(args, key, command); };
  auto list = [&](std::string_view key) { return decode_arg<std::vector<std::string>>(args, key, command); };
  if (command == "resolve_directory") {
    if (!args.is_object() || !args.contains("directory") || !args["directory"].is_number_integer())
      return reply.reject(refusal("directory", command, "expected a directory number"));
    auto folder = resolve_directory(parts_.folders, args["directory"].get<int>());
    if (!folder) return reply.reject(folder.error());
    auto below = decode_arg<std::optional<std::string>>(args, "path", command);
    // An empty or absent path answers the folder itself; otherwise the path is joined below the
    // folder and normalised.
    if (below && *below && !(*below)->empty()) return reply.resolve(normalize_path((*folder / **below).string()));
    return reply.resolve(folder->string());
  }
  if (command == "resolve") return answer(reply, list("paths"), [](auto& v) { return Json(resolve_paths(v)); });
  if (command == "join") return answer(reply, list("paths"), [](auto& v) { return Json(join_paths(v)); });
  if (command == "normalize") return answer(reply, text("path"), [](auto& v) { return Json(normalize_path(v)); });
  if (command == "is_absolute")
    return answer(reply, text("path"), [](auto& v) { return Json(std::filesystem::path(v).is_absolute()); });
  if (command == "dirname" || command == "extname") {
    auto value = text("path");
    if (!value) return reply.reject(value.error());
    return answer(reply, command == "dirname" ? dirname_of(*value) : extname_of(*value));
  }
  if (command == "basename") {
    auto value = text("path");
    if (!value) return reply.reject(value.error());
    auto ext = decode_arg<std::optional<std::string>>(args, "ext", command);
    // An ext that is absent or cannot be read is passed as nullopt.
    return answer(reply, basename_of(*value, ext ? *ext : std::nullopt));
  }
  reply.reject(command_not_found(command));
}

void HostServices::resources(std::string_view command, const Json& args, Reply& reply) {
  if (command != "close") return reply.reject(command_not_found(command));
  if (!args.is_object() || !args.contains("rid") || !args["rid"].is_number_unsigned())
    return reply.reject(refusal("rid", command, "expected a resource id"));
  std::lock_guard lock(resources_mutex_);
  // The id is erased from both maps because it may name either kind. An unknown id still answers
  // null.
  stores_by_rid_.erase(args["rid"].get<std::uint32_t>());
  line_readers_by_rid_.erase(args["rid"].get<std::uint32_t>());
  reply.resolve(nullptr);
}

void HostServices::sql(std::string_view command, const Json& args, Reply& reply) {
  if (!parts_.sql) return reply.reject("the database service is not available");
  auto db = decode_arg<std::string>(args, "db", command);
  if (!db) return reply.reject(db.error());
  std::string query;
  Json values = Json::array();
  // Arguments are checked here, on the calling thread, so a malformed request is refused before
  // any work is posted.
  if (command == "execute" || command == "select") {
    auto text = decode_arg<std::string>(args, "query", command);
    if (!text) return reply.reject(text.error());
    query = std::move(*text);
    // values may be absent or null, which leaves an empty array, or an array. Anything else is
    // refused.
    if (args.contains("values") && !args["values"].is_null()) {
      if (!args["values"].is_array()) return reply.reject(refusal("values", command, "expected an array"));
      values = args["values"];
    }
  } else if (command != "load") {
    return reply.reject(command_not_found(command));
  }
  // SQLite work may wait on the disk: it runs on the blocking pool, never on the main thread.
  sql_work_.post([sql = parts_.sql, command = std::string(command), db = std::move(*db),
                  query = std::move(query), values = std::move(values), reply = std::move(reply)]() mutable {
    if (command == "load") return answer(reply, sql->load(db));
    if (command == "execute")
      return answer(reply, sql->execute(db, query, values),
                    [](auto& outcome) { return Json::array({outcome.rows_affected, outcome.last_insert_id}); });
    auto rows = sql->select(db, query, values);
    if (!rows) return reply.reject(rows.error());
    // select's rows come back as text and are answered through resolve_text without being parsed
    // into Json.
    reply.resolve_text(std::move(*rows));
  });
}

void HostServices::store(std::string_view command, const Json& args, Reply& reply) {
  if (!parts_.stores) return reply.reject("the settings store service is not available");
  if (command == "load" || command == "get_store") {
    auto name = decode_arg<std::string>(args, "path", command);
    if (!name) return reply.reject(name.error());
    auto opened = parts_.stores->open_named(parts_.folders.app_data, *name);
    if (!opened) return reply.reject(opened.error());
    std::lock_guard lock(resources_mutex_);
    // A store already held is answered with its existing rid, compared by shared_ptr identity in a
    // linear scan.
    for (const auto& [rid, held] : stores_by_rid_)
      if (held == *opened) return reply.resolve(rid);
    // get_store only looks a store up. One not yet held under a rid answers null and gets none,
    // even though open_named has already run.
    if (command == "get_store") return reply.resolve(nullptr);
    auto rid = next_rid_++;
    stores_by_rid_[rid] = *opened;
    return reply.resolve(rid);
  }
  if (!args.is_object() || !args.contains("rid") || !args["rid"].is_number_unsigned())
    return reply.reject(refusal("rid", command, "expected a resource id"));
  std::shared_ptr<store::SettingsStore> target;
  {
    std::lock_guard lock(resources_mutex_);
    auto it = stores_by_rid_.find(args["rid"].get<std::uint32_t>());
    if (it == stores_by_rid_.end()) return reply.reject("resource id " + args["rid"].dump() + " is invalid");
    target = it->second;
  }
  auto key = [&] { return decode_arg<std::string>(args, "key", command); };
  if (command == "get") {
    auto k = key();
    if (!k) return reply.reject(k.error());
    auto value = target->get(*k);
    // Answers [value, found], so a stored null and a missing key can be told apart.
    return reply.resolve(Json::array({value ? *value : Json(), value.has_value()}));
  }
  if (command == "has" || command == "delete") {
    auto k = key();
    if (!k) return reply.reject(k.error());
    return reply.resolve(command == "has" ? target->has(*k) : target->remove(*k));
  }
  if (command == "set") {
    auto k = key();
    if (!k) return reply.reject(k.error());
    // A missing value is stored as null.
    target->set(*k, args.contains("value") ? args["value"] : Json());
    return reply.resolve(nullptr);
  }
  // clear and reset both empty the store.
  if (command == "clear" || command == "reset") {
    target->clear();
    return reply.resolve(nullptr);
  }
  if (command == "keys") return reply.resolve(target->keys());
  if (command == "values") return reply.resolve(target->values());
  if (command == "length") return reply.resolve(target->length());
  if (command == "entries") {
    Json entries = Json::array();
    for (auto& [k, v] : target->entries()) entries.push_back(Json::array({k, v}));
    return reply.resolve(std::move(entries));
  }
  if (command == "save" || command == "reload") {
    // Both save and reload answer null on success and reject with the store's error text.
    auto done = command == "save" ? target->save() : target->reload();
    if (!done) return reply.reject(done.error());
    return reply.resolve(nullptr);
  }
  reply.reject(command_not_found(command));
}

}  // namespace ondrask::host
