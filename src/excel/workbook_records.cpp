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
  explicit RecordSink(RowsDebugText* log_text) : log_text_(log_text) {}

  std::vector<ExcelCommandData> records;

  Result<void> row(std::uint32_t index, std::span<SheetCell> cells) override {
    if (index == kHeaderRow) {
      auto read = HeaderRow::read(cells);
      if (!read) return Failure{read.error()};
      header_ = std::move(*read);
      return {};
    }
    // Without header cells no column is recognised and every row fails.
    if (!header_) return {};
    if (auto data = header_->read_data_row(cells)) {
      if (log_text_) log_text_->add(*data);
      records.push_back(move_fields<ExcelCommandData>(std::move(*data)));
    }
    return {};
  }

  void restart() override {
    records.clear();
    if (log_text_) log_text_->clear();
    header_.reset();
  }

 private:
  RowsDebugText* log_text_;
  std::optional<HeaderRow> header_;
};

}  // namespace

Result<std::vector<ExcelCommandData>> read_records(ZipArchive& archive, const ReadLimits& limits,
                                                   RowsDebugText* log_text) {
  RecordSink sink(log_text);
  if (auto read = read_worksheet(archive, kSheetName, kHeaderRow, limits, sink); !read) return Failure{read.error()};
  return std::move(sink.records);
}

}  // namespace ondrask::excel
