#pragma once
// A shared library opened when a part first needs it rather than when the program starts. It stays
// loaded for the life of the process.

#include "core/result.h"

namespace ondrask::platform {

// The library's handle, or why the loader refused it: "cannot load <name>: <the loader's reason>".
Result<void*> open_shared_library(const char* name);

// The library's symbol of that name, or null.
void* library_symbol(void* library, const char* name);

// Sets `function` to the library's function of that name; false when the library lacks it.
template <class Function>
bool resolve_function(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(library_symbol(library, name));
  return function != nullptr;
}

}  // namespace ondrask::platform
