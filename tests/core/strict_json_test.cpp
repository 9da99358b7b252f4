#include <gtest/gtest.h>

#include "core/strict_json.h"

namespace ondrask::json {
namespace {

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
  EXPECT_NE(refusal(R"(["h",0,"u"])"), "");
  EXPECT_NE(refusal(R"(["h",0,"u",1,2])"), "");
}

TEST(StrictJson, RefusesWithAMessageNamingTheField) {
  struct Case {
    const char* text;
    const char* names;
  };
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
  EXPECT_NO_THROW(parse_strict(R"([{"b":1},{"b":2}])"));
  EXPECT_THROW(parse_strict("{"), ReadError);
}

TEST(StrictJson, WritesEveryFieldInDeclaredOrder) {
  Endpoint e{"主机/\"x\"", 80, std::nullopt, 1};
  EXPECT_EQ(dump_compact(write(e)), R"({"host":"主机/\"x\"","port":80,"user":null,"backup_port":1})");
}

}  // namespace
}  // namespace ondrask::json
