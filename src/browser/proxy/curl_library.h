#pragma once
// libcurl, opened the first time a proxy is checked rather than when the program starts: with the
// TLS, LDAP, SSH and RTMP libraries it brings, it costs the window's process about 3 MB that a
// session without a proxy check never uses.

#include <curl/curl.h>

#include "core/result.h"

namespace ondrask::proxy {

// The functions the check calls, from the library as loaded and initialised.
struct CurlLibrary {
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_perform) easy_perform;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_url) url;
  decltype(&curl_url_cleanup) url_cleanup;
  decltype(&curl_url_set) url_set;
  decltype(&curl_url_strerror) url_strerror;
};

// Loads and initialises the library at the first call that succeeds; it then stays for the life
// of the process (libcurl's global state must not be torn down while another thread may use it).
// A failure names the library and why the loader refused it, and the next call tries again.
Result<const CurlLibrary*> curl_library();

}  // namespace ondrask::proxy
