#pragma once
// A shared library opened when a part first needs it rather than when the program starts. It is
// never closed: the functions taken from it stay valid for the life of the process.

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

}  // namespace ondrask::platform
