// Passed pawns, scored with the full attack maps: rank, king proximity to the stop square, and
// how free and how well covered the path to promotion is.
#include "eval/evalinfo.h"

namespace {

#define S(mg, eg) make_score(mg, eg)

// By relative rank minus two (a pawn on its second rank first).
const Value Passed[2][6] = {{5, 5, 31, 73, 166, 252}, {7, 14, 38, 73, 166, 252}};
const Score PassedFile[8] = {S(9, 10), S(2, 10), S(1, -8), S(-20, -12), S(-20, -12), S(1, -8), S(2, 10), S(9, 10)};
constexpr Score PassedPathBlocked = S(7, 0);

#undef S

}  // namespace

template <Color Us>
Score evaluate_passed_pawns(const Position* pos, const EvalInfo* ei) {
  constexpr Color Them = Us == WHITE ? BLACK : WHITE;
  constexpr int Up = Us == WHITE ? NORTH : SOUTH;

  const Bitboard theirControl = ei->attackMap[Them][ALL_PIECES] | pieces_c(pos, Them);
  const Square ourKing = king_square(pos, Us), theirKing = king_square(pos, Them);
  Score score = 0;

  for (Bitboard b = ei->pe->passedPawns[Us]; b;) {
    const Square s = pop_lsb(&b);
    const int i = relative_rank_of(Us, s) - 1;
    const int w = i * (i - 1);
    const Square stopSq = s + Up;
    const Bitboard path = ForwardBB[Us][s];

    int mgBonus = Passed[MG][i], egBonus = Passed[EG][i];

    if (w) {
      // The endgame race: the enemy king far from the stop square, ours near it and the next one.
      egBonus += w * (5 * distance(stopSq, theirKing) - 2 * distance(stopSq, ourKing));
      if (relative_rank_of(Us, stopSq) != RANK_8) egBonus -= w * distance(stopSq + Up, ourKing);

      if (!piece_on(pos, stopSq)) {
        // A rook or queen behind the pawn on its file covers, or contests, the whole path.
        const Bitboard behind =
            ForwardBB[Them][s] & pieces_pp(pos, ROOK, QUEEN) & attacks_bb_rook(s, pieces(pos));
        const Bitboard defendedPath =
            (behind & pieces_c(pos, Us)) ? path : path & ei->attackMap[Us][ALL_PIECES];
        const Bitboard unsafePath = (behind & pieces_c(pos, Them)) ? path : path & theirControl;

        int k = !unsafePath ? 18 : !(unsafePath & sq_bb(stopSq)) ? 8 : 0;
        if (defendedPath == path)
          k += 6;
        else if (defendedPath & sq_bb(stopSq))
          k += 4;
        mgBonus += k * w;
        egBonus += k * w;
      } else if (pieces_c(pos, Us) & sq_bb(stopSq)) {
        mgBonus += w + 2 * i;
        egBonus += w + 2 * i;
      }
    }

    // A candidate that would meet an enemy pawn one step further on is worth half as much.
    if (pieces_cp(pos, Them, PAWN) & PassedPawnMask[Us][stopSq]) {
      mgBonus /= 2;
      egBonus /= 2;
    }

    score += make_score(mgBonus, egBonus) + PassedFile[file_of(s)] -
             score_mul(PassedPathBlocked, popcount(path & theirControl));
  }
  return score;
}

template Score evaluate_passed_pawns<WHITE>(const Position*, const EvalInfo*);
template Score evaluate_passed_pawns<BLACK>(const Position*, const EvalInfo*);
