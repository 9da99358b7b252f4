#pragma once
// An environment variable set (or removed) while the object lives and put back as it was
// afterwards, so that a test's setting cannot leak into the rest of the test program, even when
// an assertion returns early.

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace ondrask::testing {

class ScopedEnv {
 public:
  // std::nullopt removes the variable.
  ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* before = ::getenv(name_.c_str())) saved_ = before;
    set(value);
  }
  ~ScopedEnv() { restore(); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  // Changes it again while the object lives (std::nullopt removes it).
  void set(const std::optional<std::string>& value) {
    if (value)
      ::setenv(name_.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  // Puts back the value from before now, for a test that needs it back before it ends.
  void restore() { set(saved_); }

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// `folder` followed by the current PATH: the value that makes the programs in `folder` win.
inline std::string path_with_first(const std::filesystem::path& folder) {
  const char* path = ::getenv("PATH");
  return folder.string() + ":" + (path ? path : "");
}

}  // namespace ondrask::testing
