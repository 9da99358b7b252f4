/*
 * Opens a library with dlopen, binding every symbol at once and keeping them from libraries loaded
 * later, then looks functions up with dlsym.
 */
#include "platform/shared_library.h"

#include <dlfcn.h>

#include <string>

namespace ondrask::platform {

Result<SharedLibrary> SharedLibrary::open(const char* name) {
  void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (!handle) return Failure{std::string("cannot load ") + name + ": " + dlerror()};
  return SharedLibrary(handle);
}

void* SharedLibrary::symbol(const char* name) const { return dlsym(handle_, name); }

}  // namespace ondrask::platform
