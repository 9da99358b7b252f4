/* The floor for the list-page benchmark: a bare GTK window of the application's size with a WebKit
 * web view showing the page named on the command line (list-page.html: a plain input over a plain
 * 100-row table), drawn the way the application draws and driven by WebDriver the way the
 * application is. Anything the application takes beyond this is its own.
 *
 *   list-page-floor --automation file:///.../list-page.html */
#include <dirent.h>
#include <string.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static WebKitWebView* view;

static gboolean has_gpu_render_node(void) {
  DIR* dir = opendir("/dev/dri");
  if (!dir) return FALSE;
  gboolean found = FALSE;
  for (struct dirent* entry; !found && (entry = readdir(dir));) found = strncmp(entry->d_name, "renderD", 7) == 0;
  closedir(dir);
  return found;
}

static WebKitWebView* session_view(WebKitAutomationSession* session, gpointer data) {
  (void)session, (void)data;
  return view;
}

static void automation_started(WebKitWebContext* context, WebKitAutomationSession* session, gpointer data) {
  (void)context, (void)data;
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "list-page-floor");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(session_view), NULL);
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const char* page = argc > 1 ? argv[argc - 1] : "about:blank";
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "list-page-floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 1400, 900);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(automation_started), NULL);
  view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "is-controlled-by-automation", TRUE, NULL));
  if (!has_gpu_render_node())
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(view, "close", G_CALLBACK(gtk_main_quit), NULL);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_uri(view, page);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
