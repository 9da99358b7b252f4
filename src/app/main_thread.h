#pragma once
// Running work on the main thread, which owns the window, the web view and the page's listeners.

#include <functional>
#include <memory>

namespace ondrask::app {

// Queues `work` on the main loop; from the main thread itself it may run at once.
void run_on_main(std::function<void()> work);

// A handle to `object` that any thread may hold, copy and drop: the object is deleted on the main
// thread, whichever holder lets go of it last (objects of the window and the web view must never
// be released elsewhere).
template <class T>
std::shared_ptr<T> owned_by_main(std::unique_ptr<T> object) {
  return std::shared_ptr<T>(object.release(), [](T* held) { run_on_main([held] { delete held; }); });
}

}  // namespace ondrask::app
