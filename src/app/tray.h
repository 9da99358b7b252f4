#pragma once
// The tray icon `tray`: the default window icon with the menu "显示窗口" (`show`) above "退出"
// (`quit`). A left click on the icon cannot be told apart on this platform's tray (the host opens
// the menu), so only the menu shows the window.

#include <string_view>

#include "core/result.h"

namespace ondrask::app {

class Application;

// Builds the menu and the icon. A menu that cannot be made is the error; an icon that cannot be
// built is ignored.
Result<void> create_tray(Application& app);
void handle_tray_menu_event(Application& app, std::string_view id);
// Un-minimises, shows and focuses the window `main`, in this order.
void show_main_window(Application& app);

}  // namespace ondrask::app
