#pragma once
// A shared library opened when a part first needs it rather than when the program starts. It is
// never closed: the functions taken from it stay valid for the life of the process.

#include <mutex>
#include <optional>
#include <string>

#include "core/result.h"

namespace ondrask::platform {

class SharedLibrary {
 public:
  // The library, or why the loader refused it: "cannot load <name>: <the loader's reason>".
  static Result<SharedLibrary> open(const char* name);

  // Sets `function` to the library's function of that name; false when the library lacks it.
  template <class Function>
  bool resolve(const char* name, Function& function) const {
    function = reinterpret_cast<Function>(symbol(name));
    return function != nullptr;
  }

 private:
  explicit SharedLibrary(void* handle) : handle_(handle) {}
  void* symbol(const char* name) const;

  void* handle_;
};

// The functions a part takes from one library (`Api`, a struct of function pointers), loaded by
// the first call to get() that succeeds and then kept for the life of the process. A failure is
// not kept: a library installed while the program runs is found at its next use.
template <class Api>
class LibraryOnFirstUse {
 public:
  // Takes the functions from the opened library, and makes it ready for use, or says why not.
  using Load = Result<Api> (*)(const SharedLibrary& library, const std::string& name);

  LibraryOnFirstUse(std::string name, Load load) : name_(std::move(name)), load_(load) {}
  LibraryOnFirstUse(const LibraryOnFirstUse&) = delete;
  LibraryOnFirstUse& operator=(const LibraryOnFirstUse&) = delete;

  Result<const Api*> get() {
    std::lock_guard lock(mutex_);
    if (api_) return &*api_;
    auto library = SharedLibrary::open(name_.c_str());
    if (!library) return Failure{library.error()};
    auto api = load_(*library, name_);
    if (!api) return Failure{api.error()};
    return &api_.emplace(std::move(*api));
  }

 private:
  const std::string name_;
  const Load load_;
  std::mutex mutex_;
  std::optional<Api> api_;
};

}  // namespace ondrask::platform
