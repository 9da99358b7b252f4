#pragma once
// The web view of the window `main`: the app's own origin served from the embedded files, the
// page's requests over the script-message handler "ipc", and events back to the page.

#include <functional>
#include <string>

#include <webkit2/webkit2.h>

#include "app/app_context.h"
#include "app/request_pieces.h"
#include "commands/dispatcher.h"
#include "host/event_hub.h"
#include "host/host_services.h"

namespace ondrask::app {

inline constexpr const char* kIpcHandlerName = "ipc";

// Settles how the web engine draws before any of it starts, and before the process has other
// threads (it sets environment variables): see web_view.cpp.
void prepare_web_engine();

struct WebViewParts {
  const AppContext* context = nullptr;
  commands::CommandDispatcher* commands = nullptr;
  host::HostServices* services = nullptr;
  host::EventHub* events = nullptr;
  bool automation = false;
  std::string data_dir;
  std::string cache_dir;
};

class WebView {
 public:
  explicit WebView(WebViewParts parts);
  ~WebView();
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  GtkWidget* widget() const { return GTK_WIDGET(view_); }
  WebKitWebContext* context() const { return web_context_; }
  void load_start_page();
  void run_script(const std::string& script);

 private:
  static void serve(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  void handle(JSCValue* message, WebKitScriptMessageReply* reply);
  // A whole request's text, answered through `reply`.
  void answer(std::string request_text, host::Reply reply);
  // A request read, to the command or commands it names.
  void dispatch(host::PageRequest request, host::Reply reply);
  // The origin of the page the view shows now.
  std::string_view page_origin() const;
  // One command of the page to the host service or the application command that answers it.
  void route(const std::string& name, json::Json args, std::string_view origin, host::Reply reply);

  WebViewParts parts_;
  WebKitWebContext* web_context_ = nullptr;
  WebKitUserContentManager* content_manager_ = nullptr;
  WebKitWebView* view_ = nullptr;
  RequestPieces pieces_;
};

}  // namespace ondrask::app
