#include "platform/shared_library.h"

#include <dlfcn.h>

#include <string>

namespace ondrask::platform {

Result<void*> open_shared_library(const char* name) {
  void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (!library) return Failure{std::string("cannot load ") + name + ": " + dlerror()};
  return library;
}

void* library_symbol(void* library, const char* name) { return dlsym(library, name); }

}  // namespace ondrask::platform
