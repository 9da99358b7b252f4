#pragma once
// Passes a worksheet's rows on to another sink on a worker thread, so that what that sink does
// with them overlaps the reading of the XML.

#include <memory>

#include "excel/xlsx_reader.h"

namespace ondrask::excel {

class RowHandOff final : public RowSink {
 public:
  // `inner` takes the rows on the worker, in the order they arrive here.
  explicit RowHandOff(RowSink& inner);
  // Stops the worker; rows not yet taken are dropped.
  ~RowHandOff() override;
  RowHandOff(const RowHandOff&) = delete;
  RowHandOff& operator=(const RowHandOff&) = delete;

  // The cells are moved out. A failure of the inner sink comes back from a later call, or from
  // finish().
  Result<void> row(std::uint32_t index, std::span<SheetCell> cells) override;
  void restart() override;
  // Waits until the inner sink has taken every row; its failure, if any.
  Result<void> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace ondrask::excel
