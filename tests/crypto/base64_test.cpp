/*
 * Checks that base64_encode and base64_decode round-trip empty, padded and binary input, and that
 * decoding accepts only the canonical form.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/base64.h"

namespace ondrask::crypto {
namespace {

TEST(Base64, RoundTripsAndReadsOnlyTheCanonicalForm) {
  for (const std::string& text : std::vector<std::string>{"", "f", "fo", "foo", "foob", "fooba", "foobar", std::string("\0\xff\x10", 3)}) {
    auto encoded = base64_encode(text);
    auto decoded = base64_decode(encoded);
    ASSERT_TRUE(decoded.ok()) << encoded;
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), text) << encoded;
  }
  EXPECT_EQ(base64_encode(std::string_view("fo")), "Zm8=");
  // Refused forms include missing padding, whitespace, a misplaced or excess '=', the URL-safe
  // alphabet, and padding in the middle of the text.
  for (const char* bad : {"Zm8", "Zm9v\n", " Zm9v", "Zm=v", "Z===", "Zm9v-_==", "Zm8=Zm8=", "Zg=A",
                          // unused bits of the last group must be zero
                          "Zm9=", "Zh==", "Zm9vYh=="})
    EXPECT_FALSE(base64_decode(bad).ok()) << bad;
}

}  // namespace
}  // namespace ondrask::crypto
