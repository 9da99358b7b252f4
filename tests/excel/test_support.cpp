/*
 * Helpers for the workbook tests. They build zip packages with minizip, rewrite the sizes a zip
 * declares, read and write whole files, measure the heap, and run external programs under a time
 * limit. workbook_entries gives the parts of a minimal workbook, write_zip packs them, and
 * set_declared_size can then change the size recorded for one entry without changing its data. run
 * starts every external program; have_openpyxl and libreoffice_convert are built on it.
 */
#include "test_support.h"

#include <malloc.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <zip.h>

#include "platform/process.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's own count; its header does not come with every compiler.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace ondrask::excel::testing {

std::size_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();  // the sanitizer's allocator replaces malloc's
#else
  // glibc's uordblks counts the bytes in use in the arenas, and hblkhd counts the blocks served by
  // mmap. Large allocations land only in the second, so the two are added.
  auto info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

void write_zip(const std::filesystem::path& path, const Entries& entries, int level) {
  // Creates a new archive at the path.
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (!zip) throw std::runtime_error("cannot create " + path.string());
  for (const auto& [name, content] : entries) {
    // Each entry is opened in zip64 mode at the requested deflate level, so its local header may
    // keep its sizes in a zip64 field; set_declared_size leaves that case alone.
    zipOpenNewFileInZip64(zip, name.c_str(), nullptr, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, level, 1);
    // The length is passed as unsigned, so one entry must stay below 4 GiB.
    zipWriteInFileInZip(zip, content.data(), static_cast<unsigned>(content.size()));
    zipCloseFileInZip(zip);
  }
  zipClose(zip, nullptr);
}

// The workbook relationships always name a sharedStrings part, even when no such entry is written;
// the reader is then exercised on a missing table.
Entries workbook_entries(const std::string& sheet_xml, const std::string& shared_strings_xml) {
  const std::string main_ns = R"(xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main")";
  const std::string rel_ns = R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";
  const std::string rels_ns = R"(xmlns="http://schemas.openxmlformats.org/package/2006/relationships")";
  const std::string type = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  Entries entries = {
      {"_rels/.rels", "<Relationships " + rels_ns + "><Relationship Id=\"rId1\" Type=\"" + type +
                          "officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
      {"xl/workbook.xml", "<workbook " + main_ns + " " + rel_ns +
                              "><sheets><sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels", "<Relationships " + rels_ns + "><Relationship Id=\"rId1\" Type=\"" + type +
                                         "worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" "
                                         "Type=\"" + type + "sharedStrings\" Target=\"sharedStrings.xml\"/>"
                                         "</Relationships>"},
      {"xl/worksheets/sheet1.xml", sheet_xml},
  };
  // The shared-strings entry is appended only when XML for it is given, as the fifth entry.
  if (!shared_strings_xml.empty()) entries.emplace_back("xl/sharedStrings.xml", shared_strings_xml);
  return entries;
}

void set_declared_size(const std::filesystem::path& path, const std::string& entry, std::uint32_t size) {
  std::string zip = read_file(path);
  // Unsigned byte and little-endian 16-bit reads over the raw zip bytes.
  auto byte = [&](std::size_t at) { return std::size_t{static_cast<unsigned char>(zip[at])}; };
  auto u16 = [&](std::size_t at) { return byte(at) | byte(at + 1) << 8; };
  auto patch = [&](std::size_t at) {
    if (zip.compare(at, 4, "\xff\xff\xff\xff") == 0) return;  // the size is in a zip64 field
    // Writes the new size little-endian over the four bytes at that position.
    for (int k = 0; k < 4; ++k) zip[at + k] = static_cast<char>(size >> (8 * k));
  };
  int patched = 0;
  // Local headers: signature, name length at 26, name at 30, uncompressed size at 22. Central
  // headers: name length at 28, name at 46, uncompressed size at 24.
  for (std::size_t at = zip.find("PK\x03\x04"); at != std::string::npos; at = zip.find("PK\x03\x04", at + 4))
    if (at + 30 <= zip.size() && zip.compare(at + 30, u16(at + 26), entry) == 0 && u16(at + 26) == entry.size())
      patch(at + 22), ++patched;
  for (std::size_t at = zip.find("PK\x01\x02"); at != std::string::npos; at = zip.find("PK\x01\x02", at + 4))
    if (at + 46 <= zip.size() && zip.compare(at + 46, u16(at + 28), entry) == 0 && u16(at + 28) == entry.size())
      patch(at + 24), ++patched;
  // Exactly one local and one central header must match. A header whose size sits in a zip64 field
  // still counts toward the two, although its bytes stay unchanged.
  if (patched != 2) throw std::runtime_error("entry " + entry + " not found twice in " + path.string());
  write_file(path, zip);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void write_file(const std::filesystem::path& path, const std::string& content) {
  // An existing file is truncated and replaced.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

int run(const std::filesystem::path& program, const std::vector<std::string>& args, std::chrono::seconds limit) {
  auto spawned = platform::Process::spawn(program, args);
  // A program that cannot be started gives -1, the same as one that runs past its time.
  if (!spawned) return -1;
  auto& process = *spawned;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // Polls every 20 ms; a process ended by a signal gives -1 rather than an exit code.
    if (auto status = process->try_wait()) return WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // After the deadline the process is killed and then waited for, so no zombie is left behind.
  process->kill();
  process->wait();
  return -1;
}

bool have_openpyxl() {
  // Both conditions are needed: the fixed interpreter must exist, and importing openpyxl in it
  // must exit with 0.
  return std::filesystem::exists(kPython) && run(kPython, {"-c", "import openpyxl"}) == 0;
}

// EXCEL_TEST_DIR has to be defined by the build as the tests' source folder.
std::filesystem::path xlsx_tool() { return std::filesystem::path(EXCEL_TEST_DIR) / "xlsx_tool.py"; }

bool libreoffice_convert(const std::filesystem::path& profile_dir, const std::string& format,
                         const std::filesystem::path& out_dir, const std::vector<std::filesystem::path>& inputs) {
  // -env:UserInstallation points LibreOffice at the private profile, so it does not use the user's
  // own.
  std::vector<std::string> args = {"-env:UserInstallation=file://" + profile_dir.string(),
                                   "--headless", "--norestore", "--nologo", "--nodefault",
                                   "--convert-to", format, "--outdir", out_dir.string()};
  for (const auto& input : inputs) args.push_back(input.string());
  int code = run(kSoffice, args);
  // A new profile makes the first run ask for a restart (exit code 81) before it converts.
  if (code == 81) code = run(kSoffice, args);
  // Only the exit code is checked; the output files are not looked at here.
  return code == 0;
}

}  // namespace ondrask::excel::testing
