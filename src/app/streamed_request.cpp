/*
 * Runs the page-request reader on its own thread, fed through a streambuf that blocks until add
 * queues a piece or end marks the text complete; finish joins the thread and returns its result.
 */
#include "app/streamed_request.h"

#include <istream>

namespace ondrask::app {

StreamedRequest::StreamedRequest(host::ListTakers takers) : takers_(std::move(takers)), reader_([this] { read(); }) {}

StreamedRequest::~StreamedRequest() {
  if (!reader_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    waiting_.clear();  // nothing more is read of it
    ended_ = true;
  }
  arrived_.notify_one();
  reader_.join();
}

void StreamedRequest::add(std::string piece) {
  // Empty pieces are skipped because underflow returns the first character of each piece it takes.
  if (piece.empty()) return;
  {
    std::lock_guard lock(mutex_);
    if (reader_done_ || ended_) return;
    waiting_.push_back(std::move(piece));
  }
  arrived_.notify_one();
}

void StreamedRequest::end() {
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  arrived_.notify_one();
}

Result<host::PageRequest> StreamedRequest::finish() {
  end();
  reader_.join();
  return std::move(*read_);
}

void StreamedRequest::read() {
  Result<host::PageRequest> request = Failure{std::string("invalid request: not read")};
  try {
    std::istream text(&pieces_);
    request = host::read_page_request(text, takers_);
  } catch (const std::exception& e) {
    request = Failure{std::string("invalid request: ") + e.what()};
  }
  std::lock_guard lock(mutex_);
  read_.emplace(std::move(request));
  reader_done_ = true;
  // Queued text is freed once reading is over; later pieces are dropped by add.
  waiting_.clear();
}

StreamedRequest::Pieces::int_type StreamedRequest::Pieces::underflow() {
  std::unique_lock lock(owner_.mutex_);
  owner_.arrived_.wait(lock, [&] { return !owner_.waiting_.empty() || owner_.ended_; });
  // End of text only when the queue is empty and the request ended, so pieces queued before end
  // are still read.
  if (owner_.waiting_.empty()) return traits_type::eof();
  current_ = std::move(owner_.waiting_.front());  // frees the piece read before
  owner_.waiting_.pop_front();
  setg(current_.data(), current_.data(), current_.data() + current_.size());
  return traits_type::to_int_type(current_.front());
}

}  // namespace ondrask::app
