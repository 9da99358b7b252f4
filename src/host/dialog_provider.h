#pragma once
// The native dialogs that the dialog service opens; the window layer provides them. Each answers
// once, on the main thread.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ondrask::host {

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct DialogOptions {
  std::string title;
  std::vector<DialogFilter> filters;
  bool directory = false;
  bool multiple = false;
  // A picked folder grants everything below it to the file-access scope, not only its entries.
  bool recursive = false;
  std::optional<std::string> default_path;
};

enum class MessageKind { message, ask, confirm };

class DialogProvider {
 public:
  virtual ~DialogProvider() = default;
  // The picked paths; empty when the user cancelled.
  virtual void open(const DialogOptions& options, std::function<void(std::vector<std::string>)> done) = 0;
  virtual void save(const DialogOptions& options, std::function<void(std::optional<std::string>)> done) = 0;
  // Whether the user agreed (always true for a plain message).
  virtual void message(MessageKind kind, const std::string& title, const std::string& text,
                       std::function<void(bool)> done) = 0;
};

}  // namespace ondrask::host
