#pragma once
// The native dialogs of the dialog service: GTK's file chooser and message dialogs, modal to the
// window `main`, answered asynchronously on the main thread.

#include <gtk/gtk.h>

#include "host/dialog_provider.h"

namespace ondrask::app {

class GtkDialogs final : public host::DialogProvider {
 public:
  void set_parent(GtkWindow* parent) { parent_ = parent; }

  void open(const host::DialogOptions& options, std::function<void(std::vector<std::string>)> done) override;
  void save(const host::DialogOptions& options, std::function<void(std::optional<std::string>)> done) override;
  void message(host::MessageKind kind, const std::string& title, const std::string& text,
               std::function<void(bool)> done) override;

 private:
  GtkWindow* parent_ = nullptr;
};

}  // namespace ondrask::app
