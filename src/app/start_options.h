#pragma once
// The switches a test gives the program; the command line is otherwise not read, so a second
// start's arguments have no effect.

#include "app/application.h"

namespace ondrask::app {

// `--automation` turns on WebDriver automation; `--test-dialog-answers=<file>` (a test hook, only
// together with `--automation`) makes the dialogs answer from that file.
StartOptions read_start_options(int argc, char** argv);

}  // namespace ondrask::app
