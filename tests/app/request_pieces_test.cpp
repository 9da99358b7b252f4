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

TEST(RequestPieces, PiecesJoinInOrderPerIdAndLeaveNothingBehind) {
  RequestPieces pieces;
  EXPECT_FALSE(*pieces.add({1, false, "{\"cmd\":"}));
  EXPECT_FALSE(*pieces.add({2, false, "[1,"}));
  EXPECT_FALSE(*pieces.add({1, false, "\"a\""}));
  EXPECT_EQ(**pieces.add({1, true, "}"}), R"({"cmd":"a"})");
  EXPECT_EQ(**pieces.add({2, true, "2]"}), "[1,2]");
  EXPECT_EQ(**pieces.add({3, true, "alone"}), "alone");
  EXPECT_EQ(pieces.pending_bytes(), 0u);

  // A page that goes away leaves its unfinished requests behind: they are let go.
  EXPECT_FALSE(*pieces.add({4, false, "abc"}));
  EXPECT_EQ(pieces.pending_bytes(), 3u);
  pieces.clear();
  EXPECT_EQ(pieces.pending_bytes(), 0u);
  EXPECT_EQ(**pieces.add({4, true, "d"}), "d");
}

TEST(RequestPieces, PiecesPastTheBoundAreRefusedAndTheirRequestLetGo) {
  RequestPieces pieces;
  const std::string half(RequestPieces::kMaxPendingBytes / 2, 'x');
  EXPECT_FALSE(*pieces.add({1, false, half}));
  EXPECT_FALSE(*pieces.add({2, false, "other"}));
  EXPECT_FALSE(*pieces.add({1, false, half.substr(10)}));
  auto refused = pieces.add({1, false, std::string(100, 'y')});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("larger than 512 MiB"), std::string::npos) << refused.error();
  EXPECT_EQ(pieces.pending_bytes(), 5u);  // only the other request's piece is held
  EXPECT_EQ(**pieces.add({2, true, "!"}), "other!");
  // The refused request's id starts afresh.
  EXPECT_EQ(**pieces.add({1, true, "new"}), "new");
}

}  // namespace
}  // namespace ondrask::app
