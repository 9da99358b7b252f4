/*
 * Checks read_page_request, which parses a page's message envelope made of cmd and optional args.
 * The nested helper wraps an inner value in depth copies of an opening text and the matching
 * closing text.
 */
#include <gtest/gtest.h>

#include <string>

#include "host/page_request.h"

namespace ondrask::host {
namespace {

std::string nested(const std::string& open, const std::string& close, int depth, const std::string& inner = "1") {
  std::string text;
  for (int i = 0; i < depth; ++i) text += open;
  text += inner;
  for (int i = 0; i < depth; ++i) text += close;
  return text;
}

std::string store_set(const std::string& value) {
  return R"({"cmd":"plugin:store|set","args":{"rid":1,"key":"k","value":)" + value + "}}";
}

TEST(PageRequest, NestingPastTheLimitIsRefusedBeforeAnyValueIsBuilt) {
  // The envelope and the argument object take two levels of the limit.
  const int fits = json::kMaxNestingDepth - 2;
  struct Case {
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {store_set(nested("[", "]", fits)), true},
      {store_set(nested("{\"a\":", "}", fits)), true},
      {store_set(nested("[", "]", fits + 1)), false},
      {store_set(nested("{\"a\":", "}", fits + 1)), false},
      {store_set(nested("[", "]", 100'000)), false},
      {R"({"cmd":"event|emit","args":{"event":"e","payload":)" + nested("[{\"x\":", "}]", 500'000) + "}}", false},
  };
  for (const auto& c : cases) {
    auto request = read_page_request(c.text);
    EXPECT_EQ(request.ok(), c.accepted) << c.text.substr(0, 80);
    if (!request) {
      EXPECT_NE(request.error().find("nested deeper than"), std::string::npos) << request.error();
    }
  }
}

TEST(PageRequest, TheEnvelopeNamesACommandOnce) {
  auto read = read_page_request(R"({"cmd":"plugin:store|get","args":{"rid":1,"key":"k"}})");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->command, "plugin:store|get");
  EXPECT_EQ(read->args, (json::Json{{"rid", 1}, {"key", "k"}}));
  // args may be absent, which leaves it null.
  EXPECT_TRUE(read_page_request(R"({"cmd":"get_running_browser_list"})")->args.is_null());
  // Refused in order: a non-string cmd, an envelope that is not an object, a missing cmd, a
  // repeated cmd key and truncated text.
  for (const char* refused : {R"({"cmd":1})", R"([])", R"({"args":{}})", R"({"cmd":"a","cmd":"b"})", "{"})
    EXPECT_FALSE(read_page_request(refused)) << refused;
}

}  // namespace
}  // namespace ondrask::host
