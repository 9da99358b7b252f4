#include "app/application.h"

#include <cstdio>
#include <iostream>

#include "app/main_thread.h"
#include "app/tray.h"
#include "core/logging.h"
#include "crypto/user_key_store.h"
#include "host/migrations.h"
#include "platform/app_folders.h"

#include "browser/running_browsers.h"

namespace ondrask::app {
namespace {

// "1.1.2" as the three numbers WebDriver's application info takes.
void set_application_version(WebKitApplicationInfo* info, std::string_view version) {
  unsigned numbers[3] = {0, 0, 0};
  std::sscanf(std::string(version).c_str(), "%u.%u.%u", &numbers[0], &numbers[1], &numbers[2]);
  webkit_application_info_set_version(info, numbers[0], numbers[1], numbers[2]);
}

host::HostParts host_parts(const AppContext& context, host::FsScope& scope, store::StoreCollection& stores,
                           host::DialogProvider& dialogs, host::SqlService& sql, host::EventHub& events,
                           Runtime& runtime) {
  host::HostParts parts;
  parts.product_name = context.product_name;
  parts.version = context.version;
  parts.folders.app_data = platform::app_data_dir();
  parts.folders.app_config = platform::app_config_dir();
  parts.folders.app_cache = platform::app_cache_dir();
  parts.folders.app_log = platform::app_data_dir() / "logs";
  parts.folders.resource = platform::executable_dir();
  const char* home = std::getenv("HOME");
  parts.folders.home = home && home[0] == '/' ? home : "/";
  parts.framework_version = std::to_string(webkit_get_major_version()) + "." +
                            std::to_string(webkit_get_minor_version()) + "." +
                            std::to_string(webkit_get_micro_version());
  parts.fs_scope = &scope;
  parts.stores = &stores;
  parts.dialogs = &dialogs;
  parts.sql = &sql;
  parts.events = &events;
  parts.blocking = runtime.blocking_executor();
  return parts;
}

commands::CommandEnvironment command_environment(AppHandle& handle, Runtime& runtime,
                                                std::shared_ptr<crypto::UserKeyStore> keys) {
  commands::CommandEnvironment env;
  env.app = &handle;
  env.runtime = runtime.executor();
  env.user_keys = [keys](crypto::KeyUse use, auto done) { keys->with_keys(use, std::move(done)); };
  env.open_default = [](const std::string& url) {
    // The address goes to GIO's default handler as one argument; no shell stands between.
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error) && error) g_error_free(error);
  };
  return env;
}

}  // namespace

Application::Application(AppContext context, StartOptions options)
    : context_(context),
      options_(options),
      scripted_dialogs_(options.automation && options.test_dialog_answers
                            ? std::make_unique<ScriptedDialogs>(*options.test_dialog_answers)
                            : nullptr),
      sql_(platform::app_config_dir()),
      events_([this](const std::string& script) {
        if (web_view_) web_view_->run_script(script);
      }),
      services_(host_parts(context_, fs_scope_, stores_,
                           scripted_dialogs_ ? static_cast<host::DialogProvider&>(*scripted_dialogs_) : dialogs_, sql_,
                           events_, runtime_)),
      handle_(runtime_, stores_, events_),
      user_keys_(std::make_shared<crypto::UserKeyStore>(
          crypto::UserKeyPlaces{platform::app_config_dir() / "secret.key", std::chrono::milliseconds(1500)})),
      commands_(command_environment(handle_, runtime_, user_keys_)) {
  sql_.add_migrations(std::string(host::kDatabaseUrl), host::migrations());
}

Application::~Application() {
  // Work in flight is told to stop, not awaited; what has not run is dropped with its processes.
  // Then no thread is left that could touch the members below.
  runtime_.shut_down();
  browser::end_exit_watchers();
  if (tray_idle_) g_source_remove(tray_idle_);
  if (web_view_ && window_) gtk_container_remove(GTK_CONTAINER(window_), web_view_->widget());
  web_view_.reset();
  if (window_) gtk_widget_destroy(window_);
  if (tray_) g_object_unref(tray_);
  if (tray_menu_) g_object_unref(tray_menu_);
  if (gtk_app_) g_object_unref(gtk_app_);
}

int Application::run(const char* program) {
  // GTK ends the process with its own code when it finds no display; a start that cannot make its
  // window is a failed start like any other.
  if (!gtk_init_check(nullptr, nullptr)) {
    std::cerr << "error while running the application: no display to create the window `"
              << context_.window.label << "` on\n";
    return kExitFailedStart;
  }
  // Switches do not make a second copy: every start, automated or not, hands over to a running one.
  gtk_app_ = gtk_application_new(std::string(context_.identifier).c_str(), G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(gtk_app_, "activate", G_CALLBACK(&Application::on_activate), this);

  // The tray menu's entries are the application's actions "show" and "quit".
  auto add_action = [this](const char* name, void (*activate)(GSimpleAction*, GVariant*, gpointer)) {
    GSimpleAction* action = g_simple_action_new(name, nullptr);
    g_signal_connect(action, "activate", G_CALLBACK(activate), this);
    g_action_map_add_action(G_ACTION_MAP(gtk_app_), G_ACTION(action));
    g_object_unref(action);
  };
  add_action("show", +[](GSimpleAction*, GVariant*, gpointer self) {
    handle_tray_menu_event(*static_cast<Application*>(self), "show");
  });
  add_action("quit", +[](GSimpleAction*, GVariant*, gpointer self) {
    handle_tray_menu_event(*static_cast<Application*>(self), "quit");
  });

  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(gtk_app_), nullptr, &error)) {
    std::cerr << "error while running the application: " << (error ? error->message : "registration failed") << "\n";
    if (error) g_error_free(error);
    return kExitFailedStart;
  }
  // A second start hands over and ends with 0: through D-Bus when the session bus carries the
  // application, else (or when another bus holds the first process) through the user's socket.
  if (g_application_get_is_remote(G_APPLICATION(gtk_app_))) {
    char* argv[] = {const_cast<char*>(program), nullptr};
    return g_application_run(G_APPLICATION(gtk_app_), 1, argv);  // activates the first process
  }
  auto socket_path = InstanceSocket::default_path();
  if (InstanceSocket::hand_over(socket_path)) return 0;
  instance_socket_ = InstanceSocket::listen(socket_path, [this] { show_existing_instance(); });
  g_application_hold(G_APPLICATION(gtk_app_));
  char* argv[] = {const_cast<char*>(program), nullptr};
  int status = g_application_run(G_APPLICATION(gtk_app_), 1, argv);
  return exit_code_ != 0 ? exit_code_ : status;
}

void Application::on_activate(GtkApplication*, gpointer data) {
  auto& self = *static_cast<Application*>(data);
  if (self.activated_) return self.show_existing_instance();
  self.activated_ = true;
  // The key lookup starts now, off the main thread: the page's first list already needs the key.
  self.user_keys_->prefetch();
  if (auto built = self.build_window(); !built) return self.fail_start(built.error());
  if (auto set = self.setup_app(); !set) return self.fail_start(set.error());
}

Result<void> Application::build_window() {
  const auto& settings = context_.window;
  window_ = gtk_application_window_new(gtk_app_);
  if (!window_) return Failure{"cannot create the window"};
  auto* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, std::string(settings.title).c_str());
  gtk_window_set_default_size(window, settings.width, settings.height);
  GdkGeometry limits{};
  limits.min_width = settings.min_width;
  limits.min_height = settings.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(window, settings.resizable);
  if (settings.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);

  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  const auto& icon = context_.default_window_icon_png;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(icon.data()), icon.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    gtk_window_set_icon(window, gdk_pixbuf_loader_get_pixbuf(loader));
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);

  WebViewParts parts;
  parts.context = &context_;
  parts.commands = &commands_;
  parts.services = &services_;
  parts.events = &events_;
  parts.automation = options_.automation;
  parts.data_dir = (platform::app_data_dir() / "webview").string();
  parts.cache_dir = (platform::app_cache_dir() / "webview").string();
  web_view_ = std::make_unique<WebView>(parts);
  gtk_container_add(GTK_CONTAINER(window_), web_view_->widget());
  dialogs_.set_parent(window);

  if (options_.automation) {
    // WebDriver sessions drive the window's own web view; ending the session ends the process.
    g_signal_connect(web_view_->context(), "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
                       auto& app = *static_cast<Application*>(data);
                       auto* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, std::string(app.context().product_name).c_str());
                       set_application_version(info, app.context().version);
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                                          return WEBKIT_WEB_VIEW(static_cast<Application*>(data)->web_view_->widget());
                                        }),
                                        data);
                     }),
                     this);
    g_signal_connect(web_view_->widget(), "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                       static_cast<Application*>(data)->quit_after_closing_browsers();
                     }),
                     this);
  }

  web_view_->load_start_page();
  gtk_widget_show_all(window_);
  return {};
}

Result<void> Application::setup_app() {
  if (!window_) return {};
  // Every close request is refused and the window hidden; the process, the tray and the browser
  // instances stay.
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer) -> gboolean {
                     gtk_widget_hide(widget);
                     return TRUE;
                   }),
                   nullptr);
  // The tray waits until the event loop has sent the window to the screen: its icon file and its
  // bus calls would otherwise hold back the window's first frame. A failure still ends the start.
  tray_idle_ = g_idle_add_full(
      G_PRIORITY_LOW,
      +[](gpointer data) -> gboolean {
        auto& self = *static_cast<Application*>(data);
        self.tray_idle_ = 0;
        if (auto created = create_tray(self); !created) self.fail_start(created.error());
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  return {};
}

void Application::fail_start(const std::string& description) {
  std::cerr << "error while running the application: " << description << "\n";
  exit_code_ = kExitFailedStart;
  g_application_quit(G_APPLICATION(gtk_app_));
}

void Application::show_existing_instance() {
  if (window_) gtk_widget_show(window_);
}

void Application::quit_after_closing_browsers() {
  if (quitting_) return;
  quitting_ = true;
  // The window goes at once: the event loop will not draw it again.
  if (window_) {
    gtk_widget_hide(window_);
    gdk_display_flush(gtk_widget_get_display(window_));
  }
  // Checks, stops and launches in flight end early; the event loop waits while every instance is
  // closed within one bounded wait; a launch that the stop-all missed ends its own processes.
  runtime_.request_stop();
  browser::close_all_browsers_blocking(handle_);
  runtime_.stop();
  browser::end_exit_watchers();
  exit_code_ = 0;
  g_application_release(G_APPLICATION(gtk_app_));
  g_application_quit(G_APPLICATION(gtk_app_));
}

}  // namespace ondrask::app
