#include "app/request_pieces.h"

#include <gtest/gtest.h>

#include <string>

namespace ondrask::app {
namespace {

TEST(RequestPieces, AMessageIsAWholeRequestOrAPieceWithItsIdAndPlace) {
  struct Case {
    std::string message;
    bool refused;
    bool piece;
    std::uint64_t id = 0;
    bool last = false;
    std::string text = {};
  };
  const Case cases[] = {
      {R"({"cmd":"x"})", false, false},
      {"ipc:pieces 1 more\nx", false, false},  // not the head of a piece: an ordinary (bad) request
      {"ipc:piece 7 more\n{\"cmd\"", false, true, 7, false, "{\"cmd\""},
      {"ipc:piece 18446744073709551615 last\n", false, true, 18446744073709551615u, true, ""},
      {"ipc:piece 3 last\nline\nline", false, true, 3, true, "line\nline"},
      {"ipc:piece 7 more", true, false},
      {"ipc:piece x more\n", true, false},
      {"ipc:piece  7 more\n", true, false},
      {"ipc:piece 7 first\n", true, false},
      {"ipc:piece 7 last \n", true, false},
      {"ipc:piece 18446744073709551616 last\n", true, false},
  };
  for (const auto& c : cases) {
    auto read = read_request_piece(c.message);
    ASSERT_EQ(!read, c.refused) << c.message;
    if (!read) continue;
    ASSERT_EQ(read->has_value(), c.piece) << c.message;
    if (!c.piece) continue;
    EXPECT_EQ((*read)->id, c.id) << c.message;
    EXPECT_EQ((*read)->last, c.last) << c.message;
    EXPECT_EQ((*read)->text, c.text) << c.message;
  }
}

// The command and arguments that the pieces of one request make, or why they are refused.
std::string outcome(const Result<std::optional<host::PageRequest>>& read) {
  if (!read) return "refused: " + read.error();
  if (!*read) return "pending";
  return (*read)->command + " " + json::dump_compact((*read)->args);
}

std::string outcome(const Result<host::PageRequest>& read) {
  if (!read) return "refused: " + read.error();
  return read->command + " " + json::dump_compact(read->args);
}

TEST(RequestPieces, PiecesJoinInOrderPerIdAndLeaveNothingBehind) {
  RequestPieces pieces;
  EXPECT_EQ(outcome(pieces.add({1, false, R"({"cmd":)"})), "pending");
  EXPECT_EQ(outcome(pieces.add({2, false, R"({"cmd":"b","args":[1,)"})), "pending");
  EXPECT_EQ(outcome(pieces.add({1, false, R"("a")"})), "pending");
  EXPECT_EQ(outcome(pieces.add({1, true, "}"})), "a null");
  EXPECT_EQ(outcome(pieces.add({2, true, "2]}"})), "b [1,2]");
  EXPECT_EQ(outcome(pieces.add({3, true, R"({"cmd":"alone"})"})), "alone null");
  EXPECT_EQ(pieces.pending_bytes(), 0u);

  // A page that goes away leaves its unfinished requests behind: they are let go at once, though
  // their reader waits for more.
  EXPECT_EQ(outcome(pieces.add({4, false, "[1,"})), "pending");
  EXPECT_EQ(pieces.pending_bytes(), 3u);
  pieces.clear();
  EXPECT_EQ(pieces.pending_bytes(), 0u);
  EXPECT_EQ(outcome(pieces.add({4, true, R"({"cmd":"d"})"})), "d null");
}

// Pieces are read as they come, so a cut may fall anywhere: inside a name, an escape, a number, a
// literal or a character of several bytes. Each request reads as its whole text does.
TEST(RequestPieces, ARequestCutAnywhereReadsAsItsWholeText) {
  const std::string texts[] = {
      R"({"cmd":"export_excel","args":{"path":"/tmp/名单.xlsx","data":[["a\u00e9\"",null,-12.5e3,true,false,"😀"]]}})",
      R"({"cmd":"x","args":{"a":1,"a":2}})",  // refused: a key named twice
      R"({"cmd":"x","args":[1,2})",           // refused: a syntax error
      R"({"cmd":"x"} trailing)",
      R"([1])",  // refused: no command name
  };
  for (const auto& text : texts) {
    const std::string whole = outcome(host::read_page_request(text));
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
      RequestPieces pieces;
      std::string_view view(text);
      ASSERT_EQ(outcome(pieces.add({9, false, view.substr(0, cut)})), "pending");
      EXPECT_EQ(outcome(pieces.add({9, true, view.substr(cut)})), whole) << text << " cut at " << cut;
      EXPECT_EQ(pieces.pending_bytes(), 0u);
    }
  }
}

TEST(RequestPieces, ARequestRefusedEarlyIsAnsweredAtItsLastPiece) {
  RequestPieces pieces;
  EXPECT_EQ(outcome(pieces.add({1, false, "{nonsense"})), "pending");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(outcome(pieces.add({1, false, std::string(1000, ' ')})), "pending");
  auto refused = pieces.add({1, true, "}"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), outcome(host::read_page_request("{nonsense" + std::string(3000, ' ') + "}")).substr(9));
}

TEST(RequestPieces, PiecesPastTheBoundAreRefusedAndTheirRequestLetGo) {
  RequestPieces pieces;
  // Not JSON: the reader refuses it at its first letter and lets the rest go by unread.
  const std::string half(RequestPieces::kMaxPendingBytes / 2, 'x');
  EXPECT_EQ(outcome(pieces.add({1, false, half})), "pending");
  EXPECT_EQ(outcome(pieces.add({2, false, R"({"cmd":)"})), "pending");
  EXPECT_EQ(outcome(pieces.add({1, false, half.substr(10)})), "pending");
  auto refused = pieces.add({1, false, std::string(100, 'x')});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("larger than 512 MiB"), std::string::npos) << refused.error();
  EXPECT_EQ(pieces.pending_bytes(), 7u);  // only the other request's piece is counted
  EXPECT_EQ(outcome(pieces.add({2, true, R"("other"})"})), "other null");
  // The refused request's id starts afresh.
  EXPECT_EQ(outcome(pieces.add({1, true, R"({"cmd":"new"})"})), "new null");
}

}  // namespace
}  // namespace ondrask::app
