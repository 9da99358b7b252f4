/*
 * Drives GTK's native file choosers and message dialogs for the dialog service. A chooser is built
 * from the options (title, filters, start folder, suggested name) and shown, and its response
 * handler hands the picked paths to the caller's callback, which is held on the heap until then.
 * Save narrows the picks to at most one path; message dialogs report whether OK or Yes was
 * pressed.
 */
#include "app/gtk_dialogs.h"

#include <filesystem>

namespace ondrask::app {
namespace {

GtkFileChooserNative* make_chooser(GtkWindow* parent, GtkFileChooserAction action, const host::DialogOptions& options) {
  // An empty title is passed as null rather than as an empty string.
  const char* title = options.title.empty() ? nullptr : options.title.c_str();
  auto* chooser = gtk_file_chooser_native_new(title, parent, action, nullptr, nullptr);
  auto* as_chooser = GTK_FILE_CHOOSER(chooser);
  for (const auto& filter : options.filters) {
    auto* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const auto& extension : filter.extensions)
      gtk_file_filter_add_pattern(gtk_filter, extension == "*" ? "*" : ("*." + extension).c_str());
    gtk_file_chooser_add_filter(as_chooser, gtk_filter);
  }
  if (options.default_path) {
    std::filesystem::path path(*options.default_path);
    std::error_code error;
    // The error_code overloads keep a missing or unreadable path from throwing; such a path then
    // counts as not a folder.
    if (std::filesystem::is_directory(path, error)) {
      gtk_file_chooser_set_current_folder(as_chooser, path.c_str());
    } else {
      // For a file path such as /home/a/notes.txt, the chooser opens in /home/a and, when saving,
      // proposes notes.txt.
      if (path.has_parent_path() && std::filesystem::is_directory(path.parent_path(), error))
        gtk_file_chooser_set_current_folder(as_chooser, path.parent_path().c_str());
      if (action == GTK_FILE_CHOOSER_ACTION_SAVE && path.has_filename())
        gtk_file_chooser_set_current_name(as_chooser, path.filename().c_str());
    }
  }
  if (action == GTK_FILE_CHOOSER_ACTION_SAVE) gtk_file_chooser_set_do_overwrite_confirmation(as_chooser, TRUE);
  return chooser;
}

// Shows the chooser and hands its picks to `done` once the user answers.
void run_chooser(GtkFileChooserNative* chooser, std::function<void(std::vector<std::string>)> done) {
  // The callback lives on the heap until the response handler takes it back into a unique_ptr,
  // which frees it after the call.
  auto* heap = new std::function<void(std::vector<std::string>)>(std::move(done));
  g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     std::unique_ptr<std::function<void(std::vector<std::string>)>> callback(
                         static_cast<std::function<void(std::vector<std::string>)>*>(data));
                     std::vector<std::string> picked;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                       for (GSList* item = files; item; item = item->next) {
                         // Each filename GTK returns belongs to the caller, so it is copied and
                         // then freed along with the list.
                         picked.emplace_back(static_cast<char*>(item->data));
                         g_free(item->data);
                       }
                       g_slist_free(files);
                     }
                     // Drops the reference taken by gtk_file_chooser_native_new, now that the
                     // answer has been read.
                     g_object_unref(dialog);
                     (*callback)(std::move(picked));
                   }),
                   heap);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace

void GtkDialogs::open(const host::DialogOptions& options, std::function<void(std::vector<std::string>)> done) {
  auto* chooser = make_chooser(parent_,
                               options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
                               options);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), options.multiple);
  run_chooser(chooser, std::move(done));
}

void GtkDialogs::save(const host::DialogOptions& options, std::function<void(std::optional<std::string>)> done) {
  run_chooser(make_chooser(parent_, GTK_FILE_CHOOSER_ACTION_SAVE, options),
              [done = std::move(done)](std::vector<std::string> picked) {
                // A cancelled save yields no picks and so nullopt; otherwise the first path.
                done(picked.empty() ? std::nullopt : std::optional(picked.front()));
              });
}

void GtkDialogs::message(host::MessageKind kind, const std::string& title, const std::string& text,
                         std::function<void(bool)> done) {
  // The message kind gets OK, the ask kind gets Yes/No, and any other kind gets OK/Cancel.
  auto buttons = kind == host::MessageKind::message ? GTK_BUTTONS_OK
                 : kind == host::MessageKind::ask   ? GTK_BUTTONS_YES_NO
                                                    : GTK_BUTTONS_OK_CANCEL;
  // The text goes through "%s" so any percent signs in it are shown rather than read as format
  // directives.
  auto* dialog = gtk_message_dialog_new(parent_, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, buttons, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  auto* heap = new std::function<void(bool)>(std::move(done));
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* self, gint response, gpointer data) {
                     std::unique_ptr<std::function<void(bool)>> callback(static_cast<std::function<void(bool)>*>(data));
                     // The dialog is destroyed before the callback runs; closing it any other way
                     // than OK or Yes reports false.
                     gtk_widget_destroy(GTK_WIDGET(self));
                     (*callback)(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
                   }),
                   heap);
  gtk_widget_show(dialog);
}

}  // namespace ondrask::app
