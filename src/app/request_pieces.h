#pragma once
// Requests too large for one script message come in pieces: the engine carries a text of many
// megabytes several times slower than the same text in messages of a megabyte each. Each piece is
// one message
//
//   "ipc:piece <id> more\n<text>"   or, for the request's last piece,   "ipc:piece <id> last\n<text>"
//
// with the pieces of one request sent in order under one id. A piece that is not the last is
// answered null; the last one by the reply to the request the pieces make together.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/streamed_request.h"
#include "core/result.h"
#include "host/page_request.h"

namespace ondrask::app {

struct RequestPiece {
  std::uint64_t id = 0;
  bool last = false;
  std::string_view text;
};

// The piece a message carries; none when the message is a whole request. A message that starts as
// a piece but whose head is not one is refused.
Result<std::optional<RequestPiece>> read_request_piece(std::string_view message);

class RequestPieces {
 public:
  // What the unfinished requests may hold together: far beyond any list a user keeps.
  static constexpr std::size_t kMaxPendingBytes = std::size_t{512} << 20;

  // Adds a piece; once its last piece is in, the request read from them all, or why it is
  // refused. Refused past the bound, and then the request's pieces so far are let go.
  // A request's first piece gives it `takers`, which may take its list arguments as they are read.
  Result<std::optional<host::PageRequest>> add(const RequestPiece& piece, const host::ListTakers& takers = {});
  // The page that sent the pieces is gone.
  void clear();

  // The text received of requests not yet finished.
  std::size_t pending_bytes() const { return pending_bytes_; }

 private:
  struct Pending {
    explicit Pending(const host::ListTakers& takers) : request(takers) {}
    StreamedRequest request;
    std::size_t bytes = 0;
  };
  void drop(std::map<std::uint64_t, std::unique_ptr<Pending>>::iterator pending);

  std::map<std::uint64_t, std::unique_ptr<Pending>> pending_;
  std::size_t pending_bytes_ = 0;
};

}  // namespace ondrask::app
