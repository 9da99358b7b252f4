#include "browser/proxy/http_get.h"

#include <memory>
#include <mutex>

#include <curl/curl.h>

namespace ondrask::proxy {
namespace {

// An IP-information reply is small; a larger body is not one.
constexpr std::size_t kMaxBody = 1024 * 1024;

struct Easy {
  CURL* handle = curl_easy_init();
  ~Easy() { curl_easy_cleanup(handle); }
};

struct Url {
  CURLU* handle = curl_url();
  ~Url() { curl_url_cleanup(handle); }
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  if (body->size() + size * count > kMaxBody) return 0;  // aborts the transfer
  body->append(data, size * count);
  return size * count;
}

// Called while the transfer runs or waits: a non-zero answer aborts it.
int abort_when_stopped(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::stop_token*>(stop)->stop_requested() ? 1 : 0;
}

HttpFailure curl_failure(CURLcode code, const char* buffer, const std::string& url) {
  std::string message = buffer[0] ? buffer : curl_easy_strerror(code);
  if (code == CURLE_ABORTED_BY_CALLBACK) message = "the request was cancelled";
  if (code == CURLE_WRITE_ERROR) message = "the reply body is larger than " + std::to_string(kMaxBody) + " bytes";
  return {message, "Error { kind: Request, code: " + std::to_string(code) + " (" + curl_easy_strerror(code) +
                       "), url: \"" + url + "\", message: \"" + message + "\" }"};
}

}  // namespace

std::variant<HttpReply, HttpFailure> http_get(const HttpGet& request) {
  static std::once_flag initialised;
  std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  if (request.proxy) {
    // Refuse an address that does not form a URL (a host with a space, say) before connecting.
    Url parsed;
    if (auto code = curl_url_set(parsed.handle, CURLUPART_URL, request.proxy->c_str(), 0); code != CURLUE_OK) {
      std::string message = std::string("invalid proxy URL: ") + curl_url_strerror(code);
      return HttpFailure{message, "Error { kind: Builder, message: \"" + message + "\" }"};
    }
  }

  Easy easy;
  if (!easy.handle) return HttpFailure{"cannot create an HTTP client", "Error { kind: Builder }"};
  CURL* curl = easy.handle;
  char error_buffer[CURL_ERROR_SIZE] = {};
  HttpReply reply;
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, request.max_redirects);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, abort_when_stopped);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &request.stop);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  if (!request.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, request.ca_file.c_str());
  if (request.proxy) {
    curl_easy_setopt(curl, CURLOPT_PROXY, request.proxy->c_str());
    // An explicit proxy replaces the environment's configuration, its exclusions included.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
    if (request.proxy_username && request.proxy_password) {
      curl_easy_setopt(curl, CURLOPT_PROXYAUTH, CURLAUTH_BASIC);
      curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, request.proxy_username->c_str());
      curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, request.proxy_password->c_str());
    }
  }

  if (CURLcode code = curl_easy_perform(curl); code != CURLE_OK) return curl_failure(code, error_buffer, request.url);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  if (reply.status >= 400 && reply.status <= 599) {
    char* effective = nullptr;
    curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
    std::string url = effective ? effective : request.url;
    std::string kind = reply.status < 500 ? "client error" : "server error";
    std::string message = "HTTP status " + kind + " (" + std::to_string(reply.status) + ") for url (" + url + ")";
    return HttpFailure{message, "Error { kind: Status(" + std::to_string(reply.status) + "), url: \"" + url + "\" }"};
  }
  return reply;
}

}  // namespace ondrask::proxy
