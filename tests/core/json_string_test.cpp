#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/json_string.h"

namespace ondrask::json {
namespace {

TEST(JsonString, WritesWhatTheLibraryWritesAndReadsBack) {
  std::string every_control;
  for (char c = 0; c < 0x20; ++c) every_control += c;
  const std::string cases[] = {"", "plain", "quote \" and \\ backslash", "line\nfeed\ttab\r\b\f",
                               every_control + "\x7f", "多字节 ✓ 😀", std::string("nul\0inside", 10)};
  for (const auto& text : cases) {
    std::string out = "[";
    append_string(out, text);
    out += "]";
    EXPECT_EQ(out, nlohmann::json::array({text}).dump()) << text;
    EXPECT_EQ(nlohmann::json::parse(out)[0], text);
  }
}

}  // namespace
}  // namespace ondrask::json
