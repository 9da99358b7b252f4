/*
 * Implements the page's file reads with std::filesystem and streams. Whole-file reads go through
 * read_whole, which refuses anything but a regular file, and anything over kMaxFileRead, before
 * reading a byte. LineReader keeps its stream open between next calls, so a file is read one line
 * per call.
 */
#include "host/file_reads.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "core/utf8.h"

namespace ondrask::host {
namespace {

using Json = nlohmann::json;

Failure system_failure(const std::filesystem::path& path, const std::error_code& error) {
  return Failure{error.message() + " (" + path.string() + ")"};
}

Result<std::string> read_whole(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    if (error) return system_failure(path, error);
    return Failure{"not a regular file (" + path.string() + ")"};
  }
  auto size = std::filesystem::file_size(path, error);
  if (error) return system_failure(path, error);
  // A file of exactly 64 MiB passes and one byte more is refused, so an oversized file is never
  // loaded.
  if (size > kMaxFileRead) return Failure{"file too large to read at once (" + path.string() + ")"};
  std::ifstream in(path, std::ios::binary);
  if (!in) return Failure{std::string(std::strerror(errno)) + " (" + path.string() + ")"};
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

Result<Json> make_directory(const std::filesystem::path& path, bool recursive) {
  std::error_code error;
  if (recursive) {
    std::filesystem::create_directories(path, error);
  } else if (!std::filesystem::create_directory(path, error) && !error) {
    error = std::make_error_code(std::errc::file_exists);
  }
  if (error) return system_failure(path, error);
  return Json(nullptr);
}

Result<Json> read_directory(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::directory_iterator entries(path, error);
  if (error) return system_failure(path, error);
  std::vector<Json> listed;
  for (const auto& entry : entries) {
    // A type query that fails answers false for that flag instead of failing the whole listing.
    std::error_code ignored;
    listed.push_back({{"name", entry.path().filename().string()},
                      {"isDirectory", entry.is_directory(ignored)},
                      {"isFile", entry.is_regular_file(ignored)},
                      {"isSymlink", entry.is_symlink(ignored)}});
  }
  // Names compare as JSON strings, byte by byte, so "B" sorts before "a".
  std::sort(listed.begin(), listed.end(), [](const Json& a, const Json& b) { return a["name"] < b["name"]; });
  return Json(std::move(listed));
}

Result<Json> read_file_bytes(const std::filesystem::path& path) {
  auto contents = read_whole(path);
  if (!contents) return Failure{contents.error()};
  Json bytes = Json::array();
  // Going through unsigned char makes each byte a number from 0 to 255, never a negative one.
  for (unsigned char byte : *contents) bytes.push_back(byte);
  return bytes;
}

Result<Json> read_text(const std::filesystem::path& path) {
  auto contents = read_whole(path);
  if (!contents) return Failure{contents.error()};
  if (!valid_utf8(*contents)) return Failure{"stream did not contain valid UTF-8 (" + path.string() + ")"};
  return Json(std::move(*contents));
}

Result<std::shared_ptr<LineReader>> LineReader::open(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    if (error) return system_failure(path, error);
    return Failure{"not a regular file (" + path.string() + ")"};
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return Failure{std::string(std::strerror(errno)) + " (" + path.string() + ")"};
  return std::shared_ptr<LineReader>(new LineReader(std::move(in)));
}

Result<Json> LineReader::next() {
  std::string line;
  bool read_any = false;
  for (int c; (c = in_.get()) != std::char_traits<char>::eof();) {
    read_any = true;
    if (c == '\n') break;
    // The cap stops a single line with no newline from growing without bound.
    if (line.size() == kMaxFileRead) return Failure{"line too long to read"};
    line += static_cast<char>(c);
  }
  // Reading nothing marks the end. An empty line before it still answers ["", false].
  if (!read_any) return Json::array({nullptr, true});
  // "a\r\nb" gives "a", then "b" although it has no final newline, then [null, true].
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (!valid_utf8(line)) return Failure{"stream did not contain valid UTF-8"};
  return Json::array({line, false});
}

}  // namespace ondrask::host
