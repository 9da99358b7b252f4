#pragma once
// What a command body gets of the running application: its folders, its events to the page, the
// executor for blocking work, the stop request of a quit and the native settings. The shell
// provides the real one; tests provide their own.

#include <filesystem>
#include <memory>
#include <stop_token>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <nlohmann/json.hpp>

#include "core/native_settings.h"
#include "core/result.h"

namespace ondrask {

namespace store {
class SettingsStore;
}

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // The folder of the executable; the bridge program is <resource_dir>/tools/pclient.
  virtual std::filesystem::path resource_dir() const = 0;
  // The per-user data folder ($XDG_DATA_HOME/com.ondrask.app); holds store.settings.
  virtual std::filesystem::path app_data_dir() const = 0;
  // Broadcasts an event to the page (e.g. "browser-exit" with the instance id). Any thread.
  virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;
  // The pool on which blocking work (a DevTools close exchange) runs.
  virtual boost::asio::any_io_executor blocking_executor() = 0;
  // Requested when the application quits: waits in flight (a proxy check, a DevTools exchange, a
  // launch) end early instead of running to their own time limits.
  virtual std::stop_token stop_token() const = 0;
  // The IP-information endpoints the proxy check asks. The bridge start takes its passphrase from
  // the process's own settings (ondrask::native_settings()), not from here.
  virtual const NativeSettings& native_settings() const = 0;
  // The settings store of that file name in the data folder, loaded on first use and shared with
  // the page's store service; the error text when it cannot be loaded.
  virtual Result<std::shared_ptr<store::SettingsStore>> settings_store(std::string_view name) = 0;
};

}  // namespace ondrask
