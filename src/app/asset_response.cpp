/*
 * Turns one embedded asset into an HTTP-style answer. The asset is looked up, a single bytes=
 * Range header is parsed into an inclusive span, and the status, Content-Range, body slice and
 * Content-Length follow from whether that span is absent, satisfiable or beyond the file.
 */
#include "app/asset_response.h"

#include <charconv>
#include <cstdint>

namespace ondrask::app {
namespace {

struct ByteRange {
  std::size_t first, last;  // inclusive
};

std::optional<std::uint64_t> read_number(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Refuses empty text, a leading sign or space, trailing text and values beyond 64 bits, so "10x"
  // and "" do not count as numbers.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

enum class RangeKind { none, satisfiable, unsatisfiable };

// One "bytes=" range of a file of `size` bytes. A header that does not parse, or that asks for
// several ranges, is ignored and the whole file is served, as a server may.
RangeKind read_range(std::string_view header, std::size_t size, ByteRange& range) {
  constexpr std::string_view kUnit = "bytes=";
  if (!header.starts_with(kUnit)) return RangeKind::none;
  auto spec = header.substr(kUnit.size());
  auto dash = spec.find('-');
  if (dash == std::string_view::npos || spec.find(',') != std::string_view::npos) return RangeKind::none;
  auto first = spec.substr(0, dash), last = spec.substr(dash + 1);
  if (first.empty()) {  // the last N bytes
    auto suffix = read_number(last);
    if (!suffix) return RangeKind::none;
    if (*suffix == 0 || size == 0) return RangeKind::unsatisfiable;
    // Suffix form: for a 1000-byte file, "bytes=-200" gives 800-999; a suffix larger than the file
    // clamps to the whole file, 0-999.
    range = {size - static_cast<std::size_t>(std::min<std::uint64_t>(*suffix, size)), size - 1};
    return RangeKind::satisfiable;
  }
  auto from = read_number(first);
  // An open end, as in "bytes=500-", reads as the largest number, so the clamp below ends it at
  // the last byte.
  auto to = last.empty() ? std::optional<std::uint64_t>(UINT64_MAX) : read_number(last);
  if (!from || !to || *to < *from) return RangeKind::none;
  // A start at or past the end cannot be served; an end past it is clamped, so "bytes=0-5000" on a
  // 1000-byte file gives 0-999.
  if (*from >= size) return RangeKind::unsatisfiable;
  range = {static_cast<std::size_t>(*from), static_cast<std::size_t>(std::min<std::uint64_t>(*to, size - 1))};
  return RangeKind::satisfiable;
}

}  // namespace

std::optional<AssetResponse> answer_asset_request(std::span<const EmbeddedFile> files, std::string_view path,
                                                  std::string_view range_header) {
  auto asset = serve_asset(files, path);
  if (!asset) return std::nullopt;
  AssetResponse response;
  const std::size_t size = asset->bytes.size();
  response.headers = {{"Content-Type", asset->content_type}, {"Accept-Ranges", "bytes"}};
  ByteRange range{};
  switch (read_range(range_header, size, range)) {
    case RangeKind::none:
      response.body = std::move(asset->bytes);
      break;
    case RangeKind::satisfiable:
      response.status = 206;
      response.reason = "Partial Content";
      response.headers.emplace_back("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                                         std::to_string(range.last) + "/" + std::to_string(size));
      response.body = asset->bytes.substr(range.first, range.last - range.first + 1);
      break;
    case RangeKind::unsatisfiable:
      response.status = 416;
      response.reason = "Range Not Satisfiable";
      response.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
      break;
  }
  // Added last so it measures the body actually sent: the slice for 206, and nothing for 416.
  response.headers.emplace_back("Content-Length", std::to_string(response.body.size()));
  return response;
}

}  // namespace ondrask::app
