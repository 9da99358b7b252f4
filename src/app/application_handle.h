#pragma once
// The application handle that command bodies get: the real folders, events to the page (carried
// to the main thread), the blocking pool, the runtime's stop request and the shared settings stores.

#include "app/runtime.h"
#include "core/app_handle.h"
#include "host/event_hub.h"
#include "store/settings_store.h"

namespace ondrask::app {

class ApplicationHandle final : public AppHandle {
 public:
  ApplicationHandle(Runtime& runtime, store::StoreCollection& stores, host::EventHub& events)
      : runtime_(runtime), stores_(stores), events_(events) {}

  std::filesystem::path resource_dir() const override;
  std::filesystem::path app_data_dir() const override;
  void emit(std::string_view event, const nlohmann::json& payload) override;
  boost::asio::any_io_executor blocking_executor() override { return runtime_.blocking_executor(); }
  Result<std::shared_ptr<store::SettingsStore>> settings_store(std::string_view name) override;
  std::stop_token stop_token() const override { return runtime_.stop_token(); }
  const NativeSettings& native_settings() const override { return ondrask::native_settings(); }

 private:
  Runtime& runtime_;
  store::StoreCollection& stores_;
  host::EventHub& events_;
};

}  // namespace ondrask::app
