// Reading and writing FEN: round trips, castling letters, en passant, counters, the material signature,
// and FENs that describe no playable position.
#include <gtest/gtest.h>

#include <string>

#include "support/fen.h"

namespace {

Bitboard squares(std::initializer_list<Square> list) {
  Bitboard b = 0;
  for (Square s : list) b |= sq_bb(s);
  return b;
}

}  // namespace

TEST(Fen, RoundTripsAndStateOfStartPosition) {
  auto tp = make_position(StartFEN);
  Position* pos = &tp->pos;
  EXPECT_EQ(fen_of(pos), StartFEN);
  EXPECT_EQ(pos->st->castlingRights, ANY_CASTLING);
  EXPECT_EQ(pos->castlingRookSquare[WHITE_OO], SQ_H1);
  EXPECT_EQ(pos->castlingPath[WHITE_OO], squares({SQ_F1, SQ_G1}));
  EXPECT_EQ(pos->castlingPath[WHITE_OOO], squares({SQ_B1, SQ_C1, SQ_D1}));
  EXPECT_EQ(pos->gamePly, 0);
  Key mk = pos->st->materialKey;
  EXPECT_EQ(mk & 0xFF, 32u);
  EXPECT_EQ((mk >> 8) & 0xF, 8u);
  EXPECT_EQ((mk >> 12) & 0xF, 2u);
  EXPECT_EQ((mk >> 28) & 0xF, 8u);
  const char* why = nullptr;
  EXPECT_TRUE(pos_is_ok(pos, &why)) << why;
}

TEST(Fen, RoundTripTable) {
  const char* fens[] = {
      "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 10",
      "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 11",
      "4rrk1/pp1n3p/3q2pQ/2p1pb2/2PP4/2P3N1/P2B2PP/4RRK1 b - - 7 19",
      "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3",
      "8/R7/2q5/8/6k1/8/1P5p/K6R w - - 0 124",
  };
  for (const char* f : fens) {
    auto tp = make_position(f);
    EXPECT_EQ(fen_of(&tp->pos), f);
    const char* why = nullptr;
    EXPECT_TRUE(pos_is_ok(&tp->pos, &why)) << f << ": " << why;
  }
}

TEST(Fen, EnPassantSquareKeptOnlyWhenCapturable) {
  // After 1.e4 nothing can take on e3.
  auto none = make_position("rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1");
  EXPECT_EQ(none->pos.st->epSquare, 0);
  auto noEp = make_position("rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1");
  EXPECT_EQ(none->pos.st->key, noEp->pos.st->key);

  auto kept = make_position("rnbqkbnr/ppp1pppp/8/8/3pP3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1");
  EXPECT_EQ(kept->pos.st->epSquare, SQ_E3);
  auto keptNoEp = make_position("rnbqkbnr/ppp1pppp/8/8/3pP3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1");
  EXPECT_EQ(kept->pos.st->key, keptNoEp->pos.st->key ^ zob.enpassant[FILE_E]);

  // A square on the wrong side's rank, or without the pushed pawn in front of it, is dropped: an
  // en-passant capture from it would remove a piece that is not there.
  const char* bogus[] = {
      "rnbqkbnr/ppp1pppp/8/8/3pP3/8/PPPP1PPP/RNBQKBNR w KQkq e3 0 1",
      "4k3/8/8/8/3p4/8/8/4K3 b - e3 0 1",
      "4k3/8/8/8/3pP3/8/4P3/4K3 b - e3 0 1",
  };
  for (const char* f : bogus) EXPECT_EQ(make_position(f)->pos.st->epSquare, 0) << f;
}

TEST(Fen, MoveCountersAndGamePly) {
  struct { const char* fen; int ply; int rule50; const char* back; } cases[] = {
      {"4k3/8/8/8/8/8/8/4K3 w - - 0 0", 0, 0, "4k3/8/8/8/8/8/8/4K3 w - - 0 1"},
      {"4k3/8/8/8/8/8/8/4K3 w - - 0 1", 0, 0, "4k3/8/8/8/8/8/8/4K3 w - - 0 1"},
      {"4k3/8/8/8/8/8/8/4K3 b - - 3 10", 19, 3, "4k3/8/8/8/8/8/8/4K3 b - - 3 10"},
      {"4k3/8/8/8/8/8/8/4K3 b - -", 1, 0, "4k3/8/8/8/8/8/8/4K3 b - - 0 1"},
      // Counts past their fields: the fifty-move counter stops at 100, where every count means a draw to
      // claim; the move number at the last one the 16-bit game ply holds. Neither wraps.
      {"4k3/8/8/8/8/8/8/4K3 w - - 100 32768", 65534, 100, "4k3/8/8/8/8/8/8/4K3 w - - 100 32768"},
      {"4k3/8/8/8/8/8/8/4K3 w - - 300 40000", 65534, 100, "4k3/8/8/8/8/8/8/4K3 w - - 100 32768"},
      {"4k3/8/8/8/8/8/8/4K3 b - - 256 65537", 65535, 100, "4k3/8/8/8/8/8/8/4K3 b - - 100 32768"},
      {"4k3/8/8/8/8/8/8/4K3 w - - 99999999999 99999999999", 65534, 100, "4k3/8/8/8/8/8/8/4K3 w - - 100 32768"},
  };
  for (auto c : cases) {
    auto tp = make_position(c.fen);
    EXPECT_EQ(tp->pos.gamePly, c.ply) << c.fen;
    EXPECT_EQ(tp->pos.st->rule50, c.rule50) << c.fen;
    EXPECT_EQ(fen_of(&tp->pos), c.back) << c.fen;
  }
}

TEST(Fen, CastlingLettersStandardAndChess960) {
  // King on f1 with rooks on b1 and g1: KQ, GB and mixtures name the same rights.
  const char* forms[] = {"1r3kr1/8/8/8/8/8/8/1R3KR1 w KQkq - 0 1", "1r3kr1/8/8/8/8/8/8/1R3KR1 w GBgb - 0 1",
                         "1r3kr1/8/8/8/8/8/8/1R3KR1 w KBgq - 0 1"};
  Key key = 0;
  for (const char* f : forms) {
    auto tp = make_position(f, true);
    Position* pos = &tp->pos;
    EXPECT_EQ(pos->st->castlingRights, ANY_CASTLING) << f;
    EXPECT_EQ(pos->castlingRookSquare[WHITE_OO], SQ_G1);
    EXPECT_EQ(pos->castlingRookSquare[WHITE_OOO], SQ_B1);
    EXPECT_EQ(pos->castlingRookSquare[BLACK_OOO], SQ_B8);
    EXPECT_EQ(fen_of(pos), "1r3kr1/8/8/8/8/8/8/1R3KR1 w GBgb - 0 1");
    if (key) {
      EXPECT_EQ(pos->st->key, key);
    }
    key = pos->st->key;
  }
  auto hah = make_position("r3k2r/8/8/8/8/8/8/R3K2R w HAha - 0 1", true);
  EXPECT_EQ(hah->pos.st->castlingRights, ANY_CASTLING);
  auto std = make_position("r3k2r/8/8/8/8/8/8/R3K2R w HAha - 0 1", false);
  EXPECT_EQ(fen_of(&std->pos), "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1");
}

// A right's side is where its rook stands against the king, wherever the two stand: a long-side rook
// may be on the e, f or g file and a short-side one on the b, c or d file.
TEST(Fen, Chess960CastlingSideIsTheRookAgainstTheKing) {
  struct Side {
    Square rook;
    Bitboard path;
  };
  struct {
    const char* fen;
    Side longSide, shortSide;
  } cases[] = {
      {"5rkr/8/8/8/8/8/8/5RKR w HFhf - 0 1", {SQ_F1, sq_bb(SQ_C1) | sq_bb(SQ_D1) | sq_bb(SQ_E1)}, {SQ_H1, sq_bb(SQ_F1)}},
      {"4rk1r/8/8/8/8/8/8/4RK1R w HEhe - 0 1", {SQ_E1, sq_bb(SQ_C1) | sq_bb(SQ_D1)}, {SQ_H1, sq_bb(SQ_G1)}},
      {"rkr5/8/8/8/8/8/8/RKR5 w CAca - 0 1", {SQ_A1, sq_bb(SQ_C1) | sq_bb(SQ_D1)},
       {SQ_C1, sq_bb(SQ_D1) | sq_bb(SQ_E1) | sq_bb(SQ_F1) | sq_bb(SQ_G1)}},
      {"1rkr4/8/8/8/8/8/8/1RKR4 w DBdb - 0 1", {SQ_B1, sq_bb(SQ_D1)}, {SQ_D1, sq_bb(SQ_E1) | sq_bb(SQ_F1) | sq_bb(SQ_G1)}},
  };
  for (auto c : cases) {
    auto tp = make_position(c.fen, true);
    const Position* pos = &tp->pos;
    EXPECT_EQ(pos->st->castlingRights, ANY_CASTLING) << c.fen;
    for (Color us : {WHITE, BLACK}) {
      const int longRight = WHITE_OOO << (2 * us), shortRight = WHITE_OO << (2 * us);
      const Bitboard mirror = us == WHITE ? 0 : 56;
      auto relative = [us](Bitboard b) { return us == WHITE ? b : b << 56; };
      EXPECT_EQ(pos->castlingRookSquare[longRight], c.longSide.rook + mirror) << c.fen;
      EXPECT_EQ(pos->castlingRookSquare[shortRight], c.shortSide.rook + mirror) << c.fen;
      EXPECT_EQ(pos->castlingPath[longRight], relative(c.longSide.path)) << c.fen;
      EXPECT_EQ(pos->castlingPath[shortRight], relative(c.shortSide.path)) << c.fen;
    }
    EXPECT_EQ(fen_of(pos), c.fen);
    const char* why = nullptr;
    EXPECT_TRUE(pos_is_ok(pos, &why)) << c.fen << ": " << why;
  }
}

TEST(Fen, CastlingLettersWithoutTheirRookAreIgnored) {
  struct { const char* fen; int rights; } cases[] = {
      {"4k3/8/8/8/8/8/8/4K3 w KQkq - 0 1", 0},          // no rooks at all
      {"r3k3/8/8/8/8/8/8/4K2R w KQkq - 0 1", WHITE_OO | BLACK_OOO},
      {"4k3/8/8/8/8/8/4K3/R6R w KQ - 0 1", 0},          // king off its back rank
      {"4k3/8/8/8/8/8/8/R3K2R w CF - 0 1", 0},          // files without a rook
      {"4k3/8/8/8/8/8/8/R3K2r w K - 0 1", WHITE_OOO},   // the only h-side rook is black; K finds a1
  };
  for (auto c : cases) {
    auto tp = make_position(c.fen);
    EXPECT_EQ(tp->pos.st->castlingRights, c.rights) << c.fen;
    const char* why = nullptr;
    EXPECT_TRUE(pos_is_ok(&tp->pos, &why)) << c.fen << ": " << why;
  }
}

TEST(Fen, UnrecognisedPlacementCharactersAreSkipped) {
  auto tp = make_position("rnbqkbnr/ppxppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
  EXPECT_EQ(piece_count(&tp->pos, BLACK, PAWN), 7);
  auto nine = make_position("k7/9K/8/8/8/8/8/8 w - - 0 1");
  EXPECT_EQ(king_square(&nine->pos, WHITE), SQ_B8);  // a7 plus nine squares
}

TEST(Fen, InvalidPositionsAreRefusedWithAReason) {
  struct { const char* fen; const char* reason; } cases[] = {
      {"8/8/8/8/8/8/8/4K3 w - - 0 1", "no black king"},
      {"4k3/8/8/8/8/8/8/8 w - - 0 1", "no white king"},
      {"4k3/8/8/8/8/8/8/3KK3 w - - 0 1", "more than one white king"},
      {"3kk3/8/8/8/8/8/8/4K3 w - - 0 1", "more than one black king"},
      {"4k3/8/8/8/8/PPPPPPPP/P7/4K3 w - - 0 1", "more than 8 white pawns"},
      {"4k3/pppppppp/p7/8/8/8/8/4K3 w - - 0 1", "more than 8 black pawns"},
      {"4k3/8/8/8/8/NNNNNNNN/NNNNNNNN/4K2N w - - 0 1", "more than 16 white pieces"},
      // Found by the command-loop fuzzer: fifteen or sixteen queens overflowed the packed
      // piece-square sum (sixteen while the position was only being checked).
      {"3k4/8/8/8/8/1QQQQQQQ/QQQQQQQQ/K7 b - - 0 1", "more white promoted pieces than missing pawns"},
      {"4k3/qqqqqqqq/qqqqqqqq/8/8/8/8/4K3 w - - 0 1", "more than 16 black pieces"},
      {"4k3/pppppppp/rrr5/8/8/8/8/4K3 w - - 0 1", "more black promoted pieces than missing pawns"},
      {"4k3/8/8/8/8/8/PPPPPPP1/QQQK4 w - - 0 1", "more white promoted pieces than missing pawns"},
      {"P3k3/8/8/8/8/8/8/4K3 w - - 0 1", "pawn on the first or last rank"},
      {"4k3/8/8/8/8/8/8/p3K3 w - - 0 1", "pawn on the first or last rank"},
      {"4k3/8/8/8/8/8/8/4K2r b - - 0 1", "the side not to move is in check"},
      // The board field must hold eight ranks of eight squares: anything else is another position.
      {"", "empty FEN"},
      {"rnbqkbnr/pppppppp/9/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "a rank with more than 8 squares"},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPPP/RNBQKBNR w KQkq - 0 1", "a rank with more than 8 squares"},
      {"4k3/8/8/8/8/8/8/4K3p w - - 0 1", "a rank with more than 8 squares"},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPP/RNBQKBNR w KQkq - 0 1", "a rank with fewer than 8 squares"},
      {"4k3/8/8/8/8/8/8/4K2 w - - 0 1", "a rank with fewer than 8 squares"},
      {"4k3//8/8/8/8/8/8/4K3 w - - 0 1", "a rank with fewer than 8 squares"},
      {" 4k3/8/8/8/8/8/8/4K3 w - - 0 1", "a rank with fewer than 8 squares"},
      {"4k3/8/8/8/8/8/8/4K3/8 w - - 0 1", "more than 8 ranks"},
      {"4k3/8/8/8/8/8/8/4K3/ w - - 0 1", "more than 8 ranks"},
      {"4k3/8/8/8/8/8/4K3 w - - 0 1", "fewer than 8 ranks"},
      {"4k3/8/8/8/8/8/8/4K3x w - - 0 1", "a character that is not a piece, a digit or a slash"},
      {"4k3/8/8/8/8/8/8/4K2x w - - 0 1", "a character that is not a piece, a digit or a slash"},
      {"4k3/8/8/8/8/8/8/4K3\t w - - 0 1", "a character that is not a piece, a digit or a slash"},
      // The fields after it as the board's reader takes them: anything else would be read as Black to
      // move, or as counters of the digits found.
      {"4k3/8/8/8/8/8/8/4K3 x - - 0 1", "a side to move other than w or b"},
      {"4k3/8/8/8/8/8/8/4K3 W - - 0 1", "a side to move other than w or b"},
      {"4k3/8/8/8/8/8/8/4K3 wb - - 0 1", "a side to move other than w or b"},
      {"4k3/8/8/8/8/8/8/4K3 w\t- - 0 1", "a side to move other than w or b"},
      {"4k3/8/8/8/8/8/8/4K3  w - - 0 1", "two blanks in a row between fields"},
      {"4k3/8/8/8/8/8/8/4K3 w -  - 0 1", "two blanks in a row between fields"},
      {"4k3/8/8/8/8/8/8/4K3 w - - -5 3", "a halfmove clock that is not a whole number"},
      {"4k3/8/8/8/8/8/8/4K3 w - - +5 3", "a halfmove clock that is not a whole number"},
      {"4k3/8/8/8/8/8/8/4K3 w - - 7x 3", "a halfmove clock that is not a whole number"},
      {"4k3/8/8/8/8/8/8/4K3 w - - 0 -1", "a move number that is not a whole number"},
      {"4k3/8/8/8/8/8/8/4K3 w - - 0 1.5", "a move number that is not a whole number"},
      {"4k3/8/8/8/8/8/8/4K3 w - - 5", "one move counter (a FEN has both the halfmove clock and the move number, or neither)"},
  };
  for (auto c : cases) {
    const char* why = fen_error(c.fen, 0);
    ASSERT_NE(why, nullptr) << c.fen;
    EXPECT_STREQ(why, c.reason) << c.fen;
  }
  EXPECT_EQ(fen_error(StartFEN, 0), nullptr);
  EXPECT_EQ(fen_error("4k3/8/8/8/8/8/8/4K2r w - - 0 1", 0), nullptr);  // in check, but to move
  EXPECT_EQ(fen_error("4k3/8/8/8/8/8/8/1111K21 w - - 0 1", 0), nullptr);  // split counts still add up to 8
  // Every pawn promoted: nine queens, and ten of each minor piece or rook, are still a position.
  EXPECT_EQ(fen_error("QQQQQQQQ/Q7/8/8/8/8/RR6/BBNNK2k b - - 0 1", 0), nullptr);
  EXPECT_EQ(fen_error("NNNNNNNN/NN6/8/8/8/8/8/K6k w - - 0 1", 0), nullptr);
  EXPECT_EQ(fen_error("4k3/7P/PPPPPP2/8/8/8/8/QQK5 w - - 0 1", 0), nullptr);  // 7 pawns, one promotion
  // A FEN without its counters (as GUIs send it), with blanks after it, or with counters past what the
  // position keeps, is one.
  for (const char* fen : {"4k3/8/8/8/8/8/8/4K3 b - -", "4k3/8/8/8/8/8/8/4K3 b KQkq", "4k3/8/8/8/8/8/8/4K3 w - - 0 1  ",
                          "4k3/8/8/8/8/8/8/4K3 w - - 300 99999999999"})
    EXPECT_EQ(fen_error(fen, 0), nullptr) << fen;
}

// Whatever the text, reading it never writes outside the record and leaves it self-consistent
// enough to be checked.
TEST(Fen, HostileTextsNeverCorruptTheRecord) {
  const char* texts[] = {
      "pppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppp",
      "//////////////////////////kK",
      "99999999999999999999999999999999999999999999999999999999999999999K k",
      "kK/kK/kK/kK/kK/kK/kK/kK w KQkqABCDEFGHabcdefgh a3 999999999999 99999999999",
      "QQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQ/k6K w",
      "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR",
      "4k3/8/8/8/8/8/8/4K3 w KQkq h3",
      "\x01\x02\xff\xfe w - -",
  };
  for (const char* t : texts) {
    auto tp = make_position(t);
    const Position* pos = &tp->pos;
    for (Piece pc = 0; pc < 16; pc++) {
      int n = pos->pieceListEnd[pc] - 16 * pc;
      ASSERT_GE(n, 0) << t;
      ASSERT_LE(n, 16) << t;
    }
    if (!fen_error(t, 0)) {
      const char* why = nullptr;
      EXPECT_TRUE(pos_is_ok(pos, &why)) << t << ": " << why;
    }
  }
}
