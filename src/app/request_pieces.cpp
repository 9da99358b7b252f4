#include "app/request_pieces.h"

#include <charconv>

namespace ondrask::app {
namespace {

constexpr std::string_view kPieceHead = "ipc:piece ";

}  // namespace

Result<std::optional<RequestPiece>> read_request_piece(std::string_view message) {
  if (!message.starts_with(kPieceHead)) return std::optional<RequestPiece>();
  const auto line_end = message.find('\n');
  const Failure refused{std::string("invalid request: a piece without its id and place")};
  if (line_end == std::string_view::npos) return refused;
  const std::string_view head = message.substr(kPieceHead.size(), line_end - kPieceHead.size());
  RequestPiece piece;
  const auto [after_id, error] = std::from_chars(head.data(), head.data() + head.size(), piece.id);
  if (error != std::errc() || after_id == head.data()) return refused;
  const std::string_view place(after_id, head.data() + head.size() - after_id);
  if (place == " last")
    piece.last = true;
  else if (place != " more")
    return refused;
  piece.text = message.substr(line_end + 1);
  return std::optional<RequestPiece>(piece);
}

Result<std::optional<std::string>> RequestPieces::add(const RequestPiece& piece) {
  if (pending_bytes_ + piece.text.size() > kMaxPendingBytes) {
    if (auto held = pending_.find(piece.id); held != pending_.end()) {
      pending_bytes_ -= held->second.size();
      pending_.erase(held);
    }
    return Failure{std::string("invalid request: larger than ") + std::to_string(kMaxPendingBytes >> 20) + " MiB"};
  }
  auto& text = pending_[piece.id];
  text.append(piece.text);
  pending_bytes_ += piece.text.size();
  if (!piece.last) return std::optional<std::string>();
  std::string whole = std::move(text);
  pending_bytes_ -= whole.size();
  pending_.erase(piece.id);
  return std::optional<std::string>(std::move(whole));
}

void RequestPieces::clear() {
  pending_.clear();
  pending_bytes_ = 0;
}

}  // namespace ondrask::app
