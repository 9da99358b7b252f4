/*
 * Reassembles page requests sent in pieces. Each message starting "ipc:piece " carries a head line
 * with a numeric id and "more" or "last", followed by text. Pieces accumulate per id under one
 * byte limit shared by all ids, and the last piece finishes the request and releases its bytes.
 */
#include "app/request_pieces.h"

#include <charconv>

namespace ondrask::app {
namespace {

constexpr std::string_view kPieceHead = "ipc:piece ";

}  // namespace

Result<std::optional<RequestPiece>> read_request_piece(std::string_view message) {
  // A message without the prefix is not a piece, so the result is empty rather than a refusal.
  if (!message.starts_with(kPieceHead)) return std::optional<RequestPiece>();
  const auto line_end = message.find('\n');
  const Failure refused{std::string("invalid request: a piece without its id and place")};
  if (line_end == std::string_view::npos) return refused;
  const std::string_view head = message.substr(kPieceHead.size(), line_end - kPieceHead.size());
  RequestPiece piece;
  const auto [after_id, error] = std::from_chars(head.data(), head.data() + head.size(), piece.id);
  if (error != std::errc() || after_id == head.data()) return refused;
  // Example: "ipc:piece 42 last\nabc" gives id 42, last set, and text "abc"; anything after the id
  // other than " more" or " last" is refused.
  const std::string_view place(after_id, head.data() + head.size() - after_id);
  if (place == " last")
    piece.last = true;
  else if (place != " more")
    return refused;
  piece.text = message.substr(line_end + 1);
  return std::optional<RequestPiece>(piece);
}

Result<std::optional<host::PageRequest>> RequestPieces::add(const RequestPiece& piece, const host::ListTakers& takers) {
  auto held = pending_.find(piece.id);
  // The limit covers all pending requests together; crossing it also drops this id's held text, so
  // a refused request leaves no bytes counted.
  if (pending_bytes_ + piece.text.size() > kMaxPendingBytes) {
    if (held != pending_.end()) drop(held);
    return Failure{std::string("invalid request: larger than ") + std::to_string(kMaxPendingBytes >> 20) + " MiB"};
  }
  if (held == pending_.end()) held = pending_.emplace(piece.id, std::make_unique<Pending>(takers)).first;
  held->second->request.add(std::string(piece.text));
  held->second->bytes += piece.text.size();
  pending_bytes_ += piece.text.size();
  if (!piece.last) return std::optional<host::PageRequest>();
  auto read = held->second->request.finish();
  // Dropped before the result is checked, so a request that fails to finish also frees its bytes.
  drop(held);
  if (!read) return Failure{read.error()};
  return std::optional<host::PageRequest>(std::move(*read));
}

void RequestPieces::drop(std::map<std::uint64_t, std::unique_ptr<Pending>>::iterator pending) {
  pending_bytes_ -= pending->second->bytes;
  pending_.erase(pending);
}

void RequestPieces::clear() {
  pending_.clear();
  pending_bytes_ = 0;
}

}  // namespace ondrask::app
