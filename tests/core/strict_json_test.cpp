/*
 * Tests the strict JSON reader and writer, which map structs through a static json_fields tuple:
 * objects are read by key and arrays by field position. A duplicate key, a missing field, a wrong
 * type or an out-of-range number is refused with a ReadError that names the field. The tests also
 * cover take, which empties the parsed value as it reads, and parse_strict's list readers, which
 * hand chosen lists to the caller while parsing.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "core/strict_json.h"

namespace ondrask::json {
namespace {

// Two fields are required and two optional, so each check runs on both kinds. The order of
// json_fields is the order of the array form and of written output.
struct Endpoint {
  std::string host;
  std::uint16_t port = 0;
  std::optional<std::string> user;
  std::optional<std::uint16_t> backup_port;
  static constexpr std::string_view json_name = "Endpoint";
  static constexpr auto json_fields =
      std::make_tuple(field("host", &Endpoint::host), field("port", &Endpoint::port), field("user", &Endpoint::user),
                      field("backup_port", &Endpoint::backup_port));
};

// Returns the ReadError text, or an empty string when the text is accepted, so a nonempty result
// means a refusal.
std::string refusal(std::string_view text) {
  try {
    read_text<Endpoint>(text);
  } catch (const ReadError& e) {
    return e.what();
  }
  return "";
}

TEST(StrictJson, ReadsObjectsInAnyOrderIgnoringUnknownKeys) {
  auto e = read_text<Endpoint>(R"({"extra":[1],"port":65535,"host":"h","user":null})");
  EXPECT_EQ(e.host, "h");
  EXPECT_EQ(e.port, 65535);
  EXPECT_FALSE(e.user);
  EXPECT_FALSE(e.backup_port);
}

TEST(StrictJson, ReadsTheArrayFormInFieldOrder) {
  auto e = read_text<Endpoint>(R"(["h",0,"u",8080])");
  EXPECT_EQ(e.user, "u");
  EXPECT_EQ(e.backup_port, 8080);
  // The array form needs one element per field, optional fields included, so three or five
  // elements are refused.
  EXPECT_NE(refusal(R"(["h",0,"u"])"), "");
  EXPECT_NE(refusal(R"(["h",0,"u",1,2])"), "");
}

TEST(StrictJson, RefusesWithAMessageNamingTheField) {
  struct Case {
    const char* text;
    const char* names;
  };
  // Numbers must be integers as written: 80.5, 8e1 and 80.0 are refused even when the value is
  // whole, and so are 65536, -1 and a quoted number for a uint16_t.
  for (auto [text, names] : std::initializer_list<Case>{
           {R"({"host":"a","host":"b","port":1})", "`host`"},
           {R"({"port":1})", "`host`"},
           {R"({"host":5,"port":1})", "`host`"},
           {R"({"host":"h","port":65536})", "`port`"},
           {R"({"host":"h","port":-1})", "`port`"},
           {R"({"host":"h","port":80.5})", "`port`"},
           {R"({"host":"h","port":8e1})", "`port`"},
           {R"({"host":"h","port":"80"})", "`port`"},
           {R"({"host":"h","port":1,"user":7})", "`user`"},
           {R"({"host":"h","port":1,"backup_port":80.0})", "`backup_port`"},
       }) {
    auto message = refusal(text);
    EXPECT_NE(message.find(names), std::string::npos) << text << " -> " << message;
  }
}

TEST(StrictJson, DuplicateKeysAreRefusedAtAnyDepthButNotAcrossObjects) {
  EXPECT_THROW(parse_strict(R"({"a":{"b":1,"b":2}})"), ReadError);
  // Keys must be unique within one object only, so the same key in two sibling objects is allowed.
  EXPECT_NO_THROW(parse_strict(R"([{"b":1},{"b":2}])"));
  EXPECT_THROW(parse_strict("{"), ReadError);
}

// A value read once and dropped gives its strings away and frees its list as it goes; what is read
// and what is refused are the same as when the value stays.
TEST(StrictJson, TakingAValueReadsWhatReadingItDoes) {
  const std::string long_host(100, 'h');
  const std::string text = R"([{"host":")" + long_host + R"(","port":1,"user":"u"},[")" + long_host + R"(",2,null,3]])";
  Json value = parse_strict(text);
  auto kept = read<std::vector<Endpoint>>(value);
  // take moves each element out and leaves null in its place, which is why value ends up as an
  // array of two nulls.
  auto taken = take<std::vector<Endpoint>>(std::move(value));
  ASSERT_EQ(taken.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(taken[i].host, kept[i].host);
    EXPECT_EQ(taken[i].port, kept[i].port);
    EXPECT_EQ(taken[i].user, kept[i].user);
    EXPECT_EQ(taken[i].backup_port, kept[i].backup_port);
  }
  EXPECT_EQ(taken[1].host, long_host);
  EXPECT_EQ(value, Json::array({nullptr, nullptr}));

  // The bad inputs are an out-of-range port, a number in the optional string's position, and an
  // object where a list is needed. take must refuse each one with read's exact message.
  for (const char* bad : {R"([{"host":"h","port":70000}])", R"([["h",1,2,3]])", R"({"host":"h"})"}) {
    std::string read_refusal, take_refusal;
    try {
      read<std::vector<Endpoint>>(parse_strict(bad));
    } catch (const ReadError& e) {
      read_refusal = e.what();
    }
    try {
      take<std::vector<Endpoint>>(parse_strict(bad));
    } catch (const ReadError& e) {
      take_refusal = e.what();
    }
    EXPECT_FALSE(read_refusal.empty()) << bad;
    EXPECT_EQ(take_refusal, read_refusal) << bad;
  }
}

TEST(StrictJson, WritesEveryFieldInDeclaredOrder) {
  Endpoint e{"主机/\"x\"", 80, std::nullopt, 1};
  // Empty optionals are written as null. The slash is left as it is and only the quote is escaped.
  EXPECT_EQ(dump_compact(write(e)), R"({"host":"主机/\"x\"","port":80,"user":null,"backup_port":1})");
}

struct Collected : ListReader {
  std::vector<Json> elements;
  void take(Json element) override { elements.push_back(std::move(element)); }
};

// A list taken as it is read leaves the value as it would be with that list empty, and hands its
// elements over whole and in order, however deep each is; other lists, before, inside or after it,
// are read as usual. The reader sees what was read before the list.
TEST(StrictJson, AListTakenAsItIsReadGetsItsElementsWholeAndInOrder) {
  const std::string text =
      R"({"cmd":"c","args":{"before":[1],"list":[[1,[2]],{"a":[3]},"s",null,[]],"after":{"x":[4]}}})";
  Collected taken;
  Json seen;
  std::vector<std::string> asked;
  // Called with the object keys that lead to each list met outside a taken list. Returning nullptr
  // lets that list be read into the value as usual.
  ListReaders readers = [&](const Json& so_far, std::span<const std::string> keys) -> ListReader* {
    std::string path;
    for (const auto& key : keys) path += "/" + key;
    asked.push_back(path);
    if (path != "/args/list") return nullptr;
    seen = so_far;
    return &taken;
  };
  std::istringstream stream(text);
  Json value = parse_strict(stream, readers);
  Json expected = Json::parse(text);
  expected["args"]["list"] = Json::array();
  EXPECT_EQ(value, expected);
  EXPECT_EQ(Json(taken.elements), Json::parse(text)["args"]["list"]);
  // When the list is reached, the value holds everything before it plus an empty list in its
  // place, and nothing after it.
  EXPECT_EQ(seen, Json::parse(R"({"cmd":"c","args":{"before":[1],"list":[]}})"));
  // Lists inside the taken list's elements are never offered.
  EXPECT_EQ(asked, (std::vector<std::string>{"/args/before", "/args/list", "/args/after/x"}));

  // Refusals stay as they are, whether or not elements were taken before them.
  for (const std::string bad : {R"({"args":{"list":[1,2,}})", R"({"args":{"list":[{"a":1,"a":2}]}})"}) {
    std::istringstream bad_stream(bad);
    EXPECT_THROW(parse_strict(bad_stream, readers), ReadError) << bad;
  }
}

}  // namespace
}  // namespace ondrask::json
