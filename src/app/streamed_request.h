#pragma once
// A request read as its pieces arrive, on a thread of its own: a list of a hundred thousand records
// is parsed while the page is still sending the rest of it, instead of after the last piece.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <streambuf>
#include <string>
#include <thread>

#include "core/result.h"
#include "host/page_request.h"

namespace ondrask::app {

class StreamedRequest {
 public:
  // `takers` may take list arguments as they are read (on the reader's thread).
  explicit StreamedRequest(host::ListTakers takers = {});
  // An unfinished request is abandoned: its reader stops at once.
  ~StreamedRequest();
  StreamedRequest(const StreamedRequest&) = delete;
  StreamedRequest& operator=(const StreamedRequest&) = delete;

  // The next piece of the text. Dropped once the reader has refused the text.
  void add(std::string piece);
  // After the last piece: the request, or why it was refused, once the reader is through.
  Result<host::PageRequest> finish();

 private:
  // Hands the reader each piece in turn, waiting for the next one to arrive; the text ends when
  // the request is finished or abandoned.
  class Pieces : public std::streambuf {
   public:
    explicit Pieces(StreamedRequest& owner) : owner_(owner) {}

   protected:
    int_type underflow() override;

   private:
    StreamedRequest& owner_;
    std::string current_;
  };

  void end();
  void read();

  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<std::string> waiting_;
  bool ended_ = false;
  bool reader_done_ = false;
  std::optional<Result<host::PageRequest>> read_;
  host::ListTakers takers_;
  Pieces pieces_{*this};
  std::thread reader_;  // last: it starts once everything above is in place
};

}  // namespace ondrask::app
