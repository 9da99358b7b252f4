// Export and import of whole workbooks through the command bodies, and the reader's handling of
// hand-made and broken packages.
#include <gtest/gtest.h>

#include <spdlog/sinks/ostream_sink.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <sstream>
#include <thread>

#include "core/logging.h"
#include "excel/exporter.h"
#include "excel/importer.h"
#include "excel/workbook_records.h"
#include "../support/temp_dir.h"
#include "test_support.h"

namespace ondrask::excel {
namespace {

using ondrask::testing::TempDir;

// The import's log line is checked in one test; elsewhere it would only fill the output.
const auto* const kQuietLog = ::testing::AddGlobalTestEnvironment(new testing::QuietLog);

// The error text that import and export give back for a missing path or a folder, as PathErrors
// checks.
const std::string kPathError = "错误的保存路径";

// What an import gives back for an exported record: empty texts come back absent.
ExcelCommandData as_imported(ExcelCommandData record) {
  // Each field is reached through its member pointer; only optional fields are reset, and only
  // when they hold an empty string.
  for_each_field<ExcelCommandData>([&](std::size_t, const auto& field) {
    auto& value = record.*field.member;
    // The name is a plain std::string, not an optional, so an empty name is left as it is.
    if constexpr (!std::is_same_v<std::remove_cvref_t<decltype(value)>, std::string>)
      if (value && value->empty()) value.reset();
  });
  return record;
}

// The second record has empty optional fields and port "08080", which must stay text. The third
// holds values no check would accept, such as engine "not-a-browser", port "x" and 65536, along
// with CR, a control character, escape-shaped text and a NUL. The fourth name has exactly 32,767
// characters.
std::vector<ExcelCommandData> sample_records() {
  return {
      {"0b7c-uuid", "工作 1", "chrome", "socks5", "127.0.0.1", "1080", "用户", "p<a&s>s\"'", "a,b", "https://x.test/?a=1&b=2",
       "9222"},
      {std::nullopt, "  spaced name  ", "edge", "", "", "08080", std::nullopt, "", "", std::nullopt, ""},
      {"", "line\nbreak\ttab", "not-a-browser", "ftp", "h", "x", "u", "p\r\x01_x0041__x005F_", std::string("t\0nul", 5), "d", "65536"},
      {std::nullopt, std::string(32767, 'x')},
  };
}

TEST(ExportImport, RoundTripGivesTheSameRecordsAsText) {
  TempDir dir;
  auto records = sample_records();
  ASSERT_TRUE(export_excel(dir / "list.xlsx", records));
  auto imported = import_excel(dir / "list.xlsx");
  ASSERT_TRUE(imported) << imported.error();
  std::vector<ExcelCommandData> expected;
  // Empty optional strings come back absent, so each record is first turned into its imported
  // form.
  for (const auto& r : records) expected.push_back(as_imported(r));
  EXPECT_EQ(*imported, expected);
}

TEST(ExportImport, CharactersXmlCannotCarryComeBackUnchanged) {
  TempDir dir;
  auto records = testing::records_xml_cannot_carry();
  ASSERT_TRUE(export_excel(dir / "list.xlsx", records));
  auto imported = import_excel(dir / "list.xlsx");
  ASSERT_TRUE(imported) << imported.error();
  // These records have no empty optional fields, so they are compared as they are, without
  // as_imported.
  EXPECT_EQ(*imported, records);
}

TEST(ExportImport, TemplateAndManyRecords) {
  TempDir dir;
  // With no records the export writes only the template, and importing it gives an empty list
  // rather than an error.
  ASSERT_TRUE(export_excel(dir / "template.xlsx", {}));
  auto empty = import_excel(dir / "template.xlsx");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->empty());

  std::vector<ExcelCommandData> many;
  for (int i = 0; i < 1500; ++i)
    many.push_back({"id-" + std::to_string(i), "name " + std::to_string(i), "brave", "http", "10.0.0.1",
                    std::to_string(1000 + i)});
  ASSERT_TRUE(export_excel(dir / "many.xlsx", many));
  auto imported = import_excel(dir / "many.xlsx");
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(*imported, many);
  // The drop-down ranges stay fixed whatever the number of records.
  auto archive = ZipArchive::open_file(dir / "many.xlsx");
  ASSERT_TRUE(archive);
  std::string sheet;
  // The limit is 1 << 26 bytes (64 MiB); each inflated chunk is appended to sheet.
  ASSERT_TRUE(archive->read("xl/worksheets/sheet1.xml", 1 << 26, [&](std::string_view chunk) -> Result<void> {
    sheet.append(chunk);
    return {};
  }));
  // The drop-downs for engine (column C) and protocol (column D) cover rows 3 to 1001, however
  // many records there are.
  EXPECT_NE(sheet.find(R"(sqref="C3:C1001")"), std::string::npos);
  EXPECT_NE(sheet.find(R"(sqref="D3:D1001")"), std::string::npos);
  // Records start at row 3, so record 1500 sits in row 1502; F is the sixth field, the port.
  EXPECT_NE(sheet.find(R"(<c r="F1502")"), std::string::npos);
}

TEST(ExportImport, RowsWithoutNameAreLeftOut) {
  TempDir dir;
  std::vector<ExcelCommandData> records = {{"1", "first"}, {"2", ""}, {"3", "third"}};
  ASSERT_TRUE(export_excel(dir / "list.xlsx", records));
  auto imported = import_excel(dir / "list.xlsx");
  ASSERT_TRUE(imported);
  // The record with an empty name is written but left out on import; the other two keep their
  // order.
  EXPECT_EQ(*imported, (std::vector<ExcelCommandData>{{"1", "first"}, {"3", "third"}}));
}

TEST(ExportImport, PathErrors) {
  TempDir dir;
  std::filesystem::create_directory(dir / "folder.xlsx");
  // A missing file, a folder opened for import, and a folder as the export target all give the
  // path error.
  EXPECT_EQ(import_excel(dir / "missing.xlsx").error(), kPathError);
  EXPECT_EQ(import_excel(dir / "folder.xlsx").error(), kPathError);
  EXPECT_EQ(export_excel(dir / "folder.xlsx", sample_records()).error(), kPathError);

  // A missing parent folder fails at the save with the writer's text.
  auto no_parent = export_excel(dir / "no" / "such.xlsx", sample_records());
  ASSERT_FALSE(no_parent);
  EXPECT_FALSE(no_parent.error().empty());
  EXPECT_NE(no_parent.error(), kPathError);
  EXPECT_FALSE(std::filesystem::exists(dir / "no"));

  // An existing file is replaced; no extension is needed.
  testing::write_file(dir / "old", "not a workbook");
  // A file that is not a workbook is overwritten by the export.
  ASSERT_TRUE(export_excel(dir / "old", {{std::nullopt, "new"}}));
  auto imported = import_excel(dir / "old");
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(imported->size(), 1u);
}

TEST(ExportImport, TooLongValueFailsWithoutTouchingTheFile) {
  TempDir dir;
  testing::write_file(dir / "keep.xlsx", "earlier content");
  // The fifth field, host, has 32,768 characters, one more than a cell holds.
  auto result = export_excel(dir / "keep.xlsx", {{std::nullopt, "n", std::nullopt, std::nullopt, std::string(32768, 'y')}});
  ASSERT_FALSE(result);
  // The message gives the limit with a thousands separator.
  EXPECT_NE(result.error().find("32,767"), std::string::npos) << result.error();
  // The length check runs before the file is written, so the earlier content survives.
  EXPECT_EQ(testing::read_file(dir / "keep.xlsx"), "earlier content");
}

// The limit is on the characters a reader gets back: escapes that lengthen the stored text do not
// count, and one character more than the limit is still refused.
TEST(ExportImport, ValuesAtTheLimitRoundTripWhateverTheirEscapes) {
  TempDir dir;
  const std::vector<ExcelCommandData> at_limit = testing::records_at_the_limit();
  ASSERT_EQ(at_limit.size(), 4u);
  auto exported = export_excel(dir / "limit.xlsx", at_limit);
  ASSERT_TRUE(exported) << exported.error();
  auto imported = import_excel(dir / "limit.xlsx");
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_TRUE(*imported == at_limit);

  for (const auto& record : at_limit) {
    // One more 'a' makes each name 32,768 characters once read back. For "typed escape" that is
    // 32,760 a's plus the 7 characters of _x0041_ plus one, although the stored text is longer
    // still.
    auto one_more = record;
    one_more.name += 'a';
    auto refused = export_excel(dir / "over.xlsx", {one_more});
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("32,767"), std::string::npos) << refused.error();
  }
  // Characters, not bytes: 32,767 three-byte characters fit.
  std::string wide;
  // 32,767 characters of three UTF-8 bytes each (98,301 bytes) are accepted, because the limit
  // counts characters.
  for (int i = 0; i < 32767; ++i) wide += "名";
  ASSERT_TRUE(export_excel(dir / "wide.xlsx", {{std::nullopt, wide}}));
  auto wide_back = import_excel(dir / "wide.xlsx");
  ASSERT_TRUE(wide_back) << wide_back.error();
  EXPECT_TRUE(*wide_back == (std::vector<ExcelCommandData>{{std::nullopt, wide}}));
}

// Excel counts a cell's text in UTF-16 units: a character past the basic plane counts twice.
TEST(ExportImport, TheLimitCountsCharactersPastTheBasicPlaneTwice) {
  TempDir dir;
  std::string emoji;
  // 16,383 emoji at two UTF-16 units each make 32,766 units, and "a" brings the total to 32,767.
  for (int i = 0; i < 16383; ++i) emoji += "\U0001F600";
  const std::vector<ExcelCommandData> fits = {{std::nullopt, emoji + "a"}};
  ASSERT_TRUE(export_excel(dir / "fits.xlsx", fits));
  auto back = import_excel(dir / "fits.xlsx");
  ASSERT_TRUE(back) << back.error();
  EXPECT_TRUE(*back == fits);

  testing::write_file(dir / "keep.xlsx", "earlier content");
  // One more emoji or "aa" makes 32,768 units, and each of them is refused.
  for (const auto& over : {emoji + "\U0001F600", emoji + "aa"}) {
    auto refused = export_excel(dir / "keep.xlsx", {{std::nullopt, over}});
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("32,767"), std::string::npos) << refused.error();
    // After each refusal the earlier file is still there, unchanged.
    EXPECT_EQ(testing::read_file(dir / "keep.xlsx"), "earlier content");
  }
}

TEST(ExportImport, CallsRunSideBySide) {
  TempDir dir;
  std::vector<std::thread> threads;
  std::atomic<int> matched{0};
  // Four threads each export and import their own file three times, so all rounds succeeding gives
  // 4 × 3 = 12 matches.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      std::vector<ExcelCommandData> records;
      for (int i = 0; i < 200; ++i) records.push_back({std::to_string(t), "n" + std::to_string(i)});
      auto path = dir / ("t" + std::to_string(t) + ".xlsx");
      for (int round = 0; round < 3; ++round) {
        auto exported = export_excel(path, records);
        auto imported = import_excel(path);
        if (exported && imported && *imported == records) ++matched;
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(matched, 12);
}

// The import's log line for a workbook; the log is switched off again afterwards.
std::string import_log_line(const std::filesystem::path& workbook) {
  // The sink records the level, logger name and message, so the whole line can be compared.
  std::ostringstream out;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  sink->set_pattern("%l %n: %v");
  // The log is switched on only around this one import and off again afterwards, so other tests
  // stay quiet.
  log::install_subscriber(log::Filter::info_default(), sink);
  auto imported = import_excel(workbook);
  log::install_subscriber(log::Filter::off(), sink);
  EXPECT_TRUE(imported) << imported.error();
  return out.str();
}

TEST(ExportImport, ImportLogsTheRowsWithoutPasswords) {
  TempDir dir;
  // The password "hunter2" is the eighth field.
  ASSERT_TRUE(export_excel(dir / "list.xlsx", {{"id-1", "n1", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                                 std::nullopt, "hunter2"}}));
  auto line = import_log_line(dir / "list.xlsx");
  // Starts-with check: the heading, a line feed, then the debug rendering of the imported rows.
  EXPECT_EQ(line.rfind("info ondrask_lib::excel::importer: 解析的Excel数据:\n[ExcelData { id: Some(\"id-1\"), name: \"n1\"", 0),
            0u)
      << line;
  EXPECT_EQ(line.find("hunter2"), std::string::npos);
}

// Cell texts in the import's line are escaped by the rule of every other log line, on top of
// the quoting of the rendering; only the line feed after the heading is the line's own.
TEST(ExportImport, TheImportLineEscapesCellTextsLikeEveryOtherLine) {
  TempDir dir;
  // The text holds U+2028, U+0085, U+FFFE, ESC, a quote and a backslash.
  const std::string text = "a\u2028b\u0085c\uFFFEd\x1b\"\\e";
  ASSERT_TRUE(export_excel(dir / "list.xlsx", {{std::nullopt, text}}));
  auto line = import_log_line(dir / "list.xlsx");

  std::ostringstream other;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(other);
  sink->set_pattern("%v");
  log::install_subscriber(log::Filter::info_default(), sink);
  // The same text is logged by another logger with only the message shown, to get the escaping
  // every log line uses.
  log::logger(log::target::browser)->info("{}", text);
  log::install_subscriber(log::Filter::off(), sink);
  const std::string escaped = "a\\u{2028}b\\u{85}c\\u{fffe}d\\u{1b}";
  EXPECT_EQ(other.str(), escaped + "\"\\e\n");
  // In the import line the rendering adds its own quoting on top: the quote becomes \" and the
  // backslash \\. The password field does not appear.
  EXPECT_EQ(line, "info ondrask_lib::excel::importer: 解析的Excel数据:\n[ExcelData { id: None, name: \"" + escaped +
                      "\\\"\\\\e\", engine: None, protocol: None, host: None, port: None, username: None, tag: None, "
                      "default_url: None, browser_debug_port: None }]\n");
}

TEST(ExportImport, TheLogLineOfALargeImportSaysHowManyRowsItLeavesOut) {
  TempDir dir;
  // 3000 records, each with a 100-character name.
  std::vector<ExcelCommandData> records(3000, {"id", std::string(100, 'n')});
  ASSERT_TRUE(export_excel(dir / "list.xlsx", records));
  auto line = import_log_line(dir / "list.xlsx");
  // The whole line stays under 80 KiB, so only part of the 3000 rows is shown.
  EXPECT_LT(line.size(), std::size_t{80} << 10);
  std::size_t shown = 0;
  for (auto at = line.find("ExcelData {"); at != std::string::npos; at = line.find("ExcelData {", at + 1)) ++shown;
  EXPECT_GT(shown, 0u);
  // The line ends by saying how many rows it left out, which is 3000 minus the number shown.
  EXPECT_NE(line.find(", … and " + std::to_string(records.size() - shown) + " more]"), std::string::npos)
      << line.substr(line.size() - std::min<std::size_t>(line.size(), 200));
}

// Everything the export writes reads back: here more cells than a million and a sheet part
// larger than 64 MiB.
TEST(ExportImport, ALongListReadsBack) {
  TempDir dir;
  std::vector<ExcelCommandData> records;
  // 100,000 records × 11 fields give 1.1 million cells.
  for (int i = 0; i < 100'000; ++i)
    records.push_back({"00000000-0000-4000-8000-" + std::to_string(100'000'000'000 + i), "实例 " + std::to_string(i),
                       "chrome", "socks5", "10.0.0." + std::to_string(i % 256), std::to_string(1024 + i), "user",
                       "pass", "tag-a,tag-b", "https://example.test/" + std::to_string(i), std::to_string(9000 + i)});
  ASSERT_TRUE(export_excel(dir / "long.xlsx", records));
  auto imported = import_excel(dir / "long.xlsx");
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(imported->size(), records.size());
  EXPECT_TRUE(*imported == records);
}

// Hand-made packages: what other writers produce that ours never does.
TEST(WorkbookReader, ReadsEveryCellKindOfHandMadePackages) {
  TempDir dir;
  // Table indices: 0 is the header 名称, 1 is the rich text "rich text" (its phonetic run is not
  // part of the text), 2 is ID, and 3 is escape-bearing text.
  const std::string shared =
      R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><si><t>名称</t></si>)"
      R"(<si><r><rPr><b/></rPr><t xml:space="preserve">rich </t></r><r><t>text</t></r>)"
      R"(<rPh sb="0" eb="1"><t>phonetic</t></rPh></si><si><t>ID</t></si>)"
      R"(<si><t>line_x000a_two_x0041__X0041_</t></si></sst>)";
  // Prefixed elements, cells without references, cells out of order and a row given twice.
  const std::string sheet =
      R"(<x:worksheet xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><x:sheetData>)"
      R"(<x:row r="1"><x:c t="e"><x:v>#N/A</x:v></x:c></x:row>)"
      R"(<x:row r="2"><x:c r="B2" t="s"><x:v>2</x:v></x:c><x:c t="s"><x:v>0</x:v></x:c>)"
      R"(<x:c t="inlineStr"><x:is><x:t>标签</x:t></x:is></x:c><x:c><x:v>7</x:v></x:c></x:row>)"
      R"(<x:row r="3"><x:c r="D3" t="inlineStr"><x:is><x:r><x:t>in</x:t></x:r><x:r><x:t>line</x:t></x:r>)"
      R"(<x:rPh><x:t>no</x:t></x:rPh></x:is></x:c><x:c r="C3" t="s"><x:v>1</x:v></x:c></x:row>)"
      R"(<x:row r="4"><x:c r="C4" t="str"><x:f>""</x:f><x:v></x:v></x:c><x:c r="D4" t="d"><x:v>2024-01-01T12:00:00</x:v></x:c></x:row>)"
      R"(<x:row r="5"><x:c r="C5" t="b"><x:v>0</x:v></x:c><x:c r="E5"><x:v>1</x:v></x:c></x:row>)"
      R"(<x:row r="6"><x:c r="C6"><x:f>1+1</x:f><x:v></x:v></x:c><x:c r="D6" t="inlineStr"><x:is><x:t>no name</x:t></x:is></x:c></x:row>)"
      R"(<x:row r="7"><x:c r="C7" t="inlineStr"><x:is><x:t>first</x:t></x:is></x:c></x:row>)"
      R"(<x:row r="7"><x:c r="B7" t="n"><x:v>1.5E+1</x:v></x:c></x:row>)"
      R"(<x:row r="8"><x:c r="C8" t="s"><x:v>3</x:v></x:c><x:c r="D8" t="inlineStr"><x:is><x:t>a_x000D_b_x005F_x0041_</x:t></x:is></x:c>)"
      R"(<x:c r="B8" t="str"><x:v>_xD83D__xDE00__xD800_</x:v></x:c></x:row>)"
      R"(</x:sheetData></x:worksheet>)";
  // The error in row 1 is in the notes row and is never read. In row 2, cells without a reference
  // follow the previous one, giving headers ID in B, 名称 in C, 标签 in D and "7" in E.
  testing::write_zip(dir / "hand.xlsx", testing::workbook_entries(sheet, shared));
  auto imported = import_excel(dir / "hand.xlsx");
  ASSERT_TRUE(imported) << imported.error();
  // Row 3 takes the rich text as its name and "inline" as its tag. Row 4's formula with an empty
  // result is an empty name, and its date becomes text. Row 5's boolean 0 gives "false". Row 6's
  // formula has no result, so the row has no name and is dropped. Row 7's two parts merge, with
  // 1.5E+1 as "15". In row 8, _x000a_ decodes, _X0041_ does not, and a lone _xD800_ stays.
  EXPECT_EQ(*imported, (std::vector<ExcelCommandData>{
                           {.name = "rich text", .tag = "inline"},
                           {.name = "", .tag = "2024-01-01T12:00:00"},
                           {.name = "false"},
                           {.id = "15", .name = "first"},
                           {.id = "\U0001F600_xD800_", .name = "line\ntwoA_X0041_", .tag = "a\rb_x0041_"},
                       }));
}

// The largest double as XlsxWriter, openpyxl and Excel write it lies past what a double holds
// once rounded, as do numbers too small for one: the cell keeps its text as written.
TEST(WorkbookReader, NumbersPastTheRangeOfADoubleKeepTheirText) {
  TempDir dir;
  // Each number is a name cell without a type; the port cell after it has no reference and holds "
  // 8080 ".
  const std::vector<std::string> numbers = {"1.797693134862316E+308", "1.79769313486232E+308",
                                            "-1.79769313486232E+308", "1e999", "1E-400"};
  std::string sheet = R"(<worksheet><sheetData><row r="2"><c r="A2" t="inlineStr"><is><t>名称</t></is></c>)"
                      R"(<c r="B2" t="inlineStr"><is><t>代理端口</t></is></c></row>)";
  // The element's index, taken from its address, puts the numbers in rows 3 to 7.
  for (const auto& number : numbers)
    sheet += "<row><c r=\"A" + std::to_string(3 + (&number - numbers.data())) + "\"><v>" + number +
             "</v></c><c t=\"n\"><v> 8080 </v></c></row>";
  sheet += "</sheetData></worksheet>";
  testing::write_zip(dir / "range.xlsx", testing::workbook_entries(sheet));
  auto imported = import_excel(dir / "range.xlsx");
  ASSERT_TRUE(imported) << imported.error();
  std::vector<ExcelCommandData> expected;
  for (const auto& number : numbers) expected.push_back({.name = number, .port = "8080"});
  // Every name keeps its text exactly as stored, and the port loses its spaces.
  EXPECT_EQ(*imported, expected);
}

// Values that are no number or boolean where the cell's type says so: in the notes row and under
// headers the import does not know they are never read; under a field they keep their text.
TEST(WorkbookReader, MalformedNumbersAndBooleansKeepTheirText) {
  TempDir dir;
  // Each pair is the type attribute (empty meaning a number cell) and the stored value; none of
  // the values is a valid number or boolean.
  const std::vector<std::pair<std::string, std::string>> stored = {
      {"", "NaN"}, {"", "INF"}, {"", "-inf"}, {"", "0x10"}, {"", "12abc"}, {"t=\"n\"", " 1,5 "}, {"t=\"b\"", "yes"},
      {"t=\"b\"", "2"}};
  std::string sheet = R"(<worksheet><sheetData><row r="1">)";
  // The same values sit in row 1 from column U on; the notes row is never read, so they cause no
  // error.
  for (std::size_t i = 0; i < stored.size(); ++i)
    sheet += "<c r=\"" + column_name(static_cast<std::uint32_t>(20 + i)) + "1\" " + stored[i].first + "><v>" +
             stored[i].second + "</v></c>";
  // Headers: 名称 for the name, 代理端口 for the port, and "notes", which is not a known header.
  sheet += R"(</row><row r="2"><c r="A2" t="inlineStr"><is><t>名称</t></is></c>)"
           R"(<c r="B2" t="inlineStr"><is><t>代理端口</t></is></c><c r="C2" t="inlineStr"><is><t>notes</t></is></c></row>)";
  for (std::size_t i = 0; i < stored.size(); ++i) {
    auto row = std::to_string(3 + i);
    // Each data row puts the value under the port and under the unknown header, and NaN in Z,
    // which has no header.
    sheet += "<row r=\"" + row + "\"><c r=\"A" + row + "\" t=\"inlineStr\"><is><t>n</t></is></c><c r=\"B" + row + "\" " +
             stored[i].first + "><v>" + stored[i].second + "</v></c><c r=\"C" + row + "\" " + stored[i].first +
             "><v>" + stored[i].second + "</v></c><c r=\"Z" + row + "\"><v>NaN</v></c></row>";
  }
  sheet += "</sheetData></worksheet>";
  testing::write_zip(dir / "malformed.xlsx", testing::workbook_entries(sheet));
  auto imported = import_excel(dir / "malformed.xlsx");
  ASSERT_TRUE(imported) << imported.error();
  std::vector<ExcelCommandData> expected;
  for (const auto& [type, value] : stored) {
    auto text = value;
    std::erase(text, ' ');  // a stored number's surrounding spaces are not part of it
    expected.push_back({.name = "n", .port = text});
  }
  // The import succeeds, and each port holds the stored text without its spaces.
  EXPECT_EQ(*imported, expected);
}

// Only the strings that cells below the notes row name are held: a table of two million strings
// costs no more memory than the one string its sheet uses.
TEST(WorkbookReader, SharedStringsTheSheetDoesNotUseAreNotHeld) {
  TempDir dir;
  // Two million table entries, of which the sheet uses index 0 in the header row and the last
  // index below it.
  constexpr std::size_t kStrings = 2'000'000;
  std::string shared = "<sst><si><t>名称</t></si>";
  shared.reserve(kStrings * 5 + 64);
  // Empty entries fill indices 1 to kStrings−2; row 1 refers to index 1, but that row is the notes
  // row.
  for (std::size_t i = 2; i < kStrings; ++i) shared += "<si/>";
  shared += "<si><t>last</t></si></sst>";
  const std::string sheet = "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>1</v></c></row>"
                            "<row r=\"2\"><c r=\"A2\" t=\"s\"><v>0</v></c></row><row r=\"3\"><c r=\"A3\" t=\"s\"><v>" +
                            std::to_string(kStrings - 1) + "</v></c></row></sheetData></worksheet>";
  testing::write_zip(dir / "strings.xlsx", testing::workbook_entries(sheet, shared), 9);
  // The table's XML is freed before the sink records its starting heap size, so it is not counted.
  shared = {};

  // At each row the sink records the largest heap growth since it was made, and keeps each cell's
  // text.
  class HeapAtEachRow final : public RowSink {
   public:
    std::size_t before = testing::heap_in_use();
    std::size_t most = 0;
    std::vector<std::string> texts;
    Result<void> row(std::uint32_t, std::span<SheetCell> cells) override {
      auto now = testing::heap_in_use();
      // Growth is clamped at zero when the heap has shrunk below the starting size.
      most = std::max(most, now > before ? now - before : 0);
      for (auto& c : cells) texts.push_back(c.cell.text);
      return {};
    }
    void restart() override {}
  };
  auto archive = ZipArchive::open_file(dir / "strings.xlsx");
  ASSERT_TRUE(archive);
  HeapAtEachRow sink;
  // The worksheet is read directly and each row is handed to the sink, without building records.
  auto read = read_worksheet(*archive, "Sheet1", 1, {}, sink);
  ASSERT_TRUE(read) << read.error();
  // Only rows 2 and 3 reach the sink; the notes row's cell is not delivered.
  EXPECT_EQ(sink.texts, (std::vector<std::string>{"名称", "last"}));
  // The growth must stay below 2 MiB although the table has two million entries.
  EXPECT_LT(sink.most, std::size_t{2} << 20);
}

TEST(WorkbookReader, RowsOutOfOrderAreReadInSheetOrder) {
  TempDir dir;
  auto cell = [](const char* ref, const char* text) {
    return std::string("<c r=\"") + ref + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
  };
  // Row 4 before row 3, and row 3 split in two with row 5 between the parts.
  const std::string sheet = "<worksheet><sheetData>" "<row r=\"2\">" + cell("B2", "ID") + cell("A2", "名称") +
                            "</row><row r=\"4\">" + cell("A4", "four") + "</row><row r=\"3\">" + cell("A3", "three") +
                            "</row><row r=\"5\">" + cell("A5", "five") + "</row><row r=\"3\">" + cell("B3", "id-3") +
                            cell("A3", "three again") + "</row></sheetData></worksheet>";
  testing::write_zip(dir / "unordered.xlsx", testing::workbook_entries(sheet));
  auto imported = import_excel(dir / "unordered.xlsx");
  ASSERT_TRUE(imported) << imported.error();
  // Rows come out by number, and the two parts of row 3 merge. Its second A3 replaces the first,
  // so the name is "three again".
  EXPECT_EQ(*imported, (std::vector<ExcelCommandData>{
                           {.id = "id-3", .name = "three again"}, {.name = "four"}, {.name = "five"}}));
}

TEST(WorkbookReader, AbsoluteTargetsAndNoSharedStrings) {
  TempDir dir;
  auto entries = testing::workbook_entries(
      R"(<worksheet><sheetData><row r="2"><c r="A2" t="inlineStr"><is><t>名称</t></is></c></row>)"
      R"(<row r="3"><c r="A3"><v>5</v></c></row></sheetData></worksheet>)");
  // The workbook's relationships are replaced by an absolute target with ".." in it, and no
  // shared-strings relationship is left.
  entries[2].second = R"(<Relationships><Relationship Id="rId1" Type="x/worksheet" Target="/xl/worksheets/../worksheets/sheet1.xml"/></Relationships>)";
  testing::write_zip(dir / "abs.xlsx", entries);
  auto imported = import_excel(dir / "abs.xlsx");
  ASSERT_TRUE(imported) << imported.error();
  // The number cell 5 under the name header imports as the name "5".
  EXPECT_EQ(*imported, (std::vector<ExcelCommandData>{{.name = "5"}}));
}

TEST(WorkbookReader, BrokenPackagesFailWithTheReadersText) {
  TempDir dir;
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> make;
    // An empty part matches any message.
    const char* message_part;
  } cases[] = {
      {"not a zip", [](auto& p) { testing::write_file(p, "just text"); }, "not a zip archive"},
      {"empty file", [](auto& p) { testing::write_file(p, ""); }, "not a zip archive"},
      {"zip without workbook", [](auto& p) { testing::write_zip(p, {{"hello.txt", "hi"}}); }, "holds no workbook"},
      {"no sheet named Sheet1",
       [&](auto& p) {
         auto e = testing::workbook_entries("<worksheet/>");
         // The workbook lists only a sheet named Sheet2.
         e[1].second = R"(<workbook><sheets><sheet name="Sheet2" r:id="rId1"/></sheets></workbook>)";
         testing::write_zip(p, e);
       },
       "\"Sheet1\""},
      {"sheet part missing",
       [&](auto& p) {
         auto e = testing::workbook_entries("<worksheet/>");
         // The sheet part, the last entry, is dropped while the relationships still point to it.
         e.pop_back();
         testing::write_zip(p, e);
       },
       "has no part"},
      {"malformed XML", [&](auto& p) { testing::write_zip(p, testing::workbook_entries("<worksheet><sheetData>")); },
       "invalid XML"},
      {"entity declarations",
       [&](auto& p) {
         // A document type declaration is refused by itself, before any entity could be expanded.
         testing::write_zip(p, testing::workbook_entries(R"(<?xml version="1.0"?><!DOCTYPE w [<!ENTITY a "aaaa">]>)"
                                                         "<worksheet>&a;</worksheet>"));
       },
       "document type"},
      {"shared string out of range",
       [&](auto& p) {
         // Index 3 is used while there is no table at all.
         testing::write_zip(p, testing::workbook_entries(R"(<worksheet><sheetData><row r="3"><c t="s"><v>3</v></c></row></sheetData></worksheet>)"));
       },
       "out of range"},
      {"shared string past the end of the table",
       [&](auto& p) {
         // The table has entries 0 and 1. The second cell of row 3 has no reference, so it is B3,
         // and its index 2 is out of range.
         testing::write_zip(p, testing::workbook_entries(R"(<worksheet><sheetData><row r="3"><c t="s"><v>0</v></c>)"
                                                         R"(<c t="s"><v>2</v></c></row></sheetData></worksheet>)",
                                                         "<sst><si><t>a</t></si><si/></sst>"));
       },
       "index \"2\" out of range in cell B3"},
      {"shared string index past any integer",
       [&](auto& p) {
         // 1e300 cannot be taken as an integer index.
         testing::write_zip(p, testing::workbook_entries(R"(<worksheet><sheetData><row r="3"><c t="s"><v>1e300</v></c></row></sheetData></worksheet>)"));
       },
       "out of range"},
      {"reference out of the sheet",
       [&](auto& p) {
         // XFE lies one column past the last column, XFD.
         testing::write_zip(p, testing::workbook_entries(R"(<worksheet><sheetData><row><c r="XFE3"><v>1</v></c></row></sheetData></worksheet>)"));
       },
       "invalid cell reference"},
      {"error value in the header row",
       [&](auto& p) {
         // An error value in the header row fails, unlike one in the notes row.
         testing::write_zip(p, testing::workbook_entries(R"(<worksheet><sheetData><row r="2"><c r="A2" t="inlineStr"><is><t>名称</t></is></c>)"
                                                         R"(<c r="B2" t="e"><v>#VALUE!</v></c></row></sheetData></worksheet>)"));
       },
       "#VALUE!"},
      {"truncated workbook",
       [&](auto& p) {
         auto full = p;
         full += ".full";
         // A failed ASSERT here only returns from the lambda; the checks after import_excel still
         // run.
         ASSERT_TRUE(export_excel(full, sample_records()));
         auto bytes = testing::read_file(full);
         testing::write_file(p, bytes.substr(0, bytes.size() / 2));
       },
       ""},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto path = dir / ("case" + std::to_string(index++) + ".xlsx");
    c.make(path);
    auto result = import_excel(path);
    ASSERT_FALSE(result);
    // None of these failures may be reported as the path error.
    EXPECT_NE(result.error(), kPathError);
    EXPECT_NE(result.error().find(c.message_part), std::string::npos) << result.error();
  }
}

TEST(WorkbookReader, StoppingInTheMiddleOfAnEntryLeavesTheArchiveUsable) {
  TempDir dir;
  // Many chunks of inflated bytes: the reader stops after the first while more are on the way.
  const std::string big(std::size_t{8} << 20, 'x');
  testing::write_zip(dir / "big.zip", {{"big.txt", big}, {"small.txt", "small"}});
  auto archive = ZipArchive::open_file(dir / "big.zip");
  ASSERT_TRUE(archive);
  // Three reads in a row are stopped by the callback, and each must leave the archive fit for the
  // next one.
  for (int round = 0; round < 3; ++round) {
    std::size_t seen = 0;
    auto stopped = archive->read("big.txt", big.size(), [&](std::string_view chunk) -> Result<void> {
      seen += chunk.size();
      // A failure returned by the callback ends the read, and its text is the read's error.
      return Failure{"enough"};
    });
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), "enough");
    EXPECT_LT(seen, big.size());
  }
  std::string whole;
  auto read = archive->read("big.txt", big.size(), [&](std::string_view chunk) -> Result<void> {
    whole += chunk;
    return {};
  });
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(whole, big);
  // A limit one byte below the real size is refused with "larger than".
  auto limited = archive->read("big.txt", big.size() - 1, [](std::string_view) -> Result<void> { return {}; });
  ASSERT_FALSE(limited);
  EXPECT_NE(limited.error().find("larger than"), std::string::npos) << limited.error();
  std::string small;
  // Another entry is still readable after all the stopped reads.
  ASSERT_TRUE(archive->read("small.txt", 100, [&](std::string_view chunk) -> Result<void> {
    small += chunk;
    return {};
  }));
  EXPECT_EQ(small, "small");
}

// A bomb is refused for the size its archive declares, before any of it is inflated; a declared
// size that lies gets it no further than the limit.
TEST(WorkbookReader, ZipBombsAreRefusedBeforeTheyInflate) {
  TempDir dir;
  const std::size_t limit = std::size_t{1} << 20;
  // 16 MiB of spaces, deflated at level 9.
  testing::write_zip(dir / "bomb.zip", {{"bomb.txt", std::string(std::size_t{16} << 20, ' ')}}, 9);
  // The archive must stay under 64 KiB, more than 256 times smaller than its content.
  ASSERT_LT(std::filesystem::file_size(dir / "bomb.zip"), std::uintmax_t{64} << 10);
  std::size_t handed = 0;
  auto count = [&](std::string_view chunk) -> Result<void> {
    handed += chunk.size();
    return {};
  };
  {
    auto archive = ZipArchive::open_file(dir / "bomb.zip");
    ASSERT_TRUE(archive);
    auto refused = archive->read("bomb.txt", limit, count);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("larger than 1 MiB"), std::string::npos) << refused.error();
    // Nothing was handed to the callback: the refusal came from the declared size alone.
    EXPECT_EQ(handed, 0u);
  }
  // With a declared size of 1000 or of exactly the limit, the check on the declared size passes.
  // Inflation must then stop with no more than the limit handed over.
  for (std::uint32_t declared : {std::uint32_t{1000}, static_cast<std::uint32_t>(limit)}) {
    SCOPED_TRACE(declared);
    testing::set_declared_size(dir / "bomb.zip", "bomb.txt", declared);
    auto archive = ZipArchive::open_file(dir / "bomb.zip");
    ASSERT_TRUE(archive);
    handed = 0;
    EXPECT_FALSE(archive->read("bomb.txt", limit, count));
    EXPECT_LE(handed, limit);
  }

  // In a workbook: a sheet part that declares 3 GiB is refused for that alone, although its data
  // would inflate to a small valid sheet.
  testing::write_zip(dir / "declared.xlsx",
                     testing::workbook_entries(R"(<worksheet><sheetData><row r="2"><c t="inlineStr"><is><t>名称</t>)"
                                               R"(</is></c></row><row r="3"><c t="inlineStr"><is><t>x</t></is></c>)"
                                               R"(</row></sheetData></worksheet>)"));
  ASSERT_TRUE(import_excel(dir / "declared.xlsx"));
  // 3 << 30 (3 GiB) still fits the 32-bit field.
  testing::set_declared_size(dir / "declared.xlsx", "xl/worksheets/sheet1.xml", std::uint32_t{3} << 30);
  auto declared = import_excel(dir / "declared.xlsx");
  ASSERT_FALSE(declared);
  EXPECT_NE(declared.error().find("larger than 64 MiB once inflated"), std::string::npos) << declared.error();
}

TEST(WorkbookReader, RefusesInputPastTheBounds) {
  TempDir dir;
  // A sheet part that inflates past 64 MiB from a file a thousand times smaller.
  std::string huge = "<worksheet><sheetData>" + std::string((std::size_t{64} << 20) + 16, ' ');
  testing::write_zip(dir / "bomb.xlsx", testing::workbook_entries(huge), 9);
  huge = {};
  // The file must stay under 1 MiB.
  EXPECT_LT(std::filesystem::file_size(dir / "bomb.xlsx"), std::uintmax_t{1} << 20);
  auto bomb = import_excel(dir / "bomb.xlsx");
  ASSERT_FALSE(bomb);
  EXPECT_NE(bomb.error().find("larger than 64 MiB"), std::string::npos) << bomb.error();

  // The cell cap counts only cells that are kept (below the first row, holding something).
  std::string sheet = "<worksheet><sheetData><row r=\"1\">";
  // 50 cells in row 1 are not counted toward the cap.
  for (int i = 0; i < 50; ++i) sheet += "<c><v>1</v></c>";
  sheet += "</row><row r=\"2\"><c t=\"inlineStr\"><is><t>名称</t></is></c></row>";
  // Rows 3 to 12 each hold an empty <c/>, which is not counted, and one value. With the header
  // cell that makes 1 + 10 = 11 kept cells, so a cap of 11 passes and 10 fails.
  for (int i = 3; i < 13; ++i) sheet += "<row r=\"" + std::to_string(i) + "\"><c/><c><v>1</v></c></row>";
  sheet += "</sheetData></worksheet>";
  testing::write_zip(dir / "cells.xlsx", testing::workbook_entries(sheet));
  auto archive = ZipArchive::open_file(dir / "cells.xlsx");
  ASSERT_TRUE(archive);
  EXPECT_TRUE(read_records(*archive, {.max_cells = 11}));
  auto over = read_records(*archive, {.max_cells = 10});
  ASSERT_FALSE(over);
  EXPECT_NE(over.error().find("more than 10 cells"), std::string::npos) << over.error();

  // One long shared string named by many cells would be copied into each of them: the cells may
  // hold what the parts hold and 1 MiB more.
  const std::string shared = "<sst><si><t>名称</t></si><si><t>" + std::string(200'000, 'x') + "</t></si></sst>";
  // The header row uses index 0, and each of the given number of rows below it uses index 1.
  auto named = [](int times) {
    std::string xml = "<worksheet><sheetData><row r=\"2\"><c t=\"s\"><v>0</v></c></row>";
    for (int i = 0; i < times; ++i) xml += "<row><c t=\"s\"><v>1</v></c></row>";
    return xml + "</sheetData></worksheet>";
  };
  testing::write_zip(dir / "few.xlsx", testing::workbook_entries(named(4), shared));
  testing::write_zip(dir / "many.xlsx", testing::workbook_entries(named(8), shared));
  auto few = ZipArchive::open_file(dir / "few.xlsx");
  auto many = ZipArchive::open_file(dir / "many.xlsx");
  ASSERT_TRUE(few && many);
  // Each use copies 200,000 bytes. Four copies (800,000) fit within the parts' roughly 200 KB plus
  // 1 MiB, and eight (1,600,000) do not.
  auto four = read_records(*few, {.max_text_bytes = 1 << 20});
  ASSERT_TRUE(four) << four.error();
  EXPECT_EQ(four->size(), 4u);
  auto six = read_records(*many, {.max_text_bytes = 1 << 20});
  ASSERT_FALSE(six);
  EXPECT_NE(six.error().find("more than 1 MiB of text"), std::string::npos) << six.error();
}

}  // namespace
}  // namespace ondrask::excel
