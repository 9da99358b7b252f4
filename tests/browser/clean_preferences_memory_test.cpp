// The clean-up of a large preferences file gives its memory back to the system on every way out.
// What it gives back is seen at the moment it asks the allocator to return pages (malloc_trim,
// caught here on its way to the C library): by then the file's buffers must be freed, or the
// pages they hold stay with the process, one file's worth per start and per allocator arena.

#include <dlfcn.h>
#include <malloc.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();  // the sanitizer's own allocator
#endif

#include "browser/user_data_dir.h"
#include "test_app.h"

namespace {

// Bytes the program holds from its allocator now.
std::size_t live_bytes() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  auto info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

// What was held at each return of memory to the system.
std::vector<std::size_t>& live_at_trims() {
  static std::vector<std::size_t> trims;
  return trims;
}

}  // namespace

extern "C" int malloc_trim(std::size_t pad) {
  live_at_trims().reserve(64);
  live_at_trims().push_back(live_bytes());
  static auto* library = reinterpret_cast<int (*)(std::size_t)>(::dlsym(RTLD_NEXT, "malloc_trim"));
  return library ? library(pad) : 0;
}

namespace ondrask::browser {
namespace {

// About `size` bytes of preferences as a browser writes them.
std::string preferences_of(std::size_t size) {
  std::string text = R"({"exit_type":"Crashed","profile":{"exit_type":"Crashed","name":"P","sites":{)";
  for (int i = 0; text.size() < size; ++i)
    text += (i ? ",\"" : "\"") + std::to_string(100000 + i) + R"(":{"last":"13350000123","score":4.5,"on":true})";
  return text + "}}}";
}

TEST(CleanPreferences, GivesTheFilesMemoryBackOnEveryWayOut) {
  constexpr std::size_t kSize = 1024 * 1024;
  const std::string valid = preferences_of(kSize);
  struct Case {
    const char* name;
    std::string text;
  };
  const std::vector<Case> cases{
      {"rewritten", valid},
      {"cut off before its end", valid.substr(0, valid.size() - 100)},
      {"not JSON at all", "#" + valid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir profile;
    std::filesystem::create_directories(profile.path() / "Default");
    std::ofstream(profile.path() / "Default" / "Preferences", std::ios::binary) << c.text;
    live_at_trims().clear();
    auto before = live_bytes();
    clean_preferences(profile.path());
    ASSERT_FALSE(live_at_trims().empty()) << "no memory given back";
    // The file's text and its rewrite (each about kSize) are gone by the last return.
    EXPECT_LT(live_at_trims().back(), before + kSize / 4)
        << "held at the return: +" << (live_at_trims().back() - before) / 1024 << " KiB";
  }
}

}  // namespace
}  // namespace ondrask::browser
