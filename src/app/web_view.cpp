#include "app/web_view.h"

#include <malloc.h>

#include <cassert>
#include <filesystem>
#include <memory>

#include "app/main_thread.h"
#include "core/logging.h"
#include "app/asset_response.h"
#include "app/each_request.h"
#include "host/capability.h"
#include "host/page_request.h"

namespace ondrask::app {
namespace {

// The page's pending call and the script context of its answer. WebKit's objects belong to the
// main thread: their references are taken and dropped there only.
struct HeldReply {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
  HeldReply(WebKitScriptMessageReply* reply, JSCContext* js)
      : reply(webkit_script_message_reply_ref(reply)), js(JSC_CONTEXT(g_object_ref(js))) {}
  HeldReply(const HeldReply&) = delete;
  HeldReply& operator=(const HeldReply&) = delete;
  ~HeldReply() {
    assert(g_main_context_is_owner(g_main_context_default()) && "WebKit objects released off the main thread");
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  }
};

// Answered on the main thread, whichever thread produced the answer; whichever thread lets go of
// the reply last, the page's call is released on the main thread.
host::Reply reply_for(WebKitScriptMessageReply* reply, JSCContext* js) {
  auto held = owned_by_main(std::make_unique<HeldReply>(reply, js));
  return host::Reply([held](host::Answer answer) {
    run_on_main([held, answer = std::move(answer)]() mutable {
      if (auto* resolved = std::get_if<host::Resolution>(&answer)) {
        // The page gets the reply's JSON text and parses it itself: a value built here reaches the
        // page with its members in no stated order. Handed over as bytes, an ASCII text becomes
        // an 8-bit string at once, without the 16-bit copy a C string goes through.
        GBytes* bytes = g_bytes_new_static(resolved->json.data(), resolved->json.size());
        JSCValue* value = jsc_value_new_string_from_bytes(held->js, bytes);
        g_bytes_unref(bytes);
        // The engine has its copy: ours is gone before the engine makes the one it sends.
        std::string().swap(resolved->json);
        webkit_script_message_reply_return_value(held->reply, value);
        g_object_unref(value);
      } else {
        webkit_script_message_reply_return_error_message(held->reply,
                                                         std::get<host::Rejection>(answer).message.c_str());
      }
    });
  });
}

// Without a GPU render node, WebKit composites through software GL and a frame takes hundreds of
// milliseconds; drawing without compositing gives ordinary frame times there. Machines with a GPU
// keep the accelerated default.
bool has_gpu_render_node() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error))
    if (entry.path().filename().string().starts_with("renderD")) return true;
  return false;
}

// GTK's X input method ("xim") needs an X window to bind its input context to, and asks GDK for
// the X window of the view's own child window: GDK then turns that window into a native X window,
// and from then on nothing the view paints into it reaches the screen while it draws without
// compositing (until the next resize). The toplevel's window is native from the start, so the
// input contexts are bound to it instead, with the caret's place moved by the child window's
// offset. GTK's input contexts are all of one class, created inside WebKit: the redirection is
// made on that class, once.
GQuark client_offset_quark() { return g_quark_from_static_string("ondrask-client-window-offset"); }

struct InputContextCalls {
  void (*set_client_window)(GtkIMContext*, GdkWindow*);
  void (*set_cursor_location)(GtkIMContext*, GdkRectangle*);
};

// GTK's own calls, once the redirection is in place.
const InputContextCalls& bind_input_contexts_to_toplevel() {
  static const InputContextCalls original = [] {
    auto* klass = GTK_IM_CONTEXT_CLASS(g_type_class_ref(GTK_TYPE_IM_MULTICONTEXT));
    InputContextCalls saved{klass->set_client_window, klass->set_cursor_location};
    klass->set_client_window = [](GtkIMContext* context, GdkWindow* window) {
      GdkWindow* toplevel = window ? gdk_window_get_toplevel(window) : nullptr;
      auto* offset = g_new0(GdkPoint, 1);
      for (GdkWindow* step = window; step && step != toplevel; step = gdk_window_get_parent(step)) {
        double x = offset->x, y = offset->y;
        gdk_window_coords_to_parent(step, x, y, &x, &y);
        offset->x = static_cast<int>(x);
        offset->y = static_cast<int>(y);
      }
      g_object_set_qdata_full(G_OBJECT(context), client_offset_quark(), offset, g_free);
      bind_input_contexts_to_toplevel().set_client_window(context, toplevel);
    };
    klass->set_cursor_location = [](GtkIMContext* context, GdkRectangle* area) {
      GdkRectangle moved = *area;
      if (auto* offset = static_cast<GdkPoint*>(g_object_get_qdata(G_OBJECT(context), client_offset_quark()))) {
        moved.x += offset->x;
        moved.y += offset->y;
      }
      bind_input_contexts_to_toplevel().set_cursor_location(context, &moved);
    };
    return saved;
  }();
  return original;
}

}  // namespace

// Without a GPU render node the view draws without compositing (below), so WebKit's DMA-BUF
// renderer is never used; left enabled, WebKit still probes for it as the view starts, which holds
// back the window's first frame and keeps megabytes resident in this process. A value the user set
// stays.
void prepare_web_engine() {
  if (!has_gpu_render_node()) g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
}

WebView::WebView(WebViewParts parts) : parts_(std::move(parts)) {
  auto* data_manager = webkit_website_data_manager_new("base-data-directory", parts_.data_dir.c_str(),
                                                       "base-cache-directory", parts_.cache_dir.c_str(), nullptr);
  web_context_ = webkit_web_context_new_with_website_data_manager(data_manager);
  g_object_unref(data_manager);
  // One page served from memory, never navigated away from: the caches kept for browsing between
  // sites would only hold copies of what the page already has.
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(web_context_, "app", &WebView::serve, this, nullptr);
  if (parts_.automation) webkit_web_context_set_automation_allowed(web_context_, TRUE);

  content_manager_ = webkit_user_content_manager_new();
  g_signal_connect(content_manager_, "script-message-with-reply-received::ipc", G_CALLBACK(&WebView::on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_manager_, kIpcHandlerName, nullptr);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                       content_manager_, "is-controlled-by-automation", parts_.automation, nullptr));
  g_object_ref_sink(view_);
  if (!has_gpu_render_node()) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view_),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    bind_input_contexts_to_toplevel();
  }
  g_signal_connect(view_, "load-changed", G_CALLBACK(&WebView::on_load_changed), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&WebView::on_decide_policy), this);
}

WebView::~WebView() {
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(content_manager_, this);
  g_object_unref(view_);
  g_object_unref(content_manager_);
  g_object_unref(web_context_);
}

// The start page `index.html` opens at the origin's root, as the packaged shell does: the router
// then sees "/" and shows the list, where "/index.html" would name no route.
void WebView::load_start_page() {
  constexpr std::string_view kStartFile = "index.html";
  std::string url(parts_.context->window.url);
  if (url.ends_with("/" + std::string(kStartFile))) url.resize(url.size() - kStartFile.size());
  webkit_web_view_load_uri(view_, url.c_str());
}

void WebView::run_script(const std::string& script) {
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void WebView::serve(WebKitURISchemeRequest* request, gpointer self) {
  auto* view = static_cast<WebView*>(self);
  const char* range = nullptr;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request))
    range = soup_message_headers_get_one(headers, "Range");
  auto answer = answer_asset_request(view->parts_.context->files, webkit_uri_scheme_request_get_path(request),
                                     range ? range : "");
  if (!answer) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "the interface's files are missing");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto size = static_cast<gint64>(answer->body.size());
  auto* heap = new std::string(std::move(answer->body));
  GBytes* bytes = g_bytes_new_with_free_func(heap->data(), heap->size(),
                                             [](gpointer data) { delete static_cast<std::string*>(data); }, heap);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_status(response, answer->status, answer->reason.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer->headers) {
    if (name == "Content-Type")
      webkit_uri_scheme_response_set_content_type(response, value.c_str());
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

gboolean WebView::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer self) {
  static_cast<WebView*>(self)->handle(message, reply);
  return TRUE;
}

namespace {

// Requests or replies this large leave megabytes of freed heap behind (the text, its parsed tree,
// the records made of it), mostly in the arenas of the threads that ran them.
constexpr std::size_t kLargeText = std::size_t{1} << 20;

// The reply, and once a large request or answer has reached the page and been freed, the heap
// handed back to the system: else each import or export of the whole list leaves the process
// larger than it found it.
host::Reply trimmed_after(host::Reply reply, bool large_request) {
  // glibc raises its trim threshold as large blocks are freed (up to 64 MiB), and malloc_trim
  // leaves the free top of the worker threads' arenas resident: fixed thresholds let each free
  // hand an arena's top back, and give a request's large buffers their own mappings.
  [[maybe_unused]] static const bool fixed_thresholds =
      mallopt(M_MMAP_THRESHOLD, kLargeText) && mallopt(M_TRIM_THRESHOLD, kLargeText);
  auto inner = std::make_shared<host::Reply>(std::move(reply));
  return host::Reply([inner, large_request](host::Answer answer) {
    auto* resolved = std::get_if<host::Resolution>(&answer);
    const bool large = large_request || (resolved && resolved->json.size() >= kLargeText);
    if (resolved)
      inner->resolve_text(std::move(resolved->json));
    else
      inner->reject(std::move(std::get<host::Rejection>(answer).message));
    // Queued behind the answer's delivery on the main thread, which frees it.
    if (large) run_on_main([] { malloc_trim(0); });
  });
}

}  // namespace

void WebView::handle(JSCValue* message, WebKitScriptMessageReply* raw_reply) {
  // The page sends its request as JSON text, a large one in pieces.
  std::unique_ptr<char, decltype(&g_free)> text(
      jsc_value_is_string(message) ? jsc_value_to_string(message) : jsc_value_to_json(message, 0), &g_free);
  const std::string_view message_text = text ? std::string_view(text.get()) : std::string_view();
  auto reply = reply_for(raw_reply, jsc_value_get_context(message));
  auto piece = read_request_piece(message_text);
  if (!piece) return reply.reject(piece.error());
  if (!*piece) {
    std::string request_text(message_text);
    text.reset();
    return answer(std::move(request_text), std::move(reply));
  }
  // The app's own page may have a command take a long list as it comes (an export writes it).
  host::ListTakers takers;
  if (page_origin() == host::kAppOrigin)
    takers = [commands = parts_.commands](std::string_view command, const json::Json& args, std::string_view key) {
      return commands->take_list(command, args, key);
    };
  auto read = pieces_.add(**piece, takers);
  text.reset();
  if (!read) return trimmed_after(std::move(reply), true).reject(read.error());
  if (!*read) return reply.resolve_text("null");
  dispatch(std::move(**read), trimmed_after(std::move(reply), true));
}

void WebView::answer(std::string request_text, host::Reply plain_reply) {
  auto reply = trimmed_after(std::move(plain_reply), request_text.size() >= kLargeText);
  auto request = host::read_page_request(request_text);
  std::string().swap(request_text);  // the tree holds what is needed of it
  if (!request) return reply.reject(request.error());
  dispatch(std::move(*request), std::move(reply));
}

std::string_view WebView::page_origin() const {
  const char* uri = webkit_web_view_get_uri(view_);
  return host::origin_of(uri ? uri : "");
}

void WebView::dispatch(host::PageRequest request, host::Reply reply) {
  auto& [name, args, taken] = request;
  const std::string_view origin = page_origin();
  if (taken) {
    // Taken only for the app's own page; one that has since gone elsewhere gets nothing of it.
    if (origin != host::kAppOrigin) return reply.reject("command " + name + " not allowed");
    return taken->answer(std::move(reply));
  }
  if (name != kEachCommand) return route(name, std::move(args), origin, std::move(reply));
  auto runs = read_each_request(std::move(args));
  if (!runs) return reply.reject(runs.error());
  auto replies = gather_answers(runs->each.size(), std::move(reply));
  for (std::size_t index = 0; index < replies.size(); ++index)
    route(runs->command, std::move(runs->each[index]), origin, std::move(replies[index]));
}

void WebView::route(const std::string& name, json::Json args, std::string_view origin, host::Reply reply) {
  if (name.starts_with("plugin:"))
    return parts_.services->handle(name, args, host::kMainWindowLabel, origin, std::move(reply));
  // The application's own commands act on browsers and secrets: only the app's own page may ask.
  if (origin != host::kAppOrigin) return reply.reject("command " + name + " not allowed");
  if (!parts_.commands->dispatch_command(name, std::move(args), reply)) reply.reject(host::command_not_found(name));
}

// The window shows the application's own page for the life of the process: a dropped file, a link
// or a script never takes it elsewhere (the page opens outside addresses through `native_open`).
gboolean WebView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (host::origin_of(uri ? uri : "") == host::kAppOrigin) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void WebView::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* view = static_cast<WebView*>(self);
  view->parts_.events->page_reset();
  view->pieces_.clear();
}

}  // namespace ondrask::app
