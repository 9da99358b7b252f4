/* The floor for the start-up benchmark: a bare GTK window of the application's size with a WebKit
 * web view, set up the way the application sets up its own (without a GPU render node: no
 * compositing and no DMA-BUF renderer; the cache model of a single page). It loads
 * a one-line page, or the page of a given folder served from an "app" scheme as the application
 * serves its own (for cut-down pages of the web stack). Anything the application takes beyond this
 * is its own.
 *
 *   floor-window [TITLE [PAGE-FOLDER]] */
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

static const char* content_type(const char* path) {
  static const char* types[][2] = {
      {".html", "text/html"}, {".js", "text/javascript"}, {".css", "text/css"}, {".mp4", "video/mp4"}};
  for (size_t i = 0; i < G_N_ELEMENTS(types); i++)
    if (g_str_has_suffix(path, types[i][0])) return types[i][1];
  return "application/octet-stream";
}

/* Files of the page folder by path; "/" and unknown paths give index.html, as in the application. */
static void serve(WebKitURISchemeRequest* request, gpointer folder) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  char* file = g_build_filename(folder, path, NULL);
  if (!g_file_test(file, G_FILE_TEST_IS_REGULAR)) {
    g_free(file);
    file = g_build_filename(folder, "index.html", NULL);
  }
  gchar* body = NULL;
  gsize size = 0;
  GError* error = NULL;
  if (!g_file_get_contents(file, &body, &size, &error)) {
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    g_free(file);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(body, (gssize)size, g_free);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, (gint64)size);
  webkit_uri_scheme_response_set_content_type(response, content_type(file));
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_free(file);
}

int main(int argc, char** argv) {
  if (!has_gpu_render_node()) g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), argc > 1 ? argv[1] : "floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 1400, 900);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

  WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  webkit_web_context_set_cache_model(webkit_web_view_get_context(view), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  if (!has_gpu_render_node())
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  if (argc > 2) {
    webkit_web_context_register_uri_scheme(webkit_web_view_get_context(view), "app", serve, argv[2], NULL);
    webkit_web_view_load_uri(view, "app://localhost/");
  } else {
    webkit_web_view_load_html(view, "<body style=\"background:linear-gradient(90deg,#fff,#228be6)\">floor</body>", NULL);
  }
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
