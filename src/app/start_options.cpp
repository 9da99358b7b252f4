/*
 * Scans every argument after the program name for the two test switches, in any order; others are
 * ignored.
 */
#include "app/start_options.h"

#include <iostream>
#include <string_view>

namespace ondrask::app {

StartOptions read_start_options(int argc, char** argv) {
  constexpr std::string_view kDialogAnswers = "--test-dialog-answers=";
  StartOptions options;
  std::optional<std::filesystem::path> dialog_answers;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg(argv[i]);
    if (arg == "--automation") options.automation = true;
    // A later answers switch replaces an earlier one, and one with nothing after the equals sign
    // is skipped.
    if (arg.starts_with(kDialogAnswers) && arg.size() > kDialogAnswers.size())
      dialog_answers = std::filesystem::path(arg.substr(kDialogAnswers.size()));
  }
  // A user's start never answers dialogs on its own.
  if (dialog_answers && !options.automation)
    std::cerr << "--test-dialog-answers is ignored without --automation\n";
  else
    options.test_dialog_answers = dialog_answers;
  return options;
}

}  // namespace ondrask::app
