// Export and import of an instance list of 10,000 records (or --records N): time and peak memory
// of this project's writer and reader against openpyxl doing the same work, as ratios. Then the
// import of a zip bomb, a workbook of about 1 MiB whose sheet inflates to 1 GiB: how long the
// reader takes to refuse it, and of a shared-strings bomb: 214 million empty strings of which the
// sheet uses the first, with stored padding that lets the table's part inflate that far.
//
//   excel_bench [--records N] [--runs R]
//
// Each measurement runs in a fresh process of its own (this program again, or openpyxl's script),
// so that its peak resident size is its own; the best time of R runs is shown. The openpyxl side
// needs /usr/bin/python3 with openpyxl.
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <spdlog/sinks/null_sink.h>
#include <zip.h>

#include "core/logging.h"
#include "excel/exporter.h"
#include "excel/importer.h"
#include "platform/process.h"

namespace {

using ondrask::excel::ExcelCommandData;

struct Sample {
  double seconds = 0;
  long base_kb = 0;
  long peak_kb = 0;
  long after_kb = 0;  // resident size once the work is done (an import's records dropped, as the command does)
  std::size_t records = 0;
};

std::vector<ExcelCommandData> make_records(int count) {
  static const char* engines[] = {"chrome", "edge", "brave"};
  static const char* protocols[] = {"http", "https", "socks5"};
  std::vector<ExcelCommandData> records;
  records.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    char id[40];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
    records.push_back({id, "实例 " + std::to_string(i), engines[i % 3], protocols[i % 3],
                       "10.0." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256),
                       std::to_string(1024 + i % 60000), "user" + std::to_string(i), "pass" + std::to_string(i),
                       "tag-a,tag-b", "https://example.test/" + std::to_string(i), std::to_string(9000 + i % 1000)});
  }
  return records;
}

// Writes the parts of one zip package in turn; `close` says whether every step succeeded.
class PackageWriter {
 public:
  explicit PackageWriter(const std::filesystem::path& path)
      : zip_(zipOpen64(path.c_str(), APPEND_STATUS_CREATE)), ok_(zip_ != nullptr) {}
  PackageWriter(const PackageWriter&) = delete;
  PackageWriter& operator=(const PackageWriter&) = delete;
  ~PackageWriter() {
    if (zip_) zipClose(zip_, nullptr);
  }

  // A part whose content `write` gives through `bytes`: deflated, or stored when `method` is 0.
  void add(const std::string& name, int method, const std::function<bool()>& write) {
    ok_ = ok_ &&
          zipOpenNewFileInZip64(zip_, name.c_str(), nullptr, nullptr, 0, nullptr, 0, nullptr, method,
                                method ? 9 : 0, 1) == ZIP_OK &&
          write() && zipCloseFileInZip(zip_) == ZIP_OK;
  }
  void add(const std::string& name, const std::string& content) {
    add(name, Z_DEFLATED, [&] { return bytes(content); });
  }
  bool bytes(const std::string& content) {
    return zipWriteInFileInZip(zip_, content.data(), static_cast<unsigned>(content.size())) == ZIP_OK;
  }
  bool close() {
    const bool closed = zip_ && zipClose(std::exchange(zip_, nullptr), nullptr) == ZIP_OK;
    return closed && ok_;
  }

 private:
  zipFile zip_;
  bool ok_;
};

// The package and workbook parts that name the one sheet, and its shared strings when asked.
void add_workbook_parts(PackageWriter& package, bool shared_strings) {
  const std::string rels = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  package.add("_rels/.rels", "<Relationships><Relationship Id=\"rId1\" Type=\"" + rels +
                                 "officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>");
  package.add("xl/workbook.xml", "<workbook xmlns:r=\"" + rels.substr(0, rels.size() - 1) +
                                     "\"><sheets><sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>");
  std::string workbook_rels =
      "<Relationships><Relationship Id=\"rId1\" Type=\"" + rels + "worksheet\" Target=\"worksheets/sheet1.xml\"/>";
  if (shared_strings)
    workbook_rels += "<Relationship Id=\"rId2\" Type=\"" + rels + "sharedStrings\" Target=\"sharedStrings.xml\"/>";
  package.add("xl/_rels/workbook.xml.rels", workbook_rels + "</Relationships>");
}

// A workbook whose sheet part is 1 GiB of spaces after its first row, deflated to about 1 MiB.
bool write_bomb(const std::filesystem::path& path) {
  PackageWriter package(path);
  add_workbook_parts(package, false);
  const std::string spaces(std::size_t{1} << 20, ' ');
  package.add("xl/worksheets/sheet1.xml", Z_DEFLATED, [&] {
    bool written = package.bytes("<worksheet><sheetData><row r=\"1\"><c><v>1</v></c></row>");
    for (int mib = 0; written && mib < 1024; ++mib) written = package.bytes(spaces);
    return written;
  });
  return package.close();
}

// A workbook of about 2.8 MiB whose one cell names shared string 0 of a table of 214,000,000
// empty strings (1 GiB inflated); 1.2 MB of stored padding lifts the bound on how far a part of
// a package that size may inflate above the table's size.
bool write_shared_strings_bomb(const std::filesystem::path& path) {
  PackageWriter package(path);
  add_workbook_parts(package, true);
  package.add("xl/worksheets/sheet1.xml",
              "<worksheet><sheetData><row r=\"2\"><c r=\"A2\" t=\"s\"><v>0</v></c></row></sheetData></worksheet>");
  std::string padding(1'200'000, '\0');
  for (std::size_t i = 0; i < padding.size(); ++i) padding[i] = static_cast<char>((i * 2654435761u) >> 13);
  package.add("xl/media/padding.bin", 0, [&] { return package.bytes(padding); });
  std::string items;
  for (int i = 0; i < 200'000; ++i) items += "<si/>";
  package.add("xl/sharedStrings.xml", Z_DEFLATED, [&] {
    bool written = package.bytes("<sst>");
    for (int chunk = 0; written && chunk < 1070; ++chunk) written = package.bytes(items);
    return written && package.bytes("</sst>");
  });
  return package.close();
}

long peak_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

long resident_kb() {
  long pages = 0, resident = 0;
  if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// One measurement: `program` does the work and writes what it measured to `result` as JSON.
std::optional<Sample> measure(const std::filesystem::path& program, const std::vector<std::string>& args,
                              const std::filesystem::path& result) {
  std::error_code ec;
  std::filesystem::remove(result, ec);
  auto process = ondrask::platform::Process::spawn(program, args);
  if (!process) return std::nullopt;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  std::optional<int> status;
  while (!(status = (*process)->try_wait()) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!status) {
    (*process)->kill();
    (*process)->wait();
    return std::nullopt;
  }
  if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return std::nullopt;
  auto json = nlohmann::json::parse(std::ifstream(result), nullptr, false);
  if (json.is_discarded()) return std::nullopt;
  return Sample{json["seconds"], json["base_kb"], json["peak_kb"], json.value("after_kb", 0L), json["records"]};
}

std::optional<Sample> best_of(int runs, const std::function<std::optional<Sample>()>& once) {
  std::optional<Sample> best;
  for (int i = 0; i < runs; ++i) {
    auto s = once();
    if (!s) return std::nullopt;
    if (!best || s->seconds < best->seconds) best = s;
  }
  return best;
}

// `compared`: whether openpyxl did the same work (its columns follow).
void print_row(const char* what, const std::optional<Sample>& ours, const std::optional<Sample>& reference,
               bool compared = true) {
  auto mib = [](long kb) { return static_cast<double>(kb) / 1024.0; };
  if (!ours) {
    std::printf("%-7s  failed\n", what);
    return;
  }
  std::printf("%-7s %8zu %10.1f %10.1f %10.1f %10.1f", what, ours->records, ours->seconds * 1e3, mib(ours->peak_kb),
              mib(ours->peak_kb - ours->base_kb), mib(ours->after_kb));
  if (reference) {
    std::printf(" %12.1f %10.1f %10.1f %9.1fx %9.1fx\n", reference->seconds * 1e3, mib(reference->peak_kb),
                mib(reference->peak_kb - reference->base_kb), reference->seconds / ours->seconds,
                static_cast<double>(reference->peak_kb - reference->base_kb) /
                    static_cast<double>(std::max(1L, ours->peak_kb - ours->base_kb)));
  } else {
    std::printf(compared ? "  (openpyxl not available)\n" : "\n");
  }
}

// The measured side of this program: --child export PATH COUNT RESULT, --child import PATH RESULT,
// --child refuse PATH RESULT (an import that must fail) or --child either PATH RESULT (an import that
// may read the file or refuse it).
int run_child(const std::vector<std::string>& args) {
  // The import's log line is built as in the application but written nowhere.
  ondrask::log::install_subscriber(ondrask::log::Filter::info_default(),
                                   std::make_shared<spdlog::sinks::null_sink_mt>());
  const bool exporting = args.at(0) == "export";
  const std::filesystem::path path = args.at(1);
  const auto records = exporting ? make_records(std::stoi(args.at(2))) : std::vector<ExcelCommandData>{};
  const long base_kb = peak_kb();
  auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  std::size_t count = 0;
  double seconds = 0;
  if (exporting) {
    if (!ondrask::excel::export_excel(path, records)) return 2;
    seconds = elapsed();
    count = records.size();
  } else if (args.at(0) == "refuse") {
    // The import must fail; its time to do so is what is measured.
    if (ondrask::excel::import_excel(path)) return 2;
    seconds = elapsed();
  } else if (args.at(0) == "either") {
    auto imported = ondrask::excel::import_excel(path);
    seconds = elapsed();
    count = imported ? imported->size() : 0;
  } else {
    auto imported = ondrask::excel::import_excel(path);
    seconds = elapsed();
    if (!imported) {
      std::fprintf(stderr, "%s\n", imported.error().c_str());
      return 2;
    }
    count = imported->size();
    imported->clear();
    imported->shrink_to_fit();
    malloc_trim(0);  // what the command does once it has answered
  }
  nlohmann::json result{{"seconds", seconds}, {"base_kb", base_kb}, {"peak_kb", peak_kb()},
                        {"after_kb", resident_kb()}, {"records", count}};
  std::ofstream(args.back()) << result.dump();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--child") return run_child({argv + 2, argv + argc});
  int count = 10'000;
  int runs = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--records") count = std::atoi(argv[i + 1]);
    else if (flag == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
  }
  auto dir = std::filesystem::temp_directory_path() / ("excel-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto ours_file = dir / "ours.xlsx";
  auto theirs_file = dir / "openpyxl.xlsx";
  auto result_file = dir / "result.json";
  auto self = std::filesystem::read_symlink("/proc/self/exe");
  auto script = std::filesystem::path(EXCEL_BENCH_DIR) / "openpyxl_bench.py";
  const auto python = std::filesystem::path("/usr/bin/python3");
  const auto n = std::to_string(count);

  auto ours_export = best_of(runs, [&] {
    return measure(self, {"--child", "export", ours_file.string(), n, result_file.string()}, result_file);
  });
  auto ours_import = best_of(runs, [&] {
    return measure(self, {"--child", "import", ours_file.string(), result_file.string()}, result_file);
  });
  auto theirs_export = best_of(runs, [&] {
    return measure(python, {script.string(), "export", theirs_file.string(), n, result_file.string()}, result_file);
  });
  // Both readers read the same file: the one this project writes.
  auto theirs_import = best_of(runs, [&] {
    return measure(python, {script.string(), "import", ours_file.string(), result_file.string()}, result_file);
  });

  std::printf(
      "%d records, best of %d runs; memory is peak resident size, its growth during the work, and the resident size "
      "after it\n",
      count, runs);
  std::printf("%-7s %8s %10s %10s %10s %10s %12s %10s %10s %10s %10s\n", "", "records", "ours ms", "peak MiB",
              "grow MiB", "after MiB", "openpyxl ms", "peak MiB", "grow MiB", "speed-up", "memory");
  print_row("export", ours_export, theirs_export);
  print_row("import", ours_import, theirs_import);

  // openpyxl has no bound on a part's size: only this reader is timed on the bomb.
  auto bomb_file = dir / "bomb.xlsx";
  std::optional<Sample> bomb;
  if (write_bomb(bomb_file)) {
    bomb = best_of(runs, [&] {
      return measure(self, {"--child", "refuse", bomb_file.string(), result_file.string()}, result_file);
    });
    std::printf("zip bomb of %.1f MiB, 1 GiB inflated:\n",
                static_cast<double>(std::filesystem::file_size(bomb_file)) / (1024.0 * 1024.0));
  }
  print_row("bomb", bomb, std::nullopt, false);

  // Measured once: before its table was bounded, the reader took over a minute and 2 GiB on it.
  auto strings_bomb_file = dir / "strings-bomb.xlsx";
  std::optional<Sample> strings_bomb;
  if (write_shared_strings_bomb(strings_bomb_file)) {
    strings_bomb = measure(self, {"--child", "either", strings_bomb_file.string(), result_file.string()}, result_file);
    std::printf("shared-strings bomb of %.2f MiB, 214,000,000 strings in 1 GiB inflated:\n",
                static_cast<double>(std::filesystem::file_size(strings_bomb_file)) / (1024.0 * 1024.0));
  }
  print_row("strings", strings_bomb, std::nullopt, false);

  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return ours_export && ours_import && bomb && strings_bomb ? 0 : 1;
}
