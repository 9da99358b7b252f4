#pragma once
// The interface's files compiled into the executable: each key is the path it is served under
// (beginning with "/"), its bytes one brotli stream. Decompressed only when the page asks.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ondrask::app {

struct EmbeddedFile {
  std::string_view key;
  std::string_view stored;  // brotli
  std::size_t served_size;
};

std::span<const EmbeddedFile> embedded_files();
// The default window icon: a 32 x 32 RGBA PNG, also the tray's icon.
std::string_view default_window_icon_png();

struct Asset {
  std::string bytes;
  std::string content_type;
};

// "/" is "/index.html"; a key is served; else the path + ".html", the path + "/index.html", and
// finally "/index.html", so a reload on a client route finds the interface again. Never a not-found
// while "/index.html" exists.
std::optional<Asset> serve_asset(std::span<const EmbeddedFile> files, std::string_view path);

std::string_view content_type_for(std::string_view key);
std::optional<std::string> brotli_decompress(std::string_view stored, std::size_t expected_size);

}  // namespace ondrask::app
