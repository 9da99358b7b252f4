/*
 * Implements the command handle: folders come from the platform lookups, events reach the event
 * hub on the main thread, and named settings stores open under the app-data folder.
 */
#include "app/application_handle.h"

#include "app/main_thread.h"
#include "platform/app_folders.h"

namespace ondrask::app {

std::filesystem::path ApplicationHandle::resource_dir() const { return platform::executable_dir(); }

std::filesystem::path ApplicationHandle::app_data_dir() const { return platform::app_data_dir(); }

void ApplicationHandle::emit(std::string_view event, const nlohmann::json& payload) {
  // The event name is copied because the queued work may run after the caller's view is gone.
  run_on_main([&events = events_, event = std::string(event), payload] { events.emit(event, payload); });
}

Result<std::shared_ptr<store::SettingsStore>> ApplicationHandle::settings_store(std::string_view name) {
  return stores_.open_named(platform::app_data_dir(), name);
}

}  // namespace ondrask::app
