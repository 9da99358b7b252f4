#include "app/main_thread.h"

#include <glib.h>

namespace ondrask::app {

void run_on_main(std::function<void()> work) {
  GMainContext* main = g_main_context_default();
  if (g_main_context_is_owner(main)) return work();
  // Always queued otherwise: while the main loop does not run (before it starts, or once it has
  // returned and the window is being torn down), GLib would let the calling thread take the
  // context and run the work itself, off the main thread.
  auto* heap = new std::function<void()>(std::move(work));
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, main);
  g_source_unref(source);
}

}  // namespace ondrask::app
