/*
 * Resolves the libcurl functions the proxy check calls and initialises libcurl's global state,
 * behind a library object that is opened lazily. take_functions is handed to LibraryOnFirstUse
 * together with the versioned library name, and curl_library returns the table it produced.
 */
#include "browser/proxy/curl_library.h"

#include <string>

#include "platform/shared_library.h"

namespace ondrask::proxy {
namespace {

// Every symbol must resolve or the whole table is refused; curl_global_init is resolved only to be
// called here, so it is not kept in the table.
Result<CurlLibrary> take_functions(const platform::SharedLibrary& library, const std::string& name) {
  CurlLibrary api{};
  decltype(&curl_global_init) global_init = nullptr;
  bool complete = library.resolve("curl_global_init", global_init) &&
                  library.resolve("curl_easy_init", api.easy_init) &&
                  library.resolve("curl_easy_cleanup", api.easy_cleanup) &&
                  library.resolve("curl_easy_setopt", api.easy_setopt) &&
                  library.resolve("curl_easy_perform", api.easy_perform) &&
                  library.resolve("curl_easy_getinfo", api.easy_getinfo) &&
                  library.resolve("curl_easy_strerror", api.easy_strerror) &&
                  library.resolve("curl_url", api.url) && library.resolve("curl_url_cleanup", api.url_cleanup) &&
                  library.resolve("curl_url_set", api.url_set) &&
                  library.resolve("curl_url_strerror", api.url_strerror);
  if (!complete) return Failure{name + " lacks a function the proxy check needs"};
  // Initialisation runs only after every function resolved, so a library lacking one never has its
  // global state set up.
  if (global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return Failure{"cannot initialise " + name};
  return api;
}

}  // namespace

Result<const CurlLibrary*> curl_library() {
  // A function-local static, so the language constructs it once even when several threads call at
  // the same time.
  static platform::LibraryOnFirstUse<CurlLibrary> library("libcurl.so.4", take_functions);
  return library.get();
}

}  // namespace ondrask::proxy
