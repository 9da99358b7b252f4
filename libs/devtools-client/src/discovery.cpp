#include "discovery.h"

#include <curl/curl.h>

#include <memory>

namespace devtools::detail {
namespace {

// A discovery reply is a few hundred bytes; anything far larger is not a DevTools endpoint.
constexpr std::size_t max_body_size = 1 << 20;

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  std::size_t bytes = size * count;
  if (body->size() + bytes > max_body_size) return 0;  // makes the transfer fail
  body->append(data, bytes);
  return bytes;
}

// Called while the request waits: a non-zero answer aborts the transfer.
int abort_when_stopped(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::stop_token*>(stop)->stop_requested() ? 1 : 0;
}

}  // namespace

std::optional<std::string> websocket_url_from_body(std::string_view body) {
  auto document = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!document.is_object()) return std::nullopt;
  auto url = document.find("webSocketDebuggerUrl");
  if (url == document.end() || !url->is_string()) return std::nullopt;
  return url->get<std::string>();
}

std::optional<std::string> discover_websocket_url(std::string_view host, std::uint16_t port,
                                                  const CdpLimits& limits) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl || limits.stop.stop_requested()) return std::nullopt;

  std::string url = "http://" + std::string(host) + ":" + std::to_string(port) + "/json/version";
  std::string body;
  CURL* handle = curl.get();
  bool configured =
      curl_easy_setopt(handle, CURLOPT_URL, url.c_str()) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http") == CURLE_OK &&
      // The endpoint is local: a proxy from the environment must not carry the request away.
      curl_easy_setopt(handle, CURLOPT_NOPROXY, "*") == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                       static_cast<long>(limits.discovery_connect_timeout.count())) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS,
                       static_cast<long>(limits.discovery_request_timeout.count())) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, append_body) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, abort_when_stopped) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &limits.stop) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
  if (!configured) return std::nullopt;
  if (curl_easy_perform(handle) != CURLE_OK) return std::nullopt;
  return websocket_url_from_body(body);
}

}  // namespace devtools::detail
