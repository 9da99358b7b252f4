#pragma once
// The application's one process: the single-instance rule, the window `main` with its web view,
// the setup step (close-to-hide and the tray), the host services and the command surface.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <gtk/gtk.h>

#include "app/app_context.h"
#include "app/application_handle.h"
#include "app/gtk_dialogs.h"
#include "app/runtime.h"
#include "app/scripted_dialogs.h"
#include "app/single_instance.h"
#include "app/web_view.h"
#include "commands/dispatcher.h"
#include "crypto/user_key_store.h"
#include "core/result.h"
#include "host/event_hub.h"
#include "host/fs_scope.h"
#include "host/host_services.h"
#include "host/sql_service.h"
#include "store/settings_store.h"

namespace ondrask::app {

struct StartOptions {
  // WebKit's automation (WebDriver) mode: off unless a test asks for it on the command line.
  bool automation = false;
  // Test hook: the dialogs answer from this file instead of asking the user (only with automation).
  std::optional<std::filesystem::path> test_dialog_answers;
};

inline constexpr int kExitFailedStart = 101;

class Application {
 public:
  Application(AppContext context, StartOptions options);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Runs the event loop until an exit is asked for; the exit code.
  int run(const char* program);

  // The window `main`, or null before it exists.
  GtkWindow* main_window() const { return window_ ? GTK_WINDOW(window_) : nullptr; }
  const AppContext& context() const { return context_; }
  // Stops every running browser instance while the event loop waits, then exits with 0.
  void quit_after_closing_browsers();
  // The window `main` shown again by a second start: not un-minimised, not focused.
  void show_existing_instance();

 private:
  static void on_activate(GtkApplication*, gpointer self);
  Result<void> build_window();
  Result<void> setup_app();
  void fail_start(const std::string& description);

  AppContext context_;
  StartOptions options_;
  Runtime runtime_;
  // The host services, in the order they are registered: file access, settings store, dialogs,
  // SQL database (with the schema's migrations); the single-instance service comes with run().
  host::FsScope fs_scope_;
  store::StoreCollection stores_;
  GtkDialogs dialogs_;
  std::unique_ptr<ScriptedDialogs> scripted_dialogs_;
  host::SqlService sql_;
  host::EventHub events_;
  host::HostServices services_;
  ApplicationHandle handle_;
  std::shared_ptr<crypto::UserKeyStore> user_keys_;
  commands::CommandDispatcher commands_;

  GtkApplication* gtk_app_ = nullptr;
  GtkWidget* window_ = nullptr;
  std::unique_ptr<WebView> web_view_;
  std::unique_ptr<InstanceSocket> instance_socket_;
  GObject* tray_ = nullptr;
  GtkWidget* tray_menu_ = nullptr;
  guint tray_idle_ = 0;  // the pending creation of the tray
  bool activated_ = false;
  bool quitting_ = false;
  int exit_code_ = 0;

  friend Result<void> create_tray(Application& app);
  friend void handle_tray_menu_event(Application& app, std::string_view id);
};

}  // namespace ondrask::app
