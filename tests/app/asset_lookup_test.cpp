/*
 * Checks how embedded files are resolved and answered, using tables built here from
 * Brotli-compressed bodies kept beside their plain text. serve_asset is tried on exact keys, on
 * paths completed with ".html" or "/index.html", and on paths matching nothing, which get the
 * start page; an entry whose stated size disagrees with its stream must be refused. The built-in
 * table is checked for the start page and a 32 by 32 RGBA PNG icon. answer_asset_request is
 * checked for status, headers and body over single byte ranges, suffix ranges, unsatisfiable
 * ranges and ranges it ignores.
 */
#include <gtest/gtest.h>

#include <brotli/encode.h>

#include "app/asset_response.h"
#include "app/embedded_files.h"

namespace ondrask::app {
namespace {

// Sizes the buffer from the encoder's worst case, passes that length in `size`, and trims to the
// length the encoder reports back.
std::string compress(const std::string& data) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 16, '\0');
  std::size_t size = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                        reinterpret_cast<const uint8_t*>(data.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

struct Table {
  std::vector<std::string> keys, stored, served;
  std::vector<EmbeddedFile> files;
  // Each body is kept plain in `served` and compressed in `stored`, the form the lookup must
  // decompress.
  explicit Table(std::vector<std::pair<std::string, std::string>> entries) {
    for (auto& [key, body] : entries) {
      keys.push_back(key);
      stored.push_back(compress(body));
      served.push_back(body);
    }
    // Files are made only after all three vectors have stopped growing, and take the expected size
    // from each plain body.
    for (std::size_t i = 0; i < keys.size(); ++i) files.push_back({keys[i], stored[i], served[i].size()});
  }
};

TEST(AssetLookup, ServesKeysDecompressedAndEveryOtherPathTheStartPage) {
  Table table({{"/index.html", "<start>"},
               {"/assets/about-x.js", std::string(5000, 'j')},
               {"/assets/index.css", "css"},
               {"/video.mp4", "mp4"},
               {"/about.html", "about page"},
               {"/docs/index.html", "docs"}});
  struct Case {
    std::string path, body, type;
  };
  // An empty path and "/" both mean the start page; a missing file under /assets also falls back
  // to it rather than failing.
  const Case cases[] = {
      {"/", "<start>", "text/html"},
      {"", "<start>", "text/html"},
      {"/assets/about-x.js", std::string(5000, 'j'), "text/javascript"},
      {"/assets/index.css", "css", "text/css"},
      {"/video.mp4", "mp4", "video/mp4"},
      {"/about", "about page", "text/html"},       // + ".html"
      {"/docs", "docs", "text/html"},              // + "/index.html"
      {"/docs/", "docs", "text/html"},
      {"/browsers/", "<start>", "text/html"},      // a client route after a reload
      {"/browsers/1/edit", "<start>", "text/html"},
      {"/../../etc/passwd", "<start>", "text/html"},
      {"/assets/missing.js", "<start>", "text/html"},
  };
  // ASSERT stops at the first path with no answer; every check carries the path so a failure names
  // its case.
  for (const auto& c : cases) {
    auto asset = serve_asset(table.files, c.path);
    ASSERT_TRUE(asset) << c.path;
    EXPECT_EQ(asset->bytes, c.body) << c.path;
    EXPECT_EQ(asset->content_type, c.type) << c.path;
  }
}

TEST(AssetLookup, BuiltInTableHasTheStartPageAndTheIcon) {
  auto start = serve_asset(embedded_files(), "/");
  ASSERT_TRUE(start);
  // The start page must contain a div with id "root".
  EXPECT_NE(start->bytes.find("<div id=\"root\""), std::string::npos);
  auto icon = default_window_icon_png();
  ASSERT_GT(icon.size(), 24u);
  // A PNG starts with one byte then "PNG"; width and height follow at offsets 16 and 20 as
  // big-endian 32-bit numbers.
  EXPECT_EQ(icon.substr(1, 3), "PNG");
  // IHDR: 32 x 32, 8-bit RGBA.
  EXPECT_EQ(icon.substr(16, 8), std::string("\0\0\0\x20\0\0\0\x20", 8));
  // Offset 24 holds the bit depth.
  EXPECT_EQ(icon[24], 8);
  // Offset 25 holds the colour type, where 6 means RGBA.
  EXPECT_EQ(icon[25], 6);
}

TEST(AssetLookup, DamagedStreamIsNotServed) {
  Table table(std::vector<std::pair<std::string, std::string>>{{"/index.html", "<start>"}});
  // "<start>" has 7 bytes, so a stream decompressing to more than 3 must be refused, not cut to
  // fit.
  table.files[0].served_size = 3;  // the stream holds more than the table says
  EXPECT_FALSE(serve_asset(table.files, "/"));
}

std::string header(const AssetResponse& response, std::string_view name) {
  for (const auto& [key, value] : response.headers)
    if (key == name) return value;
  return "<none>";
}

TEST(AssetResponse, AnswersCarryTheirStatusTypeAndLength) {
  std::string video(1000, '\0');
  // Bytes follow their offset mod 251, so a slice taken fewer than 251 bytes from where it should
  // start differs; the zero bytes check that nothing stops at a NUL.
  for (std::size_t i = 0; i < video.size(); ++i) video[i] = static_cast<char>(i % 251);
  Table table({{"/index.html", "<start>"}, {"/video.mp4", video}});
  struct Case {
    std::string path, range;
    int status;
    std::string type, content_range, body;
  };
  const Case cases[] = {
      {"/", "", 200, "text/html", "<none>", "<start>"},
      {"/browsers/", "", 200, "text/html", "<none>", "<start>"},
      {"/video.mp4", "", 200, "video/mp4", "<none>", video},
      {"/video.mp4", "bytes=0-", 206, "video/mp4", "bytes 0-999/1000", video},
      {"/video.mp4", "bytes=0-1", 206, "video/mp4", "bytes 0-1/1000", video.substr(0, 2)},
      {"/video.mp4", "bytes=990-5000", 206, "video/mp4", "bytes 990-999/1000", video.substr(990)},
      {"/video.mp4", "bytes=-10", 206, "video/mp4", "bytes 990-999/1000", video.substr(990)},
      {"/video.mp4", "bytes=-5000", 206, "video/mp4", "bytes 0-999/1000", video},
      {"/video.mp4", "bytes=1000-", 416, "video/mp4", "bytes */1000", ""},
      {"/video.mp4", "bytes=-0", 416, "video/mp4", "bytes */1000", ""},
      // Not one range this server reads: the whole file.
      {"/video.mp4", "bytes=5-2", 200, "video/mp4", "<none>", video},
      {"/video.mp4", "bytes=0-1,5-6", 200, "video/mp4", "<none>", video},
      {"/video.mp4", "items=0-1", 200, "video/mp4", "<none>", video},
      {"/video.mp4", "bytes=x-1", 200, "video/mp4", "<none>", video},
  };
  // Every answer, a 416 included, must offer Accept-Ranges and a Content-Length equal to its
  // body's size, 0 for a 416.
  for (const auto& c : cases) {
    auto response = answer_asset_request(table.files, c.path, c.range);
    ASSERT_TRUE(response) << c.path;
    EXPECT_EQ(response->status, c.status) << c.path << " " << c.range;
    EXPECT_EQ(header(*response, "Content-Type"), c.type) << c.path << " " << c.range;
    EXPECT_EQ(header(*response, "Content-Length"), std::to_string(c.body.size())) << c.path << " " << c.range;
    EXPECT_EQ(header(*response, "Content-Range"), c.content_range) << c.path << " " << c.range;
    EXPECT_EQ(header(*response, "Accept-Ranges"), "bytes") << c.path << " " << c.range;
    EXPECT_TRUE(response->body == c.body) << c.path << " " << c.range;
  }
}

}  // namespace
}  // namespace ondrask::app
