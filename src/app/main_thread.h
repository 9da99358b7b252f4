#pragma once
// Running work on the main thread, which owns the window, the web view and the page's listeners.

#include <functional>

namespace ondrask::app {

// Queues `work` on the main loop; from the main thread itself it may run at once.
void run_on_main(std::function<void()> work);

}  // namespace ondrask::app
