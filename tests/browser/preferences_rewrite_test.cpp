// The streaming rewrite of a preferences text gives exactly what parsing, editing and writing back
// the document gives, and refuses exactly what the bounded parser refuses.

#include <gtest/gtest.h>

#include <random>

#include "browser/preferences_rewrite.h"
#include "core/strict_json.h"

namespace ondrask::browser {
namespace {

using Json = nlohmann::json;

std::optional<std::string> through_a_document(std::string_view text) {
  Json value;
  try {
    value = json::parse_bounded(text);
  } catch (const json::ReadError&) {
    return std::nullopt;
  }
  if (value.is_object()) {
    value.erase("exit_type");
    value.erase("sessions");
    value.erase("alternate_error_pages");
    if (auto profile = value.find("profile"); profile != value.end() && profile->is_object()) profile->erase("exit_type");
  }
  return json::dump_compact(value);
}

TEST(RewritePreferences, IsWhatWritingBackTheEditedDocumentGives) {
  const std::vector<std::string> texts{
      R"({"exit_type":"Crashed","profile":{"exit_type":"Crashed","name":"P"},"b":1,"a":2,"sessions":{},"alternate_error_pages":[]})",
      // Keys whose escaped form sorts otherwise than the key itself, escapes of every kind.
      R"({"\"":1,"#":2,"!":3,"\\":4,"\u0001":5,"\n":6,"\t\b\f\r":7,"é":8,"\u00e9":9,"\/":10,"\ud83d\ude00":11,"~":12})",
      R"(["a\"b\\c\u0000\u001f\u007f", "\u00e9\ud83d\ude00", "/\/"])",
      R"([0,-0,1.0,-0.0,1e5,1E-7,-1.5e300,0.1,18446744073709551615,18446744073709551616,-9223372036854775808,123456789012345678901234567890])",
      // A key given twice: the later stands, wherever it sorts.
      R"({"a":1,"a":{"x":1},"b":[],"a":"last","c":{"k":1,"k":2}})",
      R"({"profile":{"exit_type":1,"k":2},"profile":{"exit_type":3,"j":4}})",
      R"({"profile":{"exit_type":1},"profile":5})",
      R"({"x":{"profile":{"exit_type":1},"exit_type":2},"profile":[{"exit_type":1}]})",
      R"([{"exit_type":1,"sessions":2}])",
      "\"text\"", "5", "null", "true", "false",
      " \n\t{ \"a\" : [ 1 , { } , [ ] ] , \"b\" : { \"c\" : null } } \r\n",
      std::string(128, '[') + std::string(128, ']'),
      std::string(129, '[') + std::string(129, ']'),
      std::string(127, '[') + "{\"a\":1}" + std::string(127, ']'),
      std::string(128, '[') + "{\"a\":1}" + std::string(128, ']'),
      "{", "[1,]", R"({"a":1}x)", "\"\xff\"", "\"\xc3\"", "1e400", "", "tru", R"("\ud800")", R"({"a" 1})", "[1 2]",
      "{\"a\":\"\n\"}", R"({"a":1,})", "01", "[.5]", "-",
  };
  for (const auto& text : texts) EXPECT_EQ(rewrite_preferences(text), through_a_document(text)) << text;
}

// Random documents of every kind of value, keys from a small alphabet so that they repeat and
// include the removed names.
class RandomDocument {
 public:
  explicit RandomDocument(unsigned seed) : random_(seed) {}
  std::string value(int depth) {
    // The root is an object, as a profile's is.
    switch (depth == 0 ? 6 : pick(depth > 4 ? 5 : 7)) {
      case 0: return "null";
      case 1: return pick(2) ? "true" : "false";
      case 2: return std::to_string(static_cast<long long>(random_()) - (1LL << 31));
      case 3: return std::to_string(pick(1000)) + "." + std::to_string(pick(1000)) + (pick(2) ? "e" + std::to_string(pick(40)) : "");
      case 4: return text();
      case 5: {
        std::string out = "[";
        for (int i = pick(4); i > 0; --i) out += value(depth + 1) + (i > 1 ? "," : "");
        return out + "]";
      }
      default: {
        std::string out = "{";
        for (int i = pick(6); i > 0; --i) out += text() + ":" + value(depth + 1) + (i > 1 ? " , " : "");
        return out + "}";
      }
    }
  }

 private:
  int pick(int n) { return static_cast<int>(random_() % static_cast<unsigned>(n)); }
  std::string text() {
    static const char* const kPieces[] = {"a", "b", "\\\"", "\\\\", "\\n", "\\u0001", "é", "\\u00e9", "exit_type",
                                          "sessions", "profile", "alternate_error_pages", "Z", " "};
    std::string out = "\"";
    for (int i = pick(3); i >= 0; --i) out += kPieces[pick(std::size(kPieces))];
    return out + "\"";
  }
  std::mt19937 random_;
};

TEST(RewritePreferences, AgreesWithTheDocumentOnRandomTexts) {
  for (unsigned seed = 0; seed < 500; ++seed) {
    auto text = RandomDocument(seed).value(0);
    auto rewritten = rewrite_preferences(text);
    ASSERT_EQ(rewritten, through_a_document(text)) << text;
    ASSERT_TRUE(rewritten) << text;  // every generated text is JSON
  }
}

}  // namespace
}  // namespace ondrask::browser
