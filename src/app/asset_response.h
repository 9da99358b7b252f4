#pragma once
// The answer of the application's own origin to one request, as a web server gives it: status,
// Content-Type and Content-Length, and a single byte range answered with 206 for a request that
// asks for one. Media elements never do: WebKitGTK's player cannot read this scheme, so the page
// plays the origin's media from blob: addresses (ui/src/playable-source.ts).

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/embedded_files.h"

namespace ondrask::app {

struct AssetResponse {
  int status = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// The answer for `path` and the request's Range header (empty when it has none); none when the
// table cannot serve even the start page.
std::optional<AssetResponse> answer_asset_request(std::span<const EmbeddedFile> files, std::string_view path,
                                                  std::string_view range);

}  // namespace ondrask::app
