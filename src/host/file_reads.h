#pragma once
// The bodies of the file-access commands the page is granted besides `exists`: make a folder,
// list one, read a file as bytes or as text, and read a text file line by line. The caller has
// checked the path against the scope already. Error texts carry the system's description.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace ondrask::host {

// The largest file read whole: the reply travels as one JSON value.
inline constexpr std::uintmax_t kMaxFileRead = 64 * 1024 * 1024;

Result<nlohmann::json> make_directory(const std::filesystem::path& path, bool recursive);
// [{"name", "isDirectory", "isFile", "isSymlink"}], ordered by name.
Result<nlohmann::json> read_directory(const std::filesystem::path& path);
// The bytes as an array of numbers.
Result<nlohmann::json> read_file_bytes(const std::filesystem::path& path);
// The contents as a string; refused when they are not UTF-8.
Result<nlohmann::json> read_text(const std::filesystem::path& path);

// An open text file read one line at a time ("\n" or "\r\n" ends a line).
class LineReader {
 public:
  static Result<std::shared_ptr<LineReader>> open(const std::filesystem::path& path);
  // [line, false] for the next line, [null, true] once the file is exhausted.
  Result<nlohmann::json> next();

 private:
  explicit LineReader(std::ifstream in) : in_(std::move(in)) {}
  std::ifstream in_;
};

}  // namespace ondrask::host
