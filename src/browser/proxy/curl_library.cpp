#include "browser/proxy/curl_library.h"

#include <dlfcn.h>

#include <string>

namespace ondrask::proxy {
namespace {

constexpr const char* kLibraryName = "libcurl.so.4";

template <class Function>
bool resolve(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  return function != nullptr;
}

Result<const CurlLibrary*> load() {
  void* library = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (!library) return Failure{std::string("cannot load ") + kLibraryName + ": " + dlerror()};
  static CurlLibrary api;
  decltype(&curl_global_init) global_init = nullptr;
  bool complete = resolve(library, "curl_global_init", global_init) &&
                  resolve(library, "curl_easy_init", api.easy_init) &&
                  resolve(library, "curl_easy_cleanup", api.easy_cleanup) &&
                  resolve(library, "curl_easy_setopt", api.easy_setopt) &&
                  resolve(library, "curl_easy_perform", api.easy_perform) &&
                  resolve(library, "curl_easy_getinfo", api.easy_getinfo) &&
                  resolve(library, "curl_easy_strerror", api.easy_strerror) &&
                  resolve(library, "curl_url", api.url) && resolve(library, "curl_url_cleanup", api.url_cleanup) &&
                  resolve(library, "curl_url_set", api.url_set) &&
                  resolve(library, "curl_url_strerror", api.url_strerror);
  if (!complete) return Failure{std::string(kLibraryName) + " lacks a function the proxy check needs"};
  if (global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return Failure{std::string("cannot initialise ") + kLibraryName};
  return &api;
}

}  // namespace

Result<const CurlLibrary*> curl_library() {
  static const Result<const CurlLibrary*> loaded = load();
  return loaded;
}

}  // namespace ondrask::proxy
