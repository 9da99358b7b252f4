// The two record types and the rules that map worksheet cells and JSON onto them.
#include <gtest/gtest.h>

#include <limits>

#include "core/strict_json.h"
#include "excel/cell.h"
#include "excel/excel_command_data.h"
#include "excel/excel_data.h"
#include "excel/row_reader.h"

namespace ondrask::excel {
namespace {

// All eleven fields set, in positional order; the JSON tests below expect the same values in the
// same order.
ExcelCommandData full_record() {
  return {"id-1", "名称 1", "chrome", "socks5", "127.0.0.1", "1080", "user", "secret", "a,b", "https://a.test/",
          "9222"};
}

TEST(ExcelCommandDataJson, ReadsObjectsAndArraysIgnoringUnknownKeys) {
  // Keys the record does not have, such as created_at or isRunning, are skipped even when their
  // values are not strings.
  auto from_object = json::read_text<ExcelCommandData>(
      R"({"id":"id-1","name":"名称 1","engine":"chrome","protocol":"socks5","host":"127.0.0.1","port":"1080",
          "username":"user","password":"secret","tag":"a,b","default_url":"https://a.test/",
          "browser_debug_port":"9222","created_at":"2024-01-01","isRunning":true,"debugPort":9222})");
  EXPECT_EQ(from_object, full_record());

  // The array form maps its eleven elements onto the fields by position.
  auto from_array = json::read_text<ExcelCommandData>(
      R"(["id-1","名称 1","chrome","socks5","127.0.0.1","1080","user","secret","a,b","https://a.test/","9222"])");
  EXPECT_EQ(from_array, full_record());

  // A null leaves an optional field absent, while an empty string is kept as a value; this matters
  // because port and host compare differently below.
  auto sparse = json::read_text<ExcelCommandData>(R"({"name":"","port":null,"host":""})");
  EXPECT_EQ(sparse, (ExcelCommandData{.name = "", .host = ""}));
  // camelCase keys are not the record's names: ignored.
  auto camel = json::read_text<ExcelCommandData>(R"({"name":"n","defaultUrl":"x","browserDebugPort":"1"})");
  EXPECT_FALSE(camel.default_url || camel.browser_debug_port);
}

TEST(ExcelCommandDataJson, RefusesWrongShapesAndTypes) {
  // Refused here: a number where text is expected, a missing or null or non-string name, and
  // containers or booleans as field values. Arrays are refused when they hold ten or twelve
  // elements, a number, or a null name. A bare string, number, null or boolean at the top level is
  // refused too.
  const char* refused[] = {
      R"({"name":"n","port":8080})",
      R"({"port":"8080"})",
      R"({"name":null})",
      R"({"name":42})",
      R"({"name":"n","tag":["a"]})",
      R"({"name":"n","engine":{}})",
      R"({"name":"n","host":true})",
      R"([null,"n",null,null,null,8080,null,null,null,null,null])",
      R"([null,"n",null,null,null,null,null,null,null,null])",
      R"([null,"n",null,null,null,null,null,null,null,null,null,null])",
      R"([null,null,null,null,null,null,null,null,null,null,null])",
      R"("n")",
      "42",
      "null",
      "true",
  };
  // Each text must throw ReadError, not hand back a partly filled record.
  for (const char* text : refused)
    EXPECT_THROW(json::read_text<ExcelCommandData>(text), json::ReadError) << text;
}

TEST(ExcelCommandDataJson, WritesAllElevenKeysInOrderWithNulls) {
  // The output has all eleven keys in field order: absent fields are written as null, and empty
  // strings stay "".
  ExcelCommandData record{.name = "n", .host = "", .port = "8080"};
  EXPECT_EQ(json::dump_compact(json::write(record)),
            R"({"id":null,"name":"n","engine":null,"protocol":null,"host":"","port":"8080","username":null,)"
            R"("password":null,"tag":null,"default_url":null,"browser_debug_port":null})");
  auto full = full_record();
  // Writing and then reading the full record gives it back unchanged.
  EXPECT_EQ(json::read<ExcelCommandData>(json::write(full)), full);
}

TEST(ExcelRecords, ConvertRowsKeepsEveryFieldOrderAndCount) {
  // Spaces around a name and an empty port are kept as they are; conversion trims and drops
  // nothing.
  std::vector<ExcelCommandData> records = {full_record(), {.name = " x ", .port = ""}, {.name = ""}};
  auto rows = convert_rows(records);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(*rows[0].password, "secret");
  EXPECT_EQ(rows[1].name, " x ");
  // Converting back gives records equal to the originals, so no field is lost or moved in either
  // direction.
  EXPECT_EQ(convert_rows(std::move(rows)), records);
}

TEST(ExcelRecords, DebugRenderingLeavesOutThePassword) {
  // The id holds a quote, a backslash and a line feed, so the rendering's escaping can be checked.
  ExcelData row{.id = "a\"b\\c\nd", .name = "名称", .password = "top-secret", .tag = ""};
  auto text = debug_string(std::vector<ExcelData>{row, {.name = "two"}});
  // Neither the password value nor the field's key may appear anywhere in the rendering.
  EXPECT_EQ(text.find("top-secret"), std::string::npos);
  EXPECT_EQ(text.find("password"), std::string::npos);
  // rfind with position 0 checks that the text starts with this prefix; the quote, backslash and
  // line feed in the id show up escaped.
  EXPECT_EQ(text.rfind(R"([ExcelData { id: Some("a\"b\\c\nd"), name: "名称", engine: None, protocol: None, )", 0), 0u)
      << text;
  // An empty tag is rendered as Some(""), not None; records are joined with ", ".
  EXPECT_NE(text.find(R"(tag: Some(""), default_url: None, browser_debug_port: None }, ExcelData { id: None, name: "two")"),
            std::string::npos);
  // An empty list is rendered as [].
  EXPECT_EQ(debug_string(std::vector<ExcelData>{}), "[]");
}

// Numbers are written in plain decimal with the fewest digits that read back to the same double,
// and never with an exponent.
TEST(CellText, NumbersInShortestPlainDecimalForm) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {8080, "8080"},
      {8080.5, "8080.5"},
      {0.1, "0.1"},
      {1e21, "1000000000000000000000"},
      {1e23, "100000000000000000000000"},
      {-1.2345678901234568e20, "-123456789012345680000"},
      {1.5e-5, "0.000015"},
      {-3, "-3"},
      {45292.5, "45292.5"},
      {1.0 / 3, "0.3333333333333333"},
      {1e-7, "0.0000001"},
      {0, "0"},
      {9007199254740993.0, "9007199254740992"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_number(c.value), c.text) << c.text;

  // Parsing takes an exponent with leading zeros, spaces around the number and a leading plus. It
  // refuses empty text, trailing characters, inf, nan and 1e999, which overflows.
  EXPECT_EQ(parse_number("1E+021"), 1e21);
  EXPECT_EQ(parse_number(" 8080 "), 8080);
  EXPECT_EQ(parse_number("+2"), 2);
  for (const char* bad : {"", "abc", "1x", "inf", "nan", "1e999", "--1"}) EXPECT_FALSE(parse_number(bad)) << bad;

  // A cell's text: past a double's range it stays as written.
  EXPECT_EQ(number_text(" 1.5E+1 "), "15");
  // When the value overflows or underflows a double, the text is kept as written, with the
  // surrounding spaces trimmed.
  EXPECT_EQ(number_text(" +1.797693134862316E+308 "), "+1.797693134862316E+308");
  EXPECT_EQ(number_text("-1e-400"), "-1e-400");
  // Text that is not a number at all still gives nothing, out of range or not.
  for (const char* bad : {"", "abc", "1e999x", "inf", "-nan"}) EXPECT_FALSE(number_text(bad)) << bad;
}

TEST(CellText, StoredEscapesAreDecodedAndTypedOnesProtected) {
  // An escape is _x plus four hex digits plus _, with the digits in either case. _x005F_ decodes
  // to an underscore, which protects the text after it. Two escapes forming a surrogate pair join
  // into one character, and a lone surrogate stays as written. An uppercase X, three digits, a
  // non-hex digit or a missing underscore make no escape.
  const std::pair<const char*, const char*> decoded[] = {
      {"a_x000D_b", "a\rb"},
      {"_x0001__x0009_", "\x01\t"},
      {"_x005F_x0041_", "_x0041_"},
      {"_x00e9_", "\u00e9"},
      {"_xD83D__xDE00_", "\U0001F600"},
      {"_xD83D_", "_xD83D_"},
      {"_X0041_ _x004_ _x00G1_ x0041_ _x0041", "_X0041_ _x004_ _x00G1_ x0041_ _x0041"},
      {"plain", "plain"},
  };
  for (const auto& [stored, text] : decoded) EXPECT_EQ(decode_escapes(stored), text) << stored;
  // Text that only looks like escapes has to survive encoding followed by decoding.
  for (const char* text : {"_x0041_", "__x0041__x0042_", "_x000D_ and _X0041_", "no escape", "_x"}) {
    EXPECT_EQ(decode_escapes(encode_escapes(text)), text) << text;
  }
  // Encoding protects escape-shaped text by writing its leading underscore as _x005F_. It escapes
  // NUL, CR, other control characters and U+FFFE/U+FFFF in uppercase hex. Line feed, tab, DEL,
  // U+D7FF, U+E000, U+FFFD and U+10FFFF stay literal.
  const std::pair<std::string, const char*> encoded[] = {
      {"a_x0041_", "a_x005F_x0041_"},
      {std::string("a\0b", 3), "a_x0000_b"},
      {"\r\n\t\x01\x1f", "_x000D_\n\t_x0001__x001F_"},
      {"\uFFFE\uFFFF\uFFFD\U0010FFFF", "_xFFFE__xFFFF_\uFFFD\U0010FFFF"},
      {"\x7f\uD7FF\uE000", "\x7f\uD7FF\uE000"},
  };
  for (const auto& [text, stored] : encoded) {
    EXPECT_EQ(encode_escapes(text), stored);
    EXPECT_EQ(decode_escapes(encode_escapes(text)), text);
  }
}

TEST(CellText, References) {
  // References give a 0-based column and row; letters may be lower case ("aa3" is column 26).
  // XFD1048576 is the last cell.
  EXPECT_EQ(parse_reference("A1")->column, 0u);
  EXPECT_EQ(parse_reference("K12")->row, 11u);
  EXPECT_EQ(parse_reference("XFD1048576")->column, 16383u);
  EXPECT_EQ(parse_reference("aa3")->column, 26u);
  // Refused: a missing part, row 0, column XFE (past XFD), row 1048577, letters after the digits,
  // five letters and a row past any integer.
  for (const char* bad : {"", "A", "1", "A0", "XFE1", "A1048577", "A1B", "AAAAA1", "A99999999999"})
    EXPECT_FALSE(parse_reference(bad)) << bad;
  // column_name is the inverse of the column part of a reference: 0 is A, 26 is AA and 16383 is
  // XFD.
  EXPECT_EQ(column_name(0), "A");
  EXPECT_EQ(column_name(26), "AA");
  EXPECT_EQ(column_name(16383), "XFD");
}

// One data row read under a header row: cells are given by column (0-based) and kind.
struct RowCase {
  const char* what;
  // Header texts in column order from column 0.
  std::vector<std::string> headers;
  std::vector<std::pair<std::uint32_t, Cell>> cells;
  std::optional<ExcelData> expected;  // nullopt: the row fails
};

// Builders for the cells of the row cases.
Cell text(std::string t) { return {Cell::Kind::text, std::move(t)}; }
// A number cell holds its text in format_number's form, as a reader would produce it.
Cell number(double v) { return {Cell::Kind::number, format_number(v)}; }
Cell error(std::string code) { return {Cell::Kind::error, std::move(code)}; }

TEST(DataRow, FollowsTheHeaderRules) {
  const std::vector<std::string> all(kHeaders.begin(), kHeaders.end());
  // These cases show that a row fails when it has no name cell, when it holds nothing recognised,
  // when any cell is an error (even under an unknown header), or when a repeated header is filled
  // twice. Headers must match byte for byte.
  const RowCase cases[] = {
      {"all fields as text", all,
       {{0, text("i")}, {1, text("n")}, {2, text("edge")}, {3, text("http")}, {4, text("h")}, {5, text("1")},
        {6, text("u")}, {7, text("p")}, {8, text("t")}, {9, text("d")}, {10, text("2")}},
       ExcelData{"i", "n", "edge", "http", "h", "1", "u", "p", "t", "d", "2"}},
      {"numbers and booleans become text", all,
       {{1, number(42)}, {5, number(8080)}, {8, {Cell::Kind::boolean, "true"}},
        {9, {Cell::Kind::date_text, "2024-01-01T00:00:00"}}},
       ExcelData{.name = "42", .port = "8080", .tag = "true", .default_url = "2024-01-01T00:00:00"}},
      {"the empty text is a value", all, {{1, text("")}, {4, text("")}}, ExcelData{.name = "", .host = ""}},
      {"no name", all, {{0, text("i")}, {2, text("chrome")}}, std::nullopt},
      {"nothing at all", all, {}, std::nullopt},
      {"only unrecognised headers", {"x", "名称 ", "name"}, {{0, text("a")}, {1, text("b")}, {2, text("c")}},
       std::nullopt},
      {"headers compared byte for byte", {"名称", " ID", "id", "Id", "ID "},
       {{0, text("n")}, {1, text("a")}, {2, text("b")}, {3, text("c")}, {4, text("d")}}, ExcelData{.name = "n"}},
      {"error under an unknown header", {"名称", "备注"}, {{0, text("n")}, {1, error("#N/A")}}, std::nullopt},
      {"error under a known header", {"名称", "ID"}, {{0, text("n")}, {1, error("#DIV/0!")}}, std::nullopt},
      {"same header twice, one filled", {"ID", "名称", "ID"}, {{1, text("n")}, {2, text("second")}},
       ExcelData{.id = "second", .name = "n"}},
      {"same header twice, both filled", {"ID", "名称", "ID"}, {{0, text("a")}, {1, text("n")}, {2, text("b")}},
       std::nullopt},
      {"column order does not matter", {"代理端口", "备注", "名称"}, {{0, number(8080.5)}, {1, text("x")}, {2, text("n")}},
       ExcelData{.name = "n", .port = "8080.5"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<SheetCell> header_cells, cells;
    // Header cells go in sheet row 1 and data cells in row 5, both shifted three columns right.
    // Matching is by column, so the offset does not matter.
    for (std::uint32_t i = 0; i < c.headers.size(); ++i) header_cells.push_back({1, i + 3, text(c.headers[i])});
    for (const auto& [column, cell] : c.cells) cells.push_back({5, column + 3, cell});
    auto header = HeaderRow::read(header_cells);
    ASSERT_TRUE(header);
    // A failing row shows up as an error result here, not as an exception.
    auto row = header->read_data_row(cells);
    if (c.expected) {
      ASSERT_TRUE(row) << row.error();
      EXPECT_EQ(*row, *c.expected);
    } else {
      EXPECT_FALSE(row);
    }
  }
}

TEST(HeaderRowTexts, EmptyCellsGiveEmptyTextsAndErrorsFail) {
  // Texts start at the first header cell's column (2); the gap at column 3 becomes "", and the
  // number 7 becomes "7".
  auto header = HeaderRow::read(std::vector<SheetCell>{{1, 2, text("名称")}, {1, 4, number(7)}});
  ASSERT_TRUE(header);
  EXPECT_EQ(header->texts(), (std::vector<std::string>{"名称", "", "7"}));
  // An error cell in the header row makes the whole header fail, and the message quotes the error
  // code.
  auto failed = HeaderRow::read(std::vector<SheetCell>{{1, 1, text("名称")}, {1, 2, error("#REF!")}});
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("#REF!"), std::string::npos);
}

}  // namespace
}  // namespace ondrask::excel
