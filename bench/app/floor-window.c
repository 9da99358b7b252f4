/* The floor for the start-up benchmark: a bare GTK window of the application's size with a WebKit
 * web view loading a one-line page, drawn the way the application draws (no compositing without a
 * GPU render node). Anything the application takes beyond this is its own. */
#include <dirent.h>
#include <string.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static gboolean has_gpu_render_node(void) {
  DIR* dir = opendir("/dev/dri");
  if (!dir) return FALSE;
  gboolean found = FALSE;
  for (struct dirent* entry; !found && (entry = readdir(dir));) found = strncmp(entry->d_name, "renderD", 7) == 0;
  closedir(dir);
  return found;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), argc > 1 ? argv[1] : "floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 1400, 900);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

  WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  if (!has_gpu_render_node())
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_html(view, "<body style=\"background:linear-gradient(90deg,#fff,#228be6)\">floor</body>", NULL);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
