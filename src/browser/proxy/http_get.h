#pragma once
// One blocking HTTP GET through libcurl, as the proxy check makes it.

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>

#include "core/result.h"

namespace ondrask::proxy {

struct HttpGet {
  std::string url;
  // "http://host:port" for every scheme; none: libcurl's default (the environment's proxy).
  std::optional<std::string> proxy;
  std::optional<std::string> proxy_username;  // with proxy_password: HTTP basic authentication
  std::optional<std::string> proxy_password;
  std::string ca_file;  // empty: the system's trust store
  std::chrono::milliseconds total_timeout{20000};
  long max_redirects = 10;
  // A stop request aborts the transfer within about a second (libcurl's progress interval).
  std::stop_token stop{};
};

struct HttpFailure {
  std::string message;  // the client's own wording, as the user sees it
  std::string detail;   // the longer form for the log
};

struct HttpReply {
  long status = 0;
  std::string body;
};

// The reply of a status below 400, or why there is none. Blocks for up to total_timeout, or until
// a stop is requested.
std::variant<HttpReply, HttpFailure> http_get(const HttpGet& request);

}  // namespace ondrask::proxy
