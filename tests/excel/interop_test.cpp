// The workbook against independent readers and writers: openpyxl (Debian's python3-openpyxl) and
// LibreOffice run headless. Skipped where they are not installed.
#include <gtest/gtest.h>

#include "core/strict_json.h"
#include "excel/excel_data.h"
#include "excel/exporter.h"
#include "excel/importer.h"
#include "../support/temp_dir.h"
#include "test_support.h"

namespace ondrask::excel {
namespace {

using ondrask::testing::TempDir;

// Rows of comma-separated values with double-quoted fields that may hold commas, quotes and line
// breaks.
std::vector<std::vector<std::string>> parse_csv(const std::string& text) {
  // Starts with one open row so the first field has a row to join; each line feed pushes the field
  // it ends and opens the next row.
  std::vector<std::vector<std::string>> rows(1);
  std::string field;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      // Inside quotes a doubled quote stands for one quote, and ++i skips its second half: the
      // quoted text a""b gives the field a"b.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') field += text[++i];
      else if (c == '"') quoted = false;
      else field += c;
    } else if (c == '"') {
      // An opening quote switches to quoted mode, in which commas and line feeds are kept as field
      // text and do not end the field or the row.
      quoted = true;
    } else if (c == ',') {
      rows.back().push_back(std::move(field));
      field.clear();
    } else if (c == '\n') {
      rows.back().push_back(std::move(field));
      field.clear();
      rows.emplace_back();
    } else {
      field += c;
    }
  }
  // Text ending in a line feed leaves an empty row opened after it, which is dropped here: "a,b\n"
  // gives rows {a,b} and {}, and only {a,b} is returned.
  if (rows.back().empty()) rows.pop_back();
  return rows;
}

// Registers the quiet log as a global environment while the program starts up; the pointer is kept
// only so that the call runs.
const auto* const kQuietLog = ::testing::AddGlobalTestEnvironment(new testing::QuietLog);

// Fields are given in record order (id, name, engine, protocol, host, port, username, password,
// tag, default_url, browser_debug_port). The first record fills all eleven, with CJK text and XML
// markup characters. The second sets only the first six and leaves host empty. The third has an
// empty id, a name with spaces around it, a CJK tag and port 65535.
std::vector<ExcelCommandData> mixed_records() {
  return {
      {"id-1", "名称 一", "chrome", "socks5", "127.0.0.1", "1080", "user", "pass&<>", "a,b", "https://a.test/", "9222"},
      {std::nullopt, "second", "edge", "http", "", "8080"},
      {"", " spaced ", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       "标签", std::nullopt, "65535"},
  };
}

TEST(Openpyxl, ReadsTheExportedLayoutAndRecords) {
  // The check runs in Debian's python3; without openpyxl there the whole test is skipped rather
  // than failed.
  if (!testing::have_openpyxl()) GTEST_SKIP() << "python3-openpyxl is not installed";
  TempDir dir;
  std::vector<ExcelCommandData> many;
  // 1500 records that have only a name and an engine.
  for (int i = 0; i < 1500; ++i) many.push_back({std::nullopt, "n" + std::to_string(i), "brave"});
  // Five exports: the bare template, the mixed records, many rows, characters XML cannot hold as
  // they are, and values at the cell length limit.
  const std::pair<const char*, std::vector<ExcelCommandData>> cases[] = {
      {"template", {}}, {"mixed", mixed_records()}, {"many", many}, {"xml", testing::records_xml_cannot_carry()},
      {"limit", testing::records_at_the_limit()}};
  for (const auto& [name, records] : cases) {
    SCOPED_TRACE(name);
    auto workbook = dir / (std::string(name) + ".xlsx");
    ASSERT_TRUE(export_excel(workbook, records));
    auto expected = dir / (std::string(name) + ".json");
    // The records are written as compact JSON next to the workbook, and check-export compares the
    // two. An exit code of 0 counts as agreement; a time-out or a failed start gives -1.
    testing::write_file(expected, json::dump_compact(json::write(records)));
    EXPECT_EQ(testing::run(testing::kPython, {testing::xlsx_tool().string(), "check-export", workbook.string(),
                                              expected.string()}),
              0);
  }
}

// Records of the fixture "types" that every reader agrees on (see xlsx_tool.py make-fixtures).
const ExcelCommandData kRow3{.name = "42", .host = "8080.5", .port = "8080", .username = "0.1",
                             .password = "1000000000000000000000", .tag = "true", .default_url = "45292"};
const ExcelCommandData kRow4{.id = "id-4", .name = "date noon", .port = "-3", .tag = "false", .default_url = "45292.5"};
const ExcelCommandData kRow10{.id = "id-10", .name = "one id"};
const ExcelCommandData kRow13{.name = "last"};

TEST(Openpyxl, WorkbooksWrittenByOpenpyxlImport) {
  if (!testing::have_openpyxl()) GTEST_SKIP() << "python3-openpyxl is not installed";
  TempDir dir;
  // make-fixtures writes the fixture workbooks into the temporary folder, where every import below
  // reads them.
  ASSERT_EQ(testing::run(testing::kPython, {testing::xlsx_tool().string(), "make-fixtures", dir.path().string()}), 0);

  // Formulas written by openpyxl carry no computed result: such cells are empty.
  auto types = import_excel(dir / "types.xlsx");
  ASSERT_TRUE(types) << types.error();
  EXPECT_EQ(*types, (std::vector<ExcelCommandData>{kRow3, kRow4, kRow10, kRow13}));

  auto second = import_excel(dir / "second_sheet.xlsx");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, (std::vector<ExcelCommandData>{{.id = "id-1", .name = "from Sheet1", .engine = "edge"}}));

  // The test only requires that each of these workbooks is refused with an error quoting the
  // required sheet name "Sheet1".
  for (const char* name : {"lower_case.xlsx", "spaced.xlsx"}) {
    auto refused = import_excel(dir / name);
    ASSERT_FALSE(refused) << name;
    EXPECT_NE(refused.error().find("\"Sheet1\""), std::string::npos) << refused.error();
  }

  // This import succeeds but gives no records: with the headers one row too high, the sheet is not
  // read as a table of records.
  auto shifted = import_excel(dir / "headers_in_row_1.xlsx");
  ASSERT_TRUE(shifted) << shifted.error();
  EXPECT_TRUE(shifted->empty());
}

TEST(LibreOffice, ConvertsTheExportAndWritesWorkbooksThatImport) {
  // LibreOffice's binary is checked at its fixed path, because libreoffice_convert starts it from
  // there.
  if (!std::filesystem::exists(testing::kSoffice)) GTEST_SKIP() << "LibreOffice Calc is not installed";
  if (!testing::have_openpyxl()) GTEST_SKIP() << "python3-openpyxl is not installed";
  TempDir dir;
  // LibreOffice creates the private profile folder on its first run; both conversions below share
  // it.
  auto profile = dir / "profile";
  auto out = dir / "out";
  std::filesystem::create_directories(out);

  // Our export, read by LibreOffice and written out as UTF-8 CSV.
  auto records = mixed_records();
  ASSERT_TRUE(export_excel(dir / "export.xlsx", records));
  ASSERT_TRUE(testing::libreoffice_convert(profile, "csv:Text - txt - csv (StarCalc):44,34,76,1", out,
                                           {dir / "export.xlsx"}));
  // LibreOffice names its output after the input, so export.xlsx becomes export.csv in out.
  auto rows = parse_csv(testing::read_file(out / "export.csv"));
  // Two rows come before the records: the notes row and the header row.
  ASSERT_EQ(rows.size(), 2 + records.size());
  // The notes fill only the first of the 11 columns; the other ten cells come out as empty CSV
  // fields.
  std::vector<std::string> notes_row(11, "");
  notes_row[0] = testing::kNotes;
  EXPECT_EQ(rows[0], notes_row);
  EXPECT_EQ(rows[1], std::vector<std::string>(kHeaders.begin(), kHeaders.end()));
  // The expected cells come from the rows the export writes; a field that is absent there is an
  // empty CSV field.
  auto written = convert_rows(records);
  for (std::size_t r = 0; r < written.size(); ++r) {
    std::vector<std::string> expected;
    for (std::size_t k = 0; k < kFieldCount; ++k) {
      const std::string* value = field_value(written[r], k);
      expected.push_back(value ? *value : "");
    }
    EXPECT_EQ(rows[2 + r], expected) << r;
  }

  // Workbooks saved by LibreOffice (shared strings, computed formula results) import too.
  ASSERT_EQ(testing::run(testing::kPython, {testing::xlsx_tool().string(), "make-fixtures", dir.path().string()}), 0);
  auto saved = dir / "saved";
  std::filesystem::create_directories(saved);
  ASSERT_TRUE(testing::libreoffice_convert(profile, "xlsx", saved, {dir / "types.xlsx", dir / "second_sheet.xlsx"}));
  auto types = import_excel(saved / "types.xlsx");
  ASSERT_TRUE(types) << types.error();
  // Against the openpyxl import there are two more rows here: LibreOffice saves computed results
  // for formulas, so those rows now have a name.
  EXPECT_EQ(*types, (std::vector<ExcelCommandData>{kRow3, kRow4, {.name = "abcdef"}, {.id = "id-9", .name = ""},
                                                  kRow10, kRow13}));
  auto second = import_excel(saved / "second_sheet.xlsx");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, (std::vector<ExcelCommandData>{{.id = "id-1", .name = "from Sheet1", .engine = "edge"}}));
}

}  // namespace
}  // namespace ondrask::excel
