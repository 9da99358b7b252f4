/*
 * Checks that append_string writes exactly what nlohmann::json's dump writes, in both the raw
 * UTF-8 form and the ensure_ascii form, and that the library parses the output back to the same
 * text.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/json_string.h"

namespace ondrask::json {
namespace {

TEST(JsonString, WritesWhatTheLibraryWritesAndReadsBack) {
  std::string every_control;
  for (char c = 0; c < 0x20; ++c) every_control += c;
  // Covers every code unit below 0x20, DEL, the code points U+FFFF, U+10000 and U+10FFFF, and an
  // embedded NUL, which is kept by building that string with an explicit length.
  const std::string cases[] = {"", "plain", "quote \" and \\ backslash", "line\nfeed\ttab\r\b\f",
                               every_control + "\x7f", "多字节 ✓ 😀", "é ß Ω",
                               "\xef\xbf\xbf \xf0\x90\x80\x80 \xf4\x8f\xbf\xbf", std::string("nul\0inside", 10)};
  for (const auto& text : cases) {
    // The brackets let the output be compared with the dump of a one-element array.
    std::string out = "[";
    append_string(out, text);
    out += "]";
    EXPECT_EQ(out, nlohmann::json::array({text}).dump()) << text;
    EXPECT_EQ(nlohmann::json::parse(out)[0], text);

    std::string ascii = "[";
    append_string(ascii, text, /*ensure_ascii=*/true);
    ascii += "]";
    EXPECT_EQ(ascii, nlohmann::json::array({text}).dump(-1, ' ', true)) << text;
    EXPECT_EQ(nlohmann::json::parse(ascii)[0], text);
  }
}

}  // namespace
}  // namespace ondrask::json
