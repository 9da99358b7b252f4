/*
 * Builds the application context from its defaults, the embedded files and the window icon.
 */
#include "app/app_context.h"

namespace ondrask::app {

AppContext build_app_context() {
  AppContext context;
  context.files = embedded_files();
  context.default_window_icon_png = default_window_icon_png();
  return context;
}

}  // namespace ondrask::app
