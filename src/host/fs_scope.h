#pragma once
// The file-access scope: empty at start; grows by every file or folder the user picks in a dialog.
// Paths are compared after resolving ".", ".." and symbolic links, so a granted folder cannot be
// used to reach outside it. Thread-safe.

#include <filesystem>
#include <mutex>
#include <set>

namespace ondrask::host {

class FsScope {
 public:
  void allow_file(const std::filesystem::path& path);
  // A folder grants itself and its entries; `recursive` grants everything below it too.
  void allow_directory(const std::filesystem::path& path, bool recursive);
  bool is_allowed(const std::filesystem::path& path) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::filesystem::path> files_;
  std::set<std::filesystem::path> folders_;
  std::set<std::filesystem::path> trees_;
};

}  // namespace ondrask::host
