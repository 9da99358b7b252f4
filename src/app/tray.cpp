/*
 * Builds the tray's menu and indicator and routes menu activations: each item's handler carries
 * its id as a template argument and passes it to handle_tray_menu_event, which quits or shows the
 * main window. The application keeps a reference to the menu and, when built, the indicator.
 */
#include "app/tray.h"

#include <fstream>

#include <libayatana-appindicator/app-indicator.h>

#include "app/application.h"
#include "core/logging.h"
#include "platform/app_folders.h"

namespace ondrask::app {
namespace {

constexpr const char* kTrayIconName = "vantorel-tray";

// The indicator takes its icon from a file: the default window icon, written once per start.
std::filesystem::path write_icon(const AppContext& context) {
  // The file is rewritten from the context's icon bytes on each start; the folder is returned and
  // the caller appends the file name.
  auto folder = platform::app_cache_dir() / "icons";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  std::ofstream(folder / (std::string(kTrayIconName) + ".png"), std::ios::binary | std::ios::trunc)
      .write(context.default_window_icon_png.data(), static_cast<std::streamsize>(context.default_window_icon_png.size()));
  return folder;
}

// Each instantiation is a distinct plain function, so the GTK callback needs only the Application
// pointer as its data.
template <const char* Id>
void on_item(GtkMenuItem*, gpointer app) {
  handle_tray_menu_event(*static_cast<Application*>(app), Id);
}

constexpr char kShowId[] = "show";
constexpr char kQuitId[] = "quit";

template <const char* Id>
GtkWidget* menu_item(Application& app, const char* text) {
  GtkWidget* item = gtk_menu_item_new_with_label(text);
  if (item) g_signal_connect(item, "activate", G_CALLBACK(&on_item<Id>), &app);
  return item;
}

}  // namespace

Result<void> create_tray(Application& app) {
  GtkWidget* quit = menu_item<kQuitId>(app, "退出");
  GtkWidget* show = menu_item<kShowId>(app, "显示窗口");
  if (!quit || !show) return Failure{"无法创建托盘菜单项"};
  GtkWidget* menu = gtk_menu_new();
  if (!menu) return Failure{"无法创建托盘菜单"};
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), show);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), quit);
  gtk_widget_show_all(menu);
  // g_object_ref_sink takes over the menu's floating reference, so the application owns it.
  app.tray_menu_ = GTK_WIDGET(g_object_ref_sink(menu));

  // The icon goes by its file's full path: the indicator's own theme-path lookup overruns its
  // search list in this library version.
  auto icon = write_icon(app.context()) / (std::string(kTrayIconName) + ".png");
  AppIndicator* indicator = app_indicator_new("tray", icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!indicator) {
    log::logger(log::target::app)->warn("无法创建托盘图标");
    // A missing indicator still counts as success; the menu stays built.
    return {};
  }
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  app.tray_ = G_OBJECT(indicator);
  return {};
}

void show_main_window(Application& app) {
  GtkWindow* window = app.main_window();
  if (!window) return;
  gtk_window_deiconify(window);
  gtk_widget_show(GTK_WIDGET(window));
  gtk_window_present(window);
}

void handle_tray_menu_event(Application& app, std::string_view id) {
  // Ids are compared by content, and any other id does nothing.
  if (id == "quit") return app.quit_after_closing_browsers();
  if (id == "show") return show_main_window(app);
}

}  // namespace ondrask::app
