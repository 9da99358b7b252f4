// Feeds arbitrary bytes to the workbook reader as a package in memory. Small limits keep each run
// quick while still exercising the bound checks.
//
//   CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DONDRASK_FUZZ=ON -DONDRASK_TESTS=OFF \
//     -DONDRASK_ONLY="src/core;src/platform;src/excel"
//   cmake --build build/fuzz && build/fuzz/bin/excel_reader_fuzz -max_total_time=300 corpus/ seeds/
//
// Exported workbooks make good seeds; copies with stored (uncompressed) entries let mutations
// reach the XML directly.
#include <cstddef>
#include <cstdint>
#include <span>

#include "excel/workbook_records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ondrask::excel;
  auto archive = ZipArchive::open_memory(std::span(data, size));
  if (!archive) return 0;
  ReadLimits limits;
  limits.max_part_bytes = 4 * 1024 * 1024;
  limits.max_cells = 100'000;
  auto rows = read_records(*archive, limits);
  (void)rows;
  return 0;
}
