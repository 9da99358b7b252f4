#pragma once
// A test hook in place of the native dialogs: every dialog takes its answer from a queue kept in a
// JSON file, so that end-to-end tests can pick files and folders without driving GTK's choosers.
// Enabled only by `--test-dialog-answers=<file>` together with `--automation`.
//
// The file holds an array; each dialog removes the first entry and rewrites the file:
//   {"paths": ["/a", "/b"]}   open: the picked paths ([] = cancelled)
//   {"path": "/x.xlsx"}       save: the chosen path (null = cancelled)
//   {"agree": true}           message, ask, confirm
// A missing file, an empty queue or an unreadable entry answers like a cancelled dialog. Every
// request is appended, as one JSON line, to "<file>.asked" so that tests can check what was asked.

#include <filesystem>

#include "host/dialog_provider.h"

namespace ondrask::app {

class ScriptedDialogs final : public host::DialogProvider {
 public:
  explicit ScriptedDialogs(std::filesystem::path answers) : answers_(std::move(answers)) {}

  void open(const host::DialogOptions& options, std::function<void(std::vector<std::string>)> done) override;
  void save(const host::DialogOptions& options, std::function<void(std::optional<std::string>)> done) override;
  void message(host::MessageKind kind, const std::string& title, const std::string& text,
               std::function<void(bool)> done) override;

 private:
  std::filesystem::path answers_;
};

}  // namespace ondrask::app
