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
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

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
  // What the pieces not yet joined may hold together: far beyond any list a user keeps.
  static constexpr std::size_t kMaxPendingBytes = std::size_t{512} << 20;

  // Adds a piece; once its last piece is in, the whole request. Refused past the bound, and then
  // the request's pieces so far are let go.
  Result<std::optional<std::string>> add(const RequestPiece& piece);
  // The page that sent the pieces is gone.
  void clear();

  std::size_t pending_bytes() const { return pending_bytes_; }

 private:
  std::map<std::uint64_t, std::string> pending_;
  std::size_t pending_bytes_ = 0;
};

}  // namespace ondrask::app
