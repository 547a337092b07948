// Material entries: game phase, imbalance, default scale factors, and the selection of the
// specialised endgame functions by signature and by material rules.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "eval/material.h"
#include "support/eval_tables.h"

namespace {

// A FEN holding exactly the material of an endgame code, with colour strong as the upper-case side.
// Squares are arbitrary: the signature counts pieces only.
std::string fen_for_code(const char* code, Color strong) {
  std::string strongRank, weakRank;
  for (const char* p = code; *p; p++) {
    bool upper = std::isupper(static_cast<unsigned char>(*p));
    char white = char(upper == (strong == WHITE) ? std::toupper(*p) : std::tolower(*p));
    (upper ? strongRank : weakRank) += white;
  }
  std::string whiteRank = strong == WHITE ? strongRank : weakRank;
  std::string blackRank = strong == WHITE ? weakRank : strongRank;
  auto pad = [](std::string r) { return r.size() < 8 ? r + char('0' + 8 - r.size()) : r; };
  return "8/" + pad(blackRank) + "/8/8/8/8/" + pad(whiteRank) + "/8 w - - 0 1";
}

MaterialEntry fill(const char* fen) {
  auto tp = make_position(fen);
  MaterialEntry e;
  material_entry_fill(&tp->pos, &e);
  return e;
}

}  // namespace

TEST(Material, EveryEndgameCodeIsFoundByItsSignatureForBothColours) {
  for (int i = 0; i < 16; i++)
    for (Color c : {WHITE, BLACK}) {
      std::string fen = fen_for_code(endgame_codes[i], c);
      auto tp = make_position(fen.c_str());
      EXPECT_EQ(tp->pos.st->materialKey, endgame_keys[2 * i + c]) << fen;
      MaterialEntry e;
      material_entry_fill(&tp->pos, &e);
      if (i < 8) {
        EXPECT_EQ(e.evalFunc, i + 1) << fen;
        EXPECT_EQ(e.evalFuncSide, c) << fen;
      } else {
        EXPECT_EQ(e.evalFunc, 0) << fen;
        EXPECT_EQ(e.scalFunc[c], 10 + i - 8) << fen;
        EXPECT_EQ(e.scalFunc[opposite(c)], 0) << fen;
        EXPECT_EQ(e.value, 0) << fen;
      }
    }
}

TEST(Material, SelectionByMaterialRules) {
  // A rook against a bare king, either colour, is a mate to drive home.
  MaterialEntry e = fill("4k3/8/8/8/8/8/8/R3K3 w - - 0 1");
  EXPECT_EQ(e.evalFunc, 9);
  EXPECT_EQ(e.evalFuncSide, WHITE);
  e = fill("r3k3/8/8/8/8/8/8/4K3 b - - 0 1");
  EXPECT_EQ(e.evalFunc, 9);
  EXPECT_EQ(e.evalFuncSide, BLACK);

  // A knight cannot mate: no function, and the knight's side cannot win (factor 0).
  e = fill("4k3/8/8/8/8/8/8/1N2K3 w - - 0 1");
  EXPECT_EQ(e.evalFunc, 0);
  EXPECT_EQ(e.factor[WHITE], 0);
  EXPECT_EQ(e.factor[BLACK], 0);

  // Bishop and two pawns against a rook: no signature, the bishop rule, and the normal imbalance:
  // White 107 + 2 x 104 = 315, Black 24 - 149 + 2 x 39 - 24 = -71, (315 + 71) / 16 = 24. Black has
  // no pawns and at most a bishop's worth more: factor 4.
  e = fill("4k2r/8/8/8/8/8/PP6/2B1K3 w - - 0 1");
  EXPECT_EQ(e.evalFunc, 0);
  EXPECT_EQ(e.scalFunc[WHITE], 18);
  EXPECT_EQ(e.scalFunc[BLACK], 0);
  EXPECT_EQ(e.value, 24);
  EXPECT_EQ(e.factor[WHITE], 64);
  EXPECT_EQ(e.factor[BLACK], 4);

  // Queen against rook and pawns.
  e = fill("4k3/8/8/8/8/2r5/1p6/1Q2K3 w - - 0 1");
  EXPECT_EQ(e.scalFunc[WHITE], 19);

  // Pawn endings.
  EXPECT_EQ(fill("4k3/p7/8/8/8/8/P7/4K3 w - - 0 1").scalFunc[WHITE], 21);
  EXPECT_EQ(fill("4k3/p7/8/8/8/8/P7/4K3 w - - 0 1").scalFunc[BLACK], 21);
  e = fill("4k3/8/8/8/8/8/PP6/4K3 w - - 0 1");
  EXPECT_EQ(e.scalFunc[WHITE], 20);
  EXPECT_EQ(e.scalFunc[BLACK], 0);
  e = fill("4k3/pp6/8/8/8/8/8/4K3 w - - 0 1");
  EXPECT_EQ(e.scalFunc[BLACK], 20);
  EXPECT_EQ(e.scalFunc[WHITE], 0);

  // Without pawns a minor piece up: 4 against at most a bishop, 14 against more.
  EXPECT_EQ(fill("4kb2/8/8/8/8/8/8/1NB1K3 w - - 0 1").factor[WHITE], 4);
  EXPECT_EQ(fill("4kr2/8/8/8/8/8/8/1RB1K3 w - - 0 1").factor[WHITE], 14);
  // A single pawn and no more than a bishop's worth ahead.
  e = fill("4kn2/8/8/8/8/8/P7/1N2K3 w - - 0 1");
  EXPECT_EQ(e.factor[WHITE], 48);
  EXPECT_EQ(e.factor[BLACK], 0);
}

TEST(Material, PhaseAndImbalance) {
  EXPECT_EQ(fill(StartFEN).gamePhase, 128);
  EXPECT_EQ(fill(StartFEN).value, 0);
  EXPECT_EQ(fill("4k3/pppppppp/8/8/8/8/PPPPPPPP/4K3 w - - 0 1").gamePhase, 0);
  // Queen and rook each: (7596 - 3915) x 128 / 11343.
  EXPECT_EQ(fill("3qk2r/8/8/8/8/8/8/3QK2R w - - 0 1").gamePhase, 41);
  // Rooks and minors but no queens: (2 x 5704 - 3915) x 128 / 11343.
  EXPECT_EQ(fill("rnb1kbnr/8/8/8/8/8/8/RNB1KBNR w - - 0 1").gamePhase, 84);

  // Knight against pawn: White 24 + (-3 + 63) = 84, Black -32, (84 + 32) / 16 = 7.
  EXPECT_EQ(fill("4k3/p7/8/8/8/8/8/2N1K3 w - - 0 1").value, 7);
  // The bishop pair against knight and bishop: White 24 + 1667 + 2 x 42 = 1775, Black
  // 24 + (-3 + 9) + (4 + 59) = 93, (1775 - 93) / 16 = 105; the other way round it is -105.
  EXPECT_EQ(fill("2n1kb2/8/8/8/8/8/8/2B1KB2 w - - 0 1").value, 105);
  EXPECT_EQ(fill("2b1kb2/8/8/8/8/8/8/2N1KB2 w - - 0 1").value, -105);

  // The table probe fills once and finds the entry again by the full key.
  EvalPosition ep = make_eval_position(StartFEN);
  MaterialEntry* first = material_probe(ep.pos(), ep.material());
  EXPECT_EQ(first->key, ep.pos()->st->materialKey);
  EXPECT_EQ(material_probe(ep.pos(), ep.material()), first);
  EXPECT_EQ(first - ep.material(), int(ep.pos()->st->materialKey >> 51));
}
