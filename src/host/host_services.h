#pragma once
// The host services that the page calls as "plugin:<service>|<command>": app, dialog, event, fs,
// path, resources, sql and store. Every request is checked against `main-capability` before a
// service runs. Called on the main thread; SQL work runs on the blocking executor, one request
// after another in the order they arrive, and answers from there (the reply's sink carries the
// answer back).

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <nlohmann/json.hpp>

#include "host/dialog_provider.h"
#include "host/event_hub.h"
#include "host/file_reads.h"
#include "host/fs_scope.h"
#include "host/ordered_work.h"
#include "host/path_ops.h"
#include "host/reply.h"
#include "host/sql_service.h"
#include "store/settings_store.h"

namespace ondrask::host {

struct HostParts {
  KnownFolders folders;
  std::string product_name;  // of the packaged configuration
  std::string version;       // of the packaged configuration
  std::string framework_version;
  FsScope* fs_scope = nullptr;
  store::StoreCollection* stores = nullptr;
  DialogProvider* dialogs = nullptr;  // none: dialog requests are refused
  SqlService* sql = nullptr;
  EventHub* events = nullptr;
  boost::asio::any_io_executor blocking;
};

class HostServices {
 public:
  explicit HostServices(HostParts parts) : parts_(std::move(parts)), sql_work_(parts_.blocking) {}

  // Answers one request of the page, refusing it when it is not granted to `window` and `origin`.
  void handle(std::string_view command, const nlohmann::json& args, std::string_view window,
              std::string_view origin, Reply reply);

 private:
  void app(std::string_view command, Reply& reply);
  void dialog(std::string_view command, const nlohmann::json& args, Reply& reply);
  void event(std::string_view command, const nlohmann::json& args, Reply& reply);
  void fs(std::string_view command, const nlohmann::json& args, Reply& reply);
  void path(std::string_view command, const nlohmann::json& args, Reply& reply);
  void resources(std::string_view command, const nlohmann::json& args, Reply& reply);
  void sql(std::string_view command, const nlohmann::json& args, Reply& reply);
  void store(std::string_view command, const nlohmann::json& args, Reply& reply);

  HostParts parts_;
  // The page may send a statement right behind a load without waiting for its answer: in order,
  // the statement finds the database loaded, whichever of the pool's threads is free first.
  OrderedWork sql_work_;
  std::mutex resources_mutex_;
  std::uint32_t next_rid_ = 1;
  std::map<std::uint32_t, std::shared_ptr<store::SettingsStore>> stores_by_rid_;
  std::map<std::uint32_t, std::shared_ptr<LineReader>> line_readers_by_rid_;
};

}  // namespace ondrask::host
