/*
 * Serves the embedded interface files. A request path is matched against the table's keys with
 * fallbacks, the chosen file's brotli bytes are expanded to their recorded size, and its media
 * type follows from the key's extension.
 */
#include <algorithm>

#include <brotli/decode.h>

#include "app/embedded_files.h"

namespace ondrask::app {

std::string_view content_type_for(std::string_view key) {
  struct Type {
    std::string_view extension, type;
  };
  static constexpr Type types[] = {
      {".html", "text/html"},     {".js", "text/javascript"}, {".css", "text/css"},
      {".mp4", "video/mp4"},      {".svg", "image/svg+xml"},  {".png", "image/png"},
      {".json", "application/json"}, {".woff2", "font/woff2"}, {".ico", "image/vnd.microsoft.icon"},
  };
  // The first matching suffix wins; a key with none of these endings, or with no extension, is
  // served as application/octet-stream.
  for (const auto& t : types)
    if (key.ends_with(t.extension)) return t.type;
  return "application/octet-stream";
}

std::optional<std::string> brotli_decompress(std::string_view stored, std::size_t expected_size) {
  // The buffer is sized to the recorded length, so a stream that would expand past it fails, and
  // one that expands short is refused by the size check.
  std::string out(expected_size, '\0');
  std::size_t size = out.size();
  if (BrotliDecoderDecompress(stored.size(), reinterpret_cast<const uint8_t*>(stored.data()), &size,
                              reinterpret_cast<uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
      size != expected_size)
    return std::nullopt;
  return out;
}

std::optional<Asset> serve_asset(std::span<const EmbeddedFile> files, std::string_view path) {
  auto find = [&](std::string_view key) -> const EmbeddedFile* {
    auto it = std::find_if(files.begin(), files.end(), [&](const EmbeddedFile& f) { return f.key == key; });
    return it == files.end() ? nullptr : &*it;
  };
  std::string requested(path.empty() || path == "/" ? "/index.html" : path);
  const EmbeddedFile* file = find(requested);
  if (!file) file = find(requested + ".html");
  // Example: "/settings" tries "/settings", then "/settings.html", then "/settings/index.html"; a
  // path already ending in "/" gets no second slash.
  if (!file) file = find(requested + (requested.ends_with('/') ? "" : "/") + "index.html");
  if (!file) file = find("/index.html");
  if (!file) return std::nullopt;
  auto bytes = brotli_decompress(file->stored, file->served_size);
  if (!bytes) return std::nullopt;
  return Asset{std::move(*bytes), std::string(content_type_for(file->key))};
}

}  // namespace ondrask::app
