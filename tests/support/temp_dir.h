#pragma once
// A fresh folder under the system's temporary folder, removed with everything in it when the
// object goes: a test leaves nothing behind, even when an assertion returns early.

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

namespace ondrask::testing {

class TempDir {
 public:
  TempDir() {
    // mkdtemp picks a name that no other test process (ctest runs them in parallel) holds.
    std::string pattern = (std::filesystem::temp_directory_path() / "ondrask-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
    path_ = pattern;
  }
  ~TempDir() {
    // A destructor must not throw; a folder left over is harmless.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace ondrask::testing
