// Move making: random walks against the from-scratch checker, keys against FENs, counters, castling
// in Chess960, the null move and the draw test.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/benchmark.h"
#include "movegen/movegen.h"
#include "support/fen.h"

namespace {

// Plays one move given as text. The check flag has to come from the position before the move, so
// gives_check is evaluated as an argument of do_move. ASSERT_NE needs a function returning void
// and leaves only play itself: when the text matches no move, the failure is recorded, the
// position stays as it was and the calling test goes on.
void play(Position* pos, const char* text) {
  Move m = find_move(pos, text);
  ASSERT_NE(m, MOVE_NONE) << text;
  do_move(pos, m, gives_check(pos, pos->st, m));
}

// Values copied out of the position and its current state entry, so that they outlast the moves
// made afterwards and can be compared once those are undone.
struct Snapshot {
  Key key, pawnKey, materialKey;
  Score psq;
  uint32_t npm;
  Bitboard byType[7], byColor[2];
  uint8_t board[64];
};

// The braces fill the fields in declaration order, so the scalars here must stay in the order of
// the struct. The copy lengths come from the position's arrays, which therefore must not be larger
// than the snapshot's.
Snapshot snapshot(const Position* pos) {
  Snapshot s{pos->st->key, pos->st->pawnKey, pos->st->materialKey, pos->st->psq, pos->st->nonPawnMaterial, {}, {}, {}};
  std::copy(std::begin(pos->byTypeBB), std::end(pos->byTypeBB), s.byType);
  std::copy(std::begin(pos->byColorBB), std::end(pos->byColorBB), s.byColor);
  std::copy(std::begin(pos->board), std::end(pos->board), s.board);
  return s;
}

// The lengths 7, 2 and 64 repeat the array sizes declared in Snapshot and must change with them.
bool same(const Snapshot& a, const Snapshot& b) {
  return a.key == b.key && a.pawnKey == b.pawnKey && a.materialKey == b.materialKey && a.psq == b.psq &&
         a.npm == b.npm && std::equal(a.byType, a.byType + 7, b.byType) &&
         std::equal(a.byColor, a.byColor + 2, b.byColor) && std::equal(a.board, a.board + 64, b.board);
}

}  // namespace

// Every incremental value equals its recomputation after every move and every undo, the key of a
// position reached by moves equals the key of its FEN, and undoing a whole walk restores everything.
TEST(MakeMove, RandomWalksKeepEveryIncrementalValueExact) {
  // A fixed seed, with the raw generator output reduced by a modulo below, gives the same walks on
  // every run as long as the start list and the move order stay the same.
  std::mt19937 rng(2024);
  // The flag next to each FEN says whether it is set up as Chess960; it is also used when the
  // position is rebuilt from its FEN.
  std::vector<std::pair<const char*, bool>> starts;
  for (const char* f : BenchDefaults) starts.push_back({f, false});
  starts.push_back({"bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9", true});
  starts.push_back({"2nnrbkr/p1qppppp/8/1ppb4/6PP/3PP3/PPP2P2/BQNNRBKR w HEhe - 1 9", true});
  starts.push_back({"rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3", false});

  for (auto [fen, chess960] : starts) {
    for (int walk = 0; walk < 6; walk++) {
      auto tp = make_position(fen, chess960);
      Position* pos = &tp->pos;
      Snapshot before = snapshot(pos);
      std::vector<Move> played;
      for (int ply = 0; ply < 60; ply++) {
        ExtMove list[MAX_MOVES];
        ExtMove* end = generate_legal(pos, list);
        // Mate or stalemate ends the walk early, which also keeps the modulo below from dividing
        // by zero.
        if (end == list) break;
        Move m = list[rng() % (end - list)].move;
        do_move(pos, m, gives_check(pos, pos->st, m));
        played.push_back(m);
        const char* why = nullptr;
        ASSERT_TRUE(pos_is_ok(pos, &why)) << fen << " after " << played.size() << " moves: " << why;
        // A key recomputed from the FEN agrees (the FEN drops en-passant squares nobody can use,
        // exactly as do_move never records them).
        auto fromFen = make_position(fen_of(pos).c_str(), chess960);
        ASSERT_EQ(fromFen->pos.st->key, pos->st->key) << fen_of(pos);
        ASSERT_EQ(fromFen->pos.st->pawnKey, pos->st->pawnKey);
        ASSERT_EQ(fromFen->pos.st->materialKey, pos->st->materialKey);
      }
      // Moves are undone last first, since each undo needs the position its move led to.
      while (!played.empty()) {
        undo_move(pos, played.back());
        played.pop_back();
        const char* why = nullptr;
        ASSERT_TRUE(pos_is_ok(pos, &why)) << why;
      }
      EXPECT_TRUE(same(before, snapshot(pos))) << fen;
    }
  }
}

TEST(MakeMove, DoublePushRecordsEnPassantOnlyWhenCapturable) {
  auto tp = make_position(StartFEN);
  Position* pos = &tp->pos;
  play(pos, "e2e4");
  EXPECT_EQ(pos->st->epSquare, 0);
  auto fromFen = make_position("rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1");
  EXPECT_EQ(pos->st->key, fromFen->pos.st->key);

  // Here the black pawn on d4 attacks e3, so the double push leaves a square that can be captured
  // on.
  auto tp2 = make_position("rnbqkbnr/ppp1pppp/8/8/3p4/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
  play(&tp2->pos, "e2e4");
  EXPECT_EQ(tp2->pos.st->epSquare, SQ_E3);
}

TEST(MakeMove, CountersResetByCapturesPawnMovesAndNullMove) {
  auto tp = make_position("4k3/8/8/3p4/4P3/8/8/R3K2N w - - 10 30");
  Position* pos = &tp->pos;
  play(pos, "a1a2");
  EXPECT_EQ(pos->st->rule50, 11);
  EXPECT_EQ(pos->st->pliesFromNull, 1);
  do_null_move(pos);
  // A null move still counts towards rule50 (11 becomes 12) but restarts pliesFromNull at 0.
  EXPECT_EQ(pos->st->rule50, 12);
  EXPECT_EQ(pos->st->pliesFromNull, 0);
  undo_null_move(pos);
  const char* why = nullptr;
  EXPECT_TRUE(pos_is_ok(pos, &why)) << why;
  // The undo gives the turn back to Black, who still has to answer a1a2.
  play(pos, "e8d7");
  play(pos, "e4d5");
  EXPECT_EQ(pos->st->rule50, 0);
  EXPECT_EQ(pos->st->pliesFromNull, 0);
  EXPECT_EQ(pos->st->capturedPiece, B_PAWN);
}

TEST(MakeMove, CountersResetByPieceCaptures) {
  // Captures by pieces reset the counters as pawn moves do, whatever the victim.
  const char* moves[] = {"a1a7", "h1g3", "e1d2"};
  // The rook takes a rook, the knight a pawn and the king a knight, each starting from a rule50 of
  // 37.
  for (const char* m : moves) {
    auto tp = make_position("4k3/r7/8/8/8/6p1/3n4/R3K2N w - - 37 60");
    Position* pos = &tp->pos;
    play(pos, m);
    EXPECT_EQ(pos->st->rule50, 0) << m;
    EXPECT_EQ(pos->st->pliesFromNull, 0) << m;
  }
}

TEST(MakeMove, NullMoveFlipsSideAndDropsEnPassant) {
  auto tp = make_position("rnbqkbnr/ppp1pppp/8/8/3pP3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1");
  Position* pos = &tp->pos;
  Key k = pos->st->key;
  do_null_move(pos);
  EXPECT_EQ(pos->sideToMove, WHITE);
  EXPECT_EQ(pos->st->epSquare, 0);
  // Black's pawn on d4 makes e3 count in the key, so the null move has to take out the e-file term
  // as well as switch the side.
  EXPECT_EQ(pos->st->key, k ^ zob.enpassant[FILE_E] ^ zob.side);
  const char* why = nullptr;
  EXPECT_TRUE(pos_is_ok(pos, &why)) << why;
  undo_null_move(pos);
  EXPECT_EQ(pos->st->key, k);
}

TEST(MakeMove, Chess960CastlingMovesKingAndRookToTheirSquares) {
  struct { const char* fen; const char* move; Square king, rook; } cases[] = {
      {"4k3/8/8/8/8/8/8/5KR1 w G - 0 1", "f1g1", SQ_G1, SQ_F1},   // rook on g1 -> f1, king f1 -> g1
      {"4k3/8/8/8/8/8/8/4K1R1 w G - 0 1", "e1g1", SQ_G1, SQ_F1},
      {"4k3/8/8/8/8/8/8/RK6 w A - 0 1", "b1a1", SQ_C1, SQ_D1},
      {"4k3/8/8/8/8/8/8/2R3K1 w C - 0 1", "g1c1", SQ_C1, SQ_D1},   // king lands on the rook's square
      {"4k3/8/8/8/8/8/8/6KR w H - 0 1", "g1h1", SQ_G1, SQ_F1},     // king already on g1
      // The rook's side of the king, not its side of the board: long-side rooks on f1 and e1, short-side
      // rooks on c1 and d1.
      {"4k3/8/8/8/8/8/8/5RK1 w F - 0 1", "g1f1", SQ_C1, SQ_D1},
      {"4k3/8/8/8/8/8/8/4RK2 w E - 0 1", "f1e1", SQ_C1, SQ_D1},
      {"4k3/8/8/8/8/8/8/1KR5 w C - 0 1", "b1c1", SQ_G1, SQ_F1},
      {"4k3/8/8/8/8/8/8/2KR4 w D - 0 1", "c1d1", SQ_G1, SQ_F1},
  };
  for (auto c : cases) {
    auto tp = make_position(c.fen, true);
    Position* pos = &tp->pos;
    Snapshot before = snapshot(pos);
    Move m = find_move(pos, c.move);
    ASSERT_NE(m, MOVE_NONE) << c.fen;
    ASSERT_EQ(type_of_move(m), CASTLING);
    do_move(pos, m, gives_check(pos, pos->st, m));
    EXPECT_EQ(piece_on(pos, c.king), W_KING) << c.fen;
    EXPECT_EQ(piece_on(pos, c.rook), W_ROOK) << c.fen;
    EXPECT_EQ(pos->st->castlingRights, 0);
    const char* why = nullptr;
    EXPECT_TRUE(pos_is_ok(pos, &why)) << c.fen << ": " << why;
    undo_move(pos, m);
    EXPECT_TRUE(same(before, snapshot(pos))) << c.fen;
  }
}

TEST(MakeMove, CapturingACornerRookRemovesThatCastlingRight) {
  auto tp = make_position("r3k2r/8/8/8/8/8/6B1/R3K2R w KQkq - 0 1");
  Position* pos = &tp->pos;
  Key k = pos->st->key;
  play(pos, "g2a8");
  // The bishop takes the rook on a8, so only Black's queenside right goes; the other three stay.
  EXPECT_EQ(pos->st->castlingRights, WHITE_OO | WHITE_OOO | BLACK_OO);
  auto fromFen = make_position("B3k2r/8/8/8/8/8/8/R3K2R b KQk - 0 1");
  EXPECT_EQ(pos->st->key, fromFen->pos.st->key);
  EXPECT_NE(pos->st->key, k);
}

TEST(DrawTest, Repetitions) {
  // The same position after four plies is a repetition.
  auto tp = make_position("4k3/8/8/8/8/8/8/4K2N w - - 0 1");
  Position* pos = &tp->pos;
  for (const char* m : {"e1d1", "e8d8", "d1e1"}) play(pos, m);
  // After three plies White's king is back on e1 but Black's is still on d8. The fourth ply, d8e8,
  // restores the starting placement with the same side to move.
  EXPECT_FALSE(is_repetition(pos));
  play(pos, "d8e8");
  EXPECT_TRUE(is_repetition(pos));
  // A null move closes the window: positions before it no longer count.
  do_null_move(pos);
  do_null_move(pos);
  // Two null moves give the turn back, so the key equals the one two state entries earlier. The
  // next check thus shows that an equal key from before a null move is not counted.
  EXPECT_EQ(pos->st->key, (pos->st - 2)->key);
  EXPECT_FALSE(is_repetition(pos));
  // A pawn move closes it too.
  auto tp2 = make_position("4k3/8/8/8/8/8/4P3/4K3 w - - 0 1");
  pos = &tp2->pos;
  // The first four moves repeat the start position; e2e3 then sets pliesFromNull to 0 and leaves
  // nothing earlier to compare with.
  for (const char* m : {"e1d1", "e8d8", "d1e1", "d8e8", "e2e3"}) play(pos, m);
  EXPECT_EQ(pos->st->pliesFromNull, 0);
  EXPECT_FALSE(is_repetition(pos));
}
