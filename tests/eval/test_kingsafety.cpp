// King safety: the pawn shelter and storm cached in the pawn entry, its castling alternatives and
// its recomputation when the king or the castling rights change.
#include <gtest/gtest.h>

#include <memory>

#include "eval/evalinfo.h"
#include "support/eval_tables.h"

namespace {

Score S(int mg, int eg) { return make_score(mg, eg); }

Score white_shelter(const char* fen) {
  EvalPosition ep = make_eval_position(fen);
  return do_king_safety_white(ep.pos(), pawn_probe(ep.pos(), ep.pawns()));
}

}  // namespace

TEST(KingSafety, ShelterAndStormByHand) {
  struct Case {
    const char* fen;
    Score expected;
    const char* why;
  } cases[] = {
      // f2, g2, h2 before g1: 258 - (1 + 23) - (4 + 31) - (20 + 22).
      {"4k3/8/8/8/8/8/5PPP/6K1 w - - 0 1", S(157, -16), "full shelter"},
      // An enemy pawn right in front of the king on the edge file: kind 0, storm -290 raises safety.
      {"4k3/8/8/8/8/8/5PPp/7K w - - 0 1", S(389, -16), "pawn blocked by the king"},
      // g3 blocked by the g2 pawn: kind 2, 4 + 148 on the g-file.
      {"4k3/8/8/8/8/6p1/5PPP/6K1 w - - 0 1", S(40, -16), "storm blocked by a pawn"},
      // King on the a-file examines a, b, c: all empty -> 258 - (100 + 4) - (116 + 1) - (109 + 1).
      {"4k3/8/8/8/8/8/7P/K7 w - - 0 1", S(-73, -16 * 7), "no shelter, nearest pawn seven away"},
      // Without pawns the endgame half is 0; with the nearest pawn three away it is -48 (that pawn
      // on e4 shelters a little: 59 + 21 instead of 75 on the e-file).
      {"4k3/8/8/8/8/8/8/4K3 w - - 0 1", S(258 - 75 - 75 - 110, 0), "no pawns"},
      {"4k3/8/8/8/4P3/8/8/4K3 w - - 0 1", S(258 - 75 - 80 - 110, -48), "pawn at distance three"},
  };
  for (const Case& c : cases) {
    Score got = white_shelter(c.fen);
    EXPECT_EQ(got, c.expected) << c.why << " got (" << mg_value(got) << ", " << eg_value(got) << ")";
  }
}

TEST(KingSafety, CastlingRightsOfferTheBetterShelterAndKeyTheCache) {
  // e1 itself: d and e bare, f2 -> 84; after O-O the g1 shelter is 157, after O-O-O c1 gives 124.
  EXPECT_EQ(white_shelter("4k3/8/8/8/8/8/PPP2PPP/R3K2R w KQ - 0 1"), S(157, -16));
  EXPECT_EQ(white_shelter("4k3/8/8/8/8/8/PPP2PPP/R3K2R w Q - 0 1"), S(124, -16));
  EXPECT_EQ(white_shelter("4k3/8/8/8/8/8/PPP2PPP/R3K2R w - - 0 1"), S(84, -16));

  // The same pawns with fewer rights must not reuse the cached shelter.
  EvalPosition ep = make_eval_position("4k3/8/8/8/8/8/PPP2PPP/R3K2R w KQ - 0 1");
  PawnEntry* e = pawn_probe(ep.pos(), ep.pawns());
  EXPECT_EQ(do_king_safety_white(ep.pos(), e), S(157, -16));
  EXPECT_EQ(e->kingSquares[WHITE], SQ_E1);
  EXPECT_EQ(e->castlingRightsCache[WHITE], WHITE_OO | WHITE_OOO);
  ep.pos()->st->castlingRights = WHITE_OOO;
  EXPECT_EQ(do_king_safety_white(ep.pos(), e), S(124, -16));
  EXPECT_EQ(e->castlingRightsCache[WHITE], WHITE_OOO);

  // Black's king is the mirror image.
  EvalPosition black = make_eval_position("r3k2r/ppp2ppp/8/8/8/8/8/4K3 b kq - 0 1");
  EXPECT_EQ(do_king_safety_black(black.pos(), pawn_probe(black.pos(), black.pawns())), S(157, -16));
}

TEST(KingSafety, ShelterTableGivesWhatTheShelterComputes) {
  // One pawn structure, kings on other squares and with other rights, both colours: a table key that
  // left out the colour, the square or the rights would hand one of them another's shelter.
  const char* fens[] = {
      "r3k2r/ppp2ppp/8/8/8/8/PPP2PPP/R3K2R w KQkq - 0 1", "r3k2r/ppp2ppp/8/8/8/8/PPP2PPP/R3K2R w Qk - 0 1",
      "r3k2r/ppp2ppp/8/8/8/8/PPP2PPP/R3K2R w - - 0 1",    "r3k1r1/ppp2ppp/8/8/8/8/PPP2PPP/R4RK1 w - - 0 1",
      "r2k3r/ppp2ppp/8/8/8/8/PPP2PPP/R2K3R w - - 0 1",    "r3k2r/ppp2ppp/8/8/8/8/PPP2PPP/R3K2R b Kq - 0 1",
  };
  auto shelters = std::make_unique<ShelterEntry[]>(ShelterTableSize);
  for (int round = 0; round < 2; round++)
    for (const char* fen : fens) {
      SCOPED_TRACE(fen);
      EvalPosition plain = make_eval_position(fen), cached = make_eval_position(fen);
      // A fresh pawn entry each time, so that only the shelter table can remember.
      PawnEntry* pe = pawn_probe(plain.pos(), plain.pawns());
      PawnEntry* ce = pawn_probe(cached.pos(), cached.pawns());
      EXPECT_EQ(do_king_safety_white(cached.pos(), ce, shelters.get()), do_king_safety_white(plain.pos(), pe));
      EXPECT_EQ(do_king_safety_black(cached.pos(), ce, shelters.get()), do_king_safety_black(plain.pos(), pe));
    }
  // Every distinct shelter has a slot: White's e1 with KQ, Q, K and none, g1, d1; Black's e8 with kq,
  // k, q and none, d8.
  int used = 0;
  for (int i = 0; i < ShelterTableSize; i++) used += shelters[i].kingSide != 0;
  EXPECT_EQ(used, 11);
}
