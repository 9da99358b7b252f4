#include "excel/row_handoff.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace ondrask::excel {
namespace {

// Rows go over in batches, so that the two threads meet once per batch rather than per row.
constexpr std::size_t kRowsPerBatch = 128;
// At most this many batches wait for the worker: the reader never runs far ahead in memory.
constexpr std::size_t kBatchesWaiting = 4;

struct Batch {
  std::vector<SheetCell> cells;
  std::vector<std::pair<std::uint32_t, std::size_t>> rows;  // index and cell count, in order
};

}  // namespace

struct RowHandOff::State {
  RowSink& inner;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Batch> waiting;
  bool busy = false;  // the worker holds a batch
  bool stopping = false;
  std::optional<Failure> failure;
  Batch filling;
  std::jthread worker;

  explicit State(RowSink& sink) : inner(sink), worker([this] { work(); }) {}

  void work() {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return stopping || !waiting.empty(); });
      if (stopping) return;
      Batch batch = std::move(waiting.front());
      waiting.pop_front();
      busy = true;
      bool failed = failure.has_value();
      lock.unlock();
      changed.notify_all();
      std::optional<Failure> outcome;
      std::size_t begin = 0;
      for (const auto& [index, count] : batch.rows) {
        if (!failed && !outcome) {
          auto r = inner.row(index, std::span(batch.cells).subspan(begin, count));
          if (!r) outcome = Failure{r.error()};
        }
        begin += count;
      }
      lock.lock();
      if (outcome && !failure) failure = std::move(outcome);
      busy = false;
      changed.notify_all();
    }
  }

  void send() {
    if (filling.rows.empty()) return;
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return waiting.size() < kBatchesWaiting; });
    waiting.push_back(std::move(filling));
    filling = Batch{};
    lock.unlock();
    changed.notify_all();
  }

  // Sends what is left and waits until the worker has taken every row.
  std::unique_lock<std::mutex> drain() {
    send();
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return waiting.empty() && !busy; });
    return lock;
  }

  Result<void> failed() {
    std::lock_guard lock(mutex);
    if (failure) return *failure;
    return {};
  }
};

RowHandOff::RowHandOff(RowSink& inner) : state_(std::make_unique<State>(inner)) {}

RowHandOff::~RowHandOff() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->changed.notify_all();
  state_->worker.join();
}

Result<void> RowHandOff::row(std::uint32_t index, std::span<SheetCell> cells) {
  auto& batch = state_->filling;
  batch.cells.insert(batch.cells.end(), std::make_move_iterator(cells.begin()), std::make_move_iterator(cells.end()));
  batch.rows.emplace_back(index, cells.size());
  if (batch.rows.size() < kRowsPerBatch) return {};
  state_->send();
  return state_->failed();
}

void RowHandOff::restart() {
  // The worker is idle while the lock is held, so the inner sink can be restarted from here; a
  // failure so far is forgotten with the rows, as they all come again.
  auto idle = state_->drain();
  state_->failure.reset();
  state_->inner.restart();
}

Result<void> RowHandOff::finish() {
  auto idle = state_->drain();
  if (state_->failure) return *state_->failure;
  return {};
}

}  // namespace ondrask::excel
