#pragma once
// Read access to the entries of a zip package, streaming and bounded: an entry that declares a
// size past a limit is refused before it is inflated, and one that grows past it while it is
// inflated in chunks is refused then, whatever size it declares.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace ondrask::excel {

class ZipArchive {
 public:
  static Result<ZipArchive> open_file(const std::filesystem::path& path);
  // The bytes must outlive the archive.
  static Result<ZipArchive> open_memory(std::span<const std::uint8_t> bytes);

  ZipArchive(ZipArchive&&) noexcept;
  ZipArchive& operator=(ZipArchive&&) noexcept;
  ~ZipArchive();

  // The size of the package itself, in bytes.
  std::uint64_t byte_size() const;

  // Entry names are compared without regard to case, as the package format asks.
  bool contains(std::string_view name);

  // Hands the inflated bytes of an entry to `sink` chunk by chunk. Fails when the entry is
  // missing, damaged, declares or inflates to more than max_bytes, or when the sink fails.
  using Sink = std::function<Result<void>(std::string_view chunk)>;
  Result<void> read(std::string_view name, std::size_t max_bytes, const Sink& sink);

 private:
  struct State;
  explicit ZipArchive(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace ondrask::excel
