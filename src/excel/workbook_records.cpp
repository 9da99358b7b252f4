#include "excel/workbook_records.h"

#include <optional>
#include <span>

#include "excel/row_reader.h"

namespace ondrask::excel {
namespace {

constexpr std::string_view kSheetName = "Sheet1";
constexpr std::uint32_t kHeaderRow = 1;  // the second row; the notes row above it is not read

// The header row is the second row; every row below it that holds something is read as a
// record, and rows that fail are left out. Rows without cells would fail on their missing name,
// so they need no reading at all.
class RecordSink final : public RowSink {
 public:
  std::vector<ExcelData> rows;

  Result<void> row(std::uint32_t index, std::span<SheetCell> cells) override {
    if (index == kHeaderRow) {
      auto read = HeaderRow::read(cells);
      if (!read) return Failure{read.error()};
      header_ = std::move(*read);
      return {};
    }
    // Without header cells no column is recognised and every row fails.
    if (!header_) return {};
    if (auto record = header_->read_data_row(cells)) rows.push_back(std::move(*record));
    return {};
  }

  void restart() override {
    rows.clear();
    header_.reset();
  }

 private:
  std::optional<HeaderRow> header_;
};

}  // namespace

Result<std::vector<ExcelData>> read_records(ZipArchive& archive, const ReadLimits& limits) {
  RecordSink sink;
  if (auto r = read_worksheet(archive, kSheetName, kHeaderRow, limits, sink); !r) return Failure{r.error()};
  return std::move(sink.rows);
}

}  // namespace ondrask::excel
