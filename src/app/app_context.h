#pragma once
// The packaged configuration: identity, the one window, the embedded files and the default window
// icon. Built once on the start-up thread; read-only afterwards.

#include <span>
#include <string_view>

#include "core/app_identity.h"
#include "app/embedded_files.h"

namespace ondrask::app {

struct WindowSettings {
  std::string_view label = "main";
  std::string_view url = "app://localhost/index.html";
  std::string_view title = kAppIdentity.product_name;
  int width = 1400, height = 900;
  int min_width = 800, min_height = 600;
  bool center = true;
  bool resizable = true;
};

struct AppContext {
  std::string_view product_name = kAppIdentity.product_name;
  std::string_view version = kAppIdentity.version;
  std::string_view identifier = kAppIdentity.identifier;
  std::string_view package_description = "自动区分存储，Vantorel启动，代理挂载";
  std::string_view package_name = "ChromeVantorel";
  WindowSettings window;
  std::span<const EmbeddedFile> files;
  std::string_view default_window_icon_png;
};

AppContext build_app_context();

}  // namespace ondrask::app
