// The evaluation driver: colour symmetry over many positions, the early exits, tempo, the blend,
// scale factors and the piece terms, checked through the trace against values worked out by hand.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/benchmark.h"
#include "eval/endgame.h"
#include "eval/evaluate.h"
#include "eval/material.h"
#include "eval/pawns.h"
#include "movegen/movegen.h"
#include "support/eval_tables.h"

namespace {

// The bench positions and positions reached from them by random legal moves.
std::vector<std::string> symmetry_positions() {
  std::vector<std::string> fens;
  std::mt19937 rng(20170401);
  for (const char* fen : BenchDefaults) {
    fens.push_back(fen);
    for (int walk = 0; walk < 8; walk++) {
      auto tp = make_position(fen);
      Position* pos = &tp->pos;
      int plies = 1 + int(rng() % 40);
      for (int ply = 0; ply < plies; ply++) {
        ExtMove list[MAX_MOVES];
        ExtMove* end = generate_legal(pos, list);
        if (end == list) break;
        Move m = list[rng() % (end - list)].move;
        do_move(pos, m, gives_check(pos, pos->st, m));
      }
      fens.push_back(fen_of(pos));
    }
  }
  return fens;
}

Score S(int mg, int eg) { return make_score(mg, eg); }

struct Traced {
  EvalPosition ep;
  EvalTrace trace;
  Value value;
};

Traced traced(const char* fen) {
  Traced t{make_eval_position(fen), {}, 0};
  t.value = evaluate_trace(t.ep.pos(), t.ep.caches(), &t.trace);
  return t;
}

// One expected share of one term, worked out by hand for the position.
struct TermCase {
  const char* fen;
  EvalTerm term;
  Color side;
  Score expected;
  const char* why;
};

}  // namespace

TEST(Evaluate, ColourFlippedPositionsEvaluateAlike) {
  std::vector<std::string> fens = symmetry_positions();
  ASSERT_GE(fens.size(), 300u);
  EvalTables shared;  // one pair of tables for all, as a search thread has
  const EvalCaches caches = eval_caches_of(&shared);
  int full = 0;
  for (const std::string& fen : fens) {
    std::string flipped = flip_fen(fen);
    ASSERT_EQ(flip_fen(flipped), fen);
    auto a = make_position(fen.c_str());
    auto b = make_position(flipped.c_str());
    Value va = evaluate(&a->pos, &caches), vb = evaluate(&b->pos, &caches);
    EXPECT_EQ(va, vb) << fen << "  /  " << flipped;

    // Fresh tables give the same value as tables filled by other positions.
    EvalPosition fresh = make_eval_position(fen.c_str());
    EXPECT_EQ(evaluate(fresh.pos(), fresh.caches()), va) << fen;
    // The trace runs the same code and returns the same value.
    EvalTrace trace;
    EXPECT_EQ(evaluate_trace(fresh.pos(), fresh.caches(), &trace), va) << fen;
    EXPECT_EQ(trace.value, va) << fen;
    full += trace.outcome == EvalFull;
  }
  // Most positions must reach the full evaluation for the comparison to mean much.
  EXPECT_GT(full, int(fens.size()) * 3 / 4);
}

TEST(Evaluate, PieceTermsMatchHandComputedValues) {
  const TermCase cases[] = {
      // The knight on e2 is pinned against e1 by the rook on e8: none of its squares lies on the pin line.
      {"4r1k1/7p/8/8/8/8/P3N3/4K3 w - - 0 1", TermMobility, WHITE, S(-75, -76), "pinned knight, no mobility"},
      {"4r1k1/7p/8/8/8/8/P3N3/4K3 w - - 0 1", TermKnights, WHITE, S(7, 9), "protector at distance 1 only"},
      // Rook a1 sees through the rook on a2 to a7 (6) and along the first rank to g1 (6, g1 is the
      // king's square and earns nothing): 11. Rook a2: a3-a7, a1, b2-h2: 13.
      {"r6k/r7/8/8/8/8/R7/R5K1 w - - 0 1", TermMobility, WHITE, S(32 + 48, 163 + 171), "doubled rooks see through each other"},
      // Both rooks: protector at distance 6 (-2, -9) and a file without any pawn (45, 20).
      {"r6k/r7/8/8/8/8/R7/R5K1 w - - 0 1", TermRooks, WHITE, S(86, 22), "open file and protector"},
      // Bishop b2 sees through its queen on c3 up to h8 (6) plus a1, a3, c1: 9. Queen c3: 24 squares.
      {"2bqk3/8/8/8/8/2Q5/1B6/7K w - - 0 1", TermMobility, WHITE, S(68 + 106, 73 + 184), "bishop behind its queen"},
      // Bishop: protector at distance 6 (-9, -1) and outposts d4, e5, f6 within reach (9, 2).
      {"2bqk3/8/8/8/8/2Q5/1B6/7K w - - 0 1", TermBishops, WHITE, S(0, 1), "reachable outpost"},
      {"2bqk3/8/8/8/8/2Q5/1B6/7K w - - 0 1", TermQueens, WHITE, S(-4, 7), "queen protector at distance 5"},
      // Knight d5 on an outpost supported by e4: 2 x (33, 9), protector at distance 4 (-10, -4).
      {"1n4k1/7p/8/3N4/4P3/8/8/6K1 w - - 0 1", TermKnights, WHITE, S(56, 14), "supported outpost"},
      // Rook h1 shut in by the king on e1 and the pawns f2-h2, two mobility squares: 92 - 44, doubled
      // without castling rights; protector at distance 3 (-5, 4).
      {"4k2r/5ppp/8/8/8/8/5PPP/4K2R w Kk - 0 1", TermRooks, WHITE, S(-53, 4), "trapped rook, may castle"},
      {"4k2r/5ppp/8/8/8/8/5PPP/4K2R w - - 0 1", TermRooks, WHITE, S(-101, 4), "trapped rook, no castling"},
      // Queen d4 with the knight e5 between it and the bishop h8: exposed (-50, -10); protector at
      // distance 3 from d1 (-4, 0).
      {"qn2k2b/8/8/4N3/3Q4/8/8/3K4 w - - 0 1", TermQueens, WHITE, S(-54, -10), "queen behind a single blocker"},
  };
  for (const TermCase& c : cases) {
    Traced t = traced(c.fen);
    ASSERT_EQ(t.trace.outcome, EvalFull) << c.fen;
    Score got = t.trace.side[c.term][c.side];
    EXPECT_EQ(got, c.expected) << c.why << ": " << c.fen << " got (" << mg_value(got) << ", " << eg_value(got) << ")";
  }
}

TEST(Evaluate, KingThreatPassedAndSpaceTermsMatchHandComputedValues) {
  const TermCase cases[] = {
      // Shelter f2-g2-h2 in front of g1 is 258 - 24 - 35 - 42 = 157, nearest pawn at distance 1. The
      // enemy has only a rook, so no king zone: the rook's four hits on the flank cost 4 x (7, 0).
      {"k7/8/6r1/8/8/8/5PPP/6K1 w - - 0 1", TermKingSafety, WHITE, S(129, -16), "shelter and flank attacks"},
      // The queen on h4 reaches the zone (one attacker, weight 11) and hits f2 and h2 next to the
      // king, which only the king defends: 11 + 101 x 2 + 235 x 2 - 7 x 157 / 5 - 5 = 459, costing
      // 459^2 / 4096 = 51; nine queen hits on the flank cost 9 x (7, 0).
      {"6k1/8/8/8/7q/8/5PPP/R5K1 w - - 0 1", TermKingSafety, WHITE, S(157 - 51 - 63, -16), "queen near the king"},
      // No shelter at all on f-h (258 - 110 - 117 - 104 = -73), nearest pawn 6 away, and no pawn on
      // the king's flank (20, 80).
      {"k7/p7/8/8/8/8/P7/6K1 w - - 0 1", TermKingSafety, WHITE, S(-93, -176), "pawnless flank"},
      // Knight d5 attacked by e4, but f5 takes e4 for free: (71, 61); the knight and the pawn f5 are
      // attacked and undefended: 2 x (48, 27).
      {"7k/8/8/3n1p2/4P3/8/8/K7 w - - 0 1", TermThreats, WHITE, S(167, 115), "unsafe pawn threat"},
      // Queen d6 is guarded by e7 yet the rook hits it: (35, 48) + 2 ranks x (16, 3); the loose pawn
      // b5 hit by the knight: (0, 33) and (48, 27).
      {"7k/4p3/3q4/1p6/8/2N5/8/K2R4 w - - 0 1", TermThreats, WHITE, S(115, 114), "rook on a protected queen"},
      // b3: Passed (5, 14) + file b (2, 10), no path term.
      {"6k1/7p/8/8/8/1P6/8/6K1 w - - 0 1", TermPassed, WHITE, S(7, 24), "passer on its third rank"},
      // h7: Passed (5, 7) + file h (9, 10), h2 and h1 are attacked by the white king: 2 x (7, 0).
      {"6k1/7p/8/8/8/1P6/8/6K1 w - - 0 1", TermPassed, BLACK, S(0, 17), "path squares attacked"},
      // d5: (73, 73); kings: 6 x (5 x 4 - 2 x 5) - 6 x 6; free path: 18 x 6; file d (-20, -12).
      {"7k/p7/8/3P4/8/8/8/4K3 w - - 0 1", TermPassed, WHITE, S(161, 193), "free passer on the fifth"},
      // The same passer with an enemy rook behind it: the whole path is unsafe and k = 0; kings:
      // 6 x (5 x 3 - 2 x 3) - 6 x 4.
      {"k7/7p/8/3P4/8/6K1/8/3r4 w - - 0 1", TermPassed, WHITE, S(53, 91), "enemy rook behind the passer"},
      // Start position: c3-f3 and c4-f4 are safe, weight 16: 8 x 16 x 16 / 18.
      {StartFEN, TermSpace, WHITE, S(113, 0), "space in the start position"},
      // After e4 e5: six safe squares (d4, f4 hit by e5), e2 and e3 behind the e-pawn count twice.
      {"rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2", TermSpace, WHITE, S(113, 0), "behind a pawn"},
  };
  for (const TermCase& c : cases) {
    Traced t = traced(c.fen);
    ASSERT_EQ(t.trace.outcome, EvalFull) << c.fen;
    Score got = t.trace.side[c.term][c.side];
    EXPECT_EQ(got, c.expected) << c.why << ": " << c.fen << " got (" << mg_value(got) << ", " << eg_value(got) << ")";
  }
}

TEST(Evaluate, InitiativeAndScaleFactor) {
  // Kings e1/h8 (offset 3 - 7), asymmetry 2, two pawns on one wing: 8 x (2 - 4 - 17) + 24 = -128,
  // taken from the side ahead.
  Traced passer = traced("7k/p7/8/3P4/8/8/8/4K3 w - - 0 1");
  ASSERT_GT(eg_value(passer.trace.sum), 0);
  EXPECT_EQ(passer.trace.total[TermInitiative], S(0, -128));

  // Opposite bishops and nothing else: 31 with two or more pawns, 9 with one.
  EXPECT_EQ(traced("4k3/8/3p4/2b5/2BPP3/8/8/4K3 w - - 0 1").trace.scaleFactor, 31);
  EXPECT_EQ(traced("7k/8/3P4/8/8/8/B6b/4K3 w - - 0 1").trace.scaleFactor, 9);

  // A knight against a pawn: the knight's side gets factor 0 and phase is 0, so only the tempo is left.
  for (const char* fen : {"4k3/p7/8/8/8/8/8/2N1K3 w - - 0 1", "4k3/p7/8/8/8/8/8/2N1K3 b - - 0 1"}) {
    Traced t = traced(fen);
    EXPECT_EQ(t.trace.phase, 0);
    EXPECT_EQ(t.trace.scaleFactor, 0);
    EXPECT_EQ(t.value, 20) << fen;
  }

  // The initiative never flips the sign of the endgame half, over the symmetry positions.
  for (const std::string& fen : symmetry_positions()) {
    Traced t = traced(fen.c_str());
    if (t.trace.outcome != EvalFull) continue;
    int after = eg_value(t.trace.sum), before = after - eg_value(t.trace.total[TermInitiative]);
    EXPECT_TRUE(before == 0 ? after == 0 : (before > 0 ? after >= 0 : after <= 0)) << fen;
  }
}

TEST(Evaluate, TempoLazyExitAndSpecialisedEndgames) {
  // The side to move gains the tempo whichever colour it is.
  EXPECT_EQ(traced(StartFEN).value, 20);
  EXPECT_EQ(traced("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b KQkq - 0 1").value, 20);

  // A queen up: the partial score decides, halved, from the mover's side, without tempo.
  for (const char* fen : {"4k3/pppppppp/8/8/8/8/PPPPPPPP/3QK3 w - - 0 1", "4k3/pppppppp/8/8/8/8/PPPPPPPP/3QK3 b - - 0 1"}) {
    Traced t = traced(fen);
    ASSERT_EQ(t.trace.outcome, EvalLazy);
    const Position* pos = t.ep.pos();
    const MaterialEntry* me = material_probe(pos, t.ep.material());
    Score partial = pos->st->psq + make_score(me->value, me->value) + pawn_probe(pos, t.ep.pawns())->pawnScore;
    Value v = (mg_value(partial) + eg_value(partial)) / 2;
    EXPECT_GT(v, 1500);
    EXPECT_EQ(t.value, pos->sideToMove == WHITE ? v : -v) << fen;
  }

  // King and rook against king, for either colour: the specialised function alone decides.
  struct { const char* fen; Color strong; } krk[] = {
      {"4k3/8/8/8/8/8/8/R3K3 w - - 0 1", WHITE}, {"4k3/8/8/8/8/8/8/R3K3 b - - 0 1", WHITE},
      {"r3k3/8/8/8/8/8/8/4K3 w - - 0 1", BLACK}};
  for (const auto& c : krk) {
    Traced t = traced(c.fen);
    EXPECT_EQ(t.trace.outcome, EvalEndgameFunction);
    EXPECT_EQ(t.trace.endgameFunc, 9);
    EXPECT_EQ(t.value, endgame_funcs[9](t.ep.pos(), c.strong)) << c.fen;
  }
}
