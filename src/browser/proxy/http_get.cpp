/*
 * Performs one GET with a libcurl easy handle, collecting the body into a string and turning each
 * way it can fail into an HttpFailure with a short message and a longer log form. http_get checks
 * any proxy address with libcurl's URL parser first, then sets the options, runs the transfer on
 * the calling thread and maps curl error codes and 4xx/5xx statuses. collect and
 * abort_when_stopped are the callbacks libcurl calls during the transfer.
 */
#include "browser/proxy/http_get.h"

#include "browser/proxy/curl_library.h"

namespace ondrask::proxy {
namespace {

// An IP-information reply is small; a larger body is not one.
constexpr std::size_t kMaxBody = 1024 * 1024;

// curl must stay declared before handle: the default initialiser of handle calls through it, and
// members are initialised in declaration order. handle is null when easy_init fails, which the
// caller checks.
struct Easy {
  const CurlLibrary& curl;
  CURL* handle = curl.easy_init();
  ~Easy() { curl.easy_cleanup(handle); }
};

struct Url {
  const CurlLibrary& curl;
  CURLU* handle = curl.url();
  ~Url() { curl.url_cleanup(handle); }
};

// libcurl's write callback: a return other than size * count fails the transfer with
// CURLE_WRITE_ERROR, which curl_failure reports as the size limit. With 1,048,000 bytes held, a
// 1,000-byte chunk would reach 1,049,000, above 1,048,576, and stops it.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  if (body->size() + size * count > kMaxBody) return 0;  // aborts the transfer
  body->append(data, size * count);
  return size * count;
}

// Called while the transfer runs or waits: a non-zero answer aborts it.
int abort_when_stopped(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // stop points at request.stop, which stays alive for the whole transfer because the request is
  // borrowed for the entire call.
  return static_cast<const std::stop_token*>(stop)->stop_requested() ? 1 : 0;
}

// The error buffer's specific text is preferred over the generic text for the code; the two codes
// this file causes itself get their own wording, while the detail always keeps the code number and
// its generic text.
HttpFailure curl_failure(const CurlLibrary& curl, CURLcode code, const char* buffer, const std::string& url) {
  std::string message = buffer[0] ? buffer : curl.easy_strerror(code);
  if (code == CURLE_ABORTED_BY_CALLBACK) message = "the request was cancelled";
  if (code == CURLE_WRITE_ERROR) message = "the reply body is larger than " + std::to_string(kMaxBody) + " bytes";
  return {message, "Error { kind: Request, code: " + std::to_string(code) + " (" + curl.easy_strerror(code) +
                       "), url: \"" + url + "\", message: \"" + message + "\" }"};
}

}  // namespace

std::variant<HttpReply, HttpFailure> http_get(const HttpGet& request) {
  auto library = curl_library();
  if (!library) return HttpFailure{library.error(), "Error { kind: Builder, message: \"" + library.error() + "\" }"};
  const CurlLibrary& api = **library;

  if (request.proxy) {
    // Refuse an address that does not form a URL (a host with a space, say) before connecting.
    Url parsed{api};
    // The parsed handle is used only for this check and is freed at the end of the block, before
    // any transfer.
    if (auto code = api.url_set(parsed.handle, CURLUPART_URL, request.proxy->c_str(), 0); code != CURLUE_OK) {
      std::string message = std::string("invalid proxy URL: ") + api.url_strerror(code);
      return HttpFailure{message, "Error { kind: Builder, message: \"" + message + "\" }"};
    }
  }

  Easy easy{api};
  if (!easy.handle) return HttpFailure{"cannot create an HTTP client", "Error { kind: Builder }"};
  CURL* curl = easy.handle;
  // Zeroed, so a buffer libcurl left empty makes curl_failure fall back to easy_strerror.
  char error_buffer[CURL_ERROR_SIZE] = {};
  HttpReply reply;
  api.easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  api.easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  api.easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  // Keeps libcurl from using signals for its timeouts, since the call runs on a worker thread.
  api.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  api.easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
  api.easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  api.easy_setopt(curl, CURLOPT_MAXREDIRS, request.max_redirects);
  // Both the first request and every redirect are limited to HTTP and HTTPS.
  api.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  api.easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  api.easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  api.easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  api.easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, abort_when_stopped);
  api.easy_setopt(curl, CURLOPT_XFERINFODATA, &request.stop);
  // Progress reporting must be turned on, or libcurl never calls the transfer-info callback and
  // the stop token goes unwatched.
  api.easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  if (!request.ca_file.empty()) api.easy_setopt(curl, CURLOPT_CAINFO, request.ca_file.c_str());
  if (request.proxy) {
    api.easy_setopt(curl, CURLOPT_PROXY, request.proxy->c_str());
    // An explicit proxy replaces the environment's configuration, its exclusions included.
    api.easy_setopt(curl, CURLOPT_NOPROXY, "");
    // Credentials are set only as a pair; a name without a password, or the reverse, sends none.
    if (request.proxy_username && request.proxy_password) {
      api.easy_setopt(curl, CURLOPT_PROXYAUTH, CURLAUTH_BASIC);
      api.easy_setopt(curl, CURLOPT_PROXYUSERNAME, request.proxy_username->c_str());
      api.easy_setopt(curl, CURLOPT_PROXYPASSWORD, request.proxy_password->c_str());
    }
  }

  if (CURLcode code = api.easy_perform(curl); code != CURLE_OK) return curl_failure(api, code, error_buffer, request.url);
  api.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  // Only 400 to 599 count as failures; any other status returns the reply with its body.
  if (reply.status >= 400 && reply.status <= 599) {
    char* effective = nullptr;
    // The effective URL is the one reached after redirects, so the message names the address that
    // answered.
    api.easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
    std::string url = effective ? effective : request.url;
    std::string kind = reply.status < 500 ? "client error" : "server error";
    std::string message = "HTTP status " + kind + " (" + std::to_string(reply.status) + ") for url (" + url + ")";
    return HttpFailure{message, "Error { kind: Status(" + std::to_string(reply.status) + "), url: \"" + url + "\" }"};
  }
  return reply;
}

}  // namespace ondrask::proxy
