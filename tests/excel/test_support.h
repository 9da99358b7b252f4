#pragma once
// Shared helpers of the workbook tests: the quiet log, hand-made zip packages, and bounded runs
// of the independent readers (openpyxl, LibreOffice).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/null_sink.h>

#include "core/logging.h"
#include "excel/excel_command_data.h"

namespace ondrask::excel::testing {

// Switches the log off for a test program.
class QuietLog : public ::testing::Environment {
 public:
  void SetUp() override { log::install_subscriber(log::Filter::off(), std::make_shared<spdlog::sinks::null_sink_mt>()); }
};

using Entries = std::vector<std::pair<std::string, std::string>>;
// Writes a zip package of the given entries, deflated at the given level.
void write_zip(const std::filesystem::path& path, const Entries& entries, int level = 1);

// A minimal workbook package around one worksheet's XML; extra entries are added or replace the
// defaults (a sheet named "Sheet1" at xl/worksheets/sheet1.xml, no shared strings unless given).
Entries workbook_entries(const std::string& sheet_xml, const std::string& shared_strings_xml = "");

// Rewrites the uncompressed size that a zip file declares for an entry (in its central directory
// and, where it is not left to a zip64 field, its local header), leaving the data as it is.
void set_declared_size(const std::filesystem::path& path, const std::string& entry, std::uint32_t size);

// The bytes the heap has handed out and not yet taken back.
std::size_t heap_in_use();

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& content);

// The notes text of the first row, as a user of the workbook reads it.
inline const std::string kNotes =
    " 当前Excel用于浏览器配置的导入导出\n    1. 当ID为空时，表示新增浏览器配置\n    2. 当ID不为空时，表示更新浏览器配置\n"
    "    3. 如果ID不匹配则不会进行任何操作\n    4. 浏览器内核支持 chrome,edge,brave\n    5. 协议支持 http,https,socks\n"
    "    6. 当代理协议、代理主机，代理端口任意一个为空时，会自动跳过代理配置\n    7. 代理账号、代理密码为空时，会自动跳过代理认证\n"
    "    8. 标签只能包含中文、英文、数字、空格和短横线\n    9. 多个标签用英文逗号分隔\n"
    "    10. 默认浏览器打开URL，目前仅支持设置一个URL\n"
    "    11. 浏览器远程调试端口范围为 1-65535 ，但是建议使用8000以上，防止冲突\n    ";

// Records whose name and password hold characters that XML cannot carry as they are, next to
// the last ones it can.
inline std::vector<ExcelCommandData> records_xml_cannot_carry() {
  const std::string values[] = {
      "\uFFFE",
      "x\uFFFFy",
      "\x01\x08\x0B\x0C\x0E\x1F",
      std::string("\0nul", 4),
      "\r",
      "a\r\nb",
      "_xFFFE_",
      "\uFFFD\U0010FFFF\uE000\uD7FF\x7F",
  };
  std::vector<ExcelCommandData> records;
  for (const auto& value : values)
    records.push_back({.id = "id-" + std::to_string(records.size()), .name = value, .password = value});
  return records;
}

// Records whose name has exactly 32,767 characters once read back, the last of which the file
// stores escaped, longer than the character itself.
inline std::vector<ExcelCommandData> records_at_the_limit() {
  const std::string a(32766, 'a');
  return {{"control", a + "\x01"},
          {"noncharacter", a + "\uFFFE"},
          {"nul", a + std::string(1, '\0')},
          {"typed escape", std::string(32760, 'a') + "_x0041_"}};
}

// Runs a program without a shell; kills it once the time is up. Returns its exit code, or -1
// when it did not end normally in time.
int run(const std::filesystem::path& program, const std::vector<std::string>& args,
        std::chrono::seconds limit = std::chrono::seconds(60));

// Debian's interpreter, which has python3-openpyxl (the first python3 on PATH may not).
inline const std::filesystem::path kPython = "/usr/bin/python3";
bool have_openpyxl();
// The script beside the tests.
std::filesystem::path xlsx_tool();

// LibreOffice's converter run directly (one process, so a time-out leaves nothing behind), with
// a private profile inside `profile_dir`. Returns true when it produced its output.
inline const std::filesystem::path kSoffice = "/usr/lib/libreoffice/program/soffice.bin";
bool libreoffice_convert(const std::filesystem::path& profile_dir, const std::string& format,
                         const std::filesystem::path& out_dir, const std::vector<std::filesystem::path>& inputs);

}  // namespace ondrask::excel::testing
