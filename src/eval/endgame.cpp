// Endgame evaluation and scaling functions, each written for the material configuration in its name
// and reached through endgame_funcs by the index the material entry stores.
#include "eval/endgame.h"

#include <algorithm>

#include "eval/bitbase.h"
#include "movegen/movegen.h"

namespace {

// Drives the losing king toward any edge.
constexpr int PushToEdges[64] = {
    100, 90, 80, 70, 70, 80, 90, 100,
     90, 70, 60, 50, 50, 60, 70,  90,
     80, 60, 40, 30, 30, 40, 60,  80,
     70, 50, 30, 20, 20, 30, 50,  70,
     70, 50, 30, 20, 20, 30, 50,  70,
     80, 60, 40, 30, 30, 40, 60,  80,
     90, 70, 60, 50, 50, 60, 70,  90,
    100, 90, 80, 70, 70, 80, 90, 100};

// Drives the losing king toward the a1 and h8 corners, where bishop and knight can mate a king
// when the bishop runs on the dark squares.
constexpr int PushToCorners[64] = {
    200, 190, 180, 170, 160, 150, 140, 130,
    190, 180, 170, 160, 150, 140, 130, 140,
    180, 170, 155, 140, 140, 125, 140, 150,
    170, 160, 140, 120, 110, 140, 150, 160,
    160, 150, 140, 110, 120, 140, 160, 170,
    150, 140, 125, 140, 140, 155, 170, 180,
    140, 130, 140, 150, 160, 170, 180, 190,
    130, 140, 150, 160, 170, 180, 190, 200};

// Bonuses by king distance: bringing the two kings together, or keeping a defending piece away.
constexpr int PushClose[8] = {0, 0, 100, 80, 60, 40, 20, 10};
constexpr int PushAway[8] = {0, 5, 20, 40, 60, 80, 90, 100};

// By the relative rank of the more advanced strong pawn, when neither pawn is passed.
constexpr int KRPPKRPScaleFactors[8] = {0, 9, 10, 14, 21, 44, 0, 0};

// A result computed for the strong side, turned to the side to move's point of view.
int for_side_to_move(const Position* pos, Color strongSide, int result) {
  return strongSide == pos->sideToMove ? result : -result;
}

// Maps a square so that the strong side plays White with its pawn on files a-d.
Square normalize(const Position* pos, Color strongSide, Square s) {
  if (file_of(square_of(pos, strongSide, PAWN)) >= FILE_E) s ^= 7;
  return strongSide == WHITE ? s : s ^ 56;
}

// Enough material to mate a bare king: drive it to the edge and bring the kings together.
int EvaluateKXK(const Position* pos, Color strongSide) {
  Color weakSide = opposite(strongSide);

  if (pos->sideToMove == weakSide) {
    ExtMove list[MAX_MOVES];
    if (generate_legal(pos, list) == list) return VALUE_DRAW;
  }

  Square winnerKing = king_square(pos, strongSide);
  Square loserKing = king_square(pos, weakSide);
  int result = non_pawn_material(pos, strongSide) + PawnValueEg * piece_count(pos, strongSide, PAWN) +
               PushToEdges[loserKing] + PushClose[distance(winnerKing, loserKing)];

  Bitboard bishops = pieces_cp(pos, strongSide, BISHOP);
  if (pieces_cpp(pos, strongSide, QUEEN, ROOK) || (bishops && pieces_cp(pos, strongSide, KNIGHT)) ||
      ((bishops & DarkSquares) && (bishops & ~DarkSquares)))
    result = std::min(result + VALUE_KNOWN_WIN, VALUE_MATE_IN_MAX_PLY - 1);

  return for_side_to_move(pos, strongSide, result);
}

// Bishop and knight mate only in a corner of the bishop's colour.
int EvaluateKBNK(const Position* pos, Color strongSide) {
  Square winnerKing = king_square(pos, strongSide);
  Square loserKing = king_square(pos, opposite(strongSide));

  if (opposite_colors(square_of(pos, strongSide, BISHOP), SQ_A1)) {
    winnerKing ^= 56;
    loserKing ^= 56;
  }
  int result = VALUE_KNOWN_WIN + PushClose[distance(winnerKing, loserKing)] + PushToCorners[loserKing];
  return for_side_to_move(pos, strongSide, result);
}

int EvaluateKPK(const Position* pos, Color strongSide) {
  Square wk = normalize(pos, strongSide, king_square(pos, strongSide));
  Square bk = normalize(pos, strongSide, king_square(pos, opposite(strongSide)));
  Square pawn = normalize(pos, strongSide, square_of(pos, strongSide, PAWN));
  Color side = strongSide == pos->sideToMove ? WHITE : BLACK;

  if (!bitbases_probe(wk, pawn, bk, side)) return VALUE_DRAW;

  int result = VALUE_KNOWN_WIN + PawnValueEg + rank_of(pawn);
  return for_side_to_move(pos, strongSide, result);
}

// Rook against pawn: won when the rook's king stops the pawn or the defending king is too far to help;
// otherwise roughly drawn, with the kings' race to the pawn deciding the margin.
int EvaluateKRKP(const Position* pos, Color strongSide) {
  Color weakSide = opposite(strongSide);
  Square wk = relative_square(strongSide, king_square(pos, strongSide));
  Square bk = relative_square(strongSide, king_square(pos, weakSide));
  Square rook = relative_square(strongSide, square_of(pos, strongSide, ROOK));
  Square pawn = relative_square(strongSide, square_of(pos, weakSide, PAWN));
  Square queening = make_square(file_of(pawn), RANK_1);
  int result;

  if (wk < pawn && file_of(wk) == file_of(pawn))
    result = RookValueEg - distance(wk, pawn);

  else if (distance(bk, pawn) >= 3 + (pos->sideToMove == weakSide) && distance(bk, rook) >= 3)
    result = RookValueEg - distance(wk, pawn);

  else if (rank_of(bk) <= RANK_3 && distance(bk, pawn) == 1 && rank_of(wk) >= RANK_4 &&
           distance(wk, pawn) > 2 + (pos->sideToMove == strongSide))
    result = 80 - 8 * distance(wk, pawn);

  else
    result = 200 - 8 * (distance(wk, pawn + SOUTH) - distance(bk, pawn + SOUTH) - distance(pawn, queening));

  return for_side_to_move(pos, strongSide, result);
}

// Rook against bishop is usually a draw; the rook side can only hope the king is caught on an edge.
int EvaluateKRKB(const Position* pos, Color strongSide) {
  int result = PushToEdges[king_square(pos, opposite(strongSide))];
  return for_side_to_move(pos, strongSide, result);
}

// Rook against knight: chances grow when the knight is cut off from its king.
int EvaluateKRKN(const Position* pos, Color strongSide) {
  Color weakSide = opposite(strongSide);
  Square loserKing = king_square(pos, weakSide);
  int result = PushToEdges[loserKing] + PushAway[distance(loserKing, square_of(pos, weakSide, KNIGHT))];
  return for_side_to_move(pos, strongSide, result);
}

// Queen against pawn wins, except against a rook or bishop pawn on its seventh rank with its king
// beside it, where stalemate tricks hold the draw.
int EvaluateKQKP(const Position* pos, Color strongSide) {
  Color weakSide = opposite(strongSide);
  Square winnerKing = king_square(pos, strongSide);
  Square loserKing = king_square(pos, weakSide);
  Square pawn = square_of(pos, weakSide, PAWN);
  constexpr Bitboard DrawishFiles = file_mask(FILE_A) | file_mask(FILE_C) | file_mask(FILE_F) | file_mask(FILE_H);

  int result = PushClose[distance(winnerKing, loserKing)];
  if (relative_rank_of(weakSide, pawn) != RANK_7 || distance(loserKing, pawn) != 1 ||
      !(DrawishFiles & sq_bb(pawn)))
    result += QueenValueEg - PawnValueEg;

  return for_side_to_move(pos, strongSide, result);
}

// Queen against rook is a win: drive the king to the edge and bring the kings together.
int EvaluateKQKR(const Position* pos, Color strongSide) {
  Square winnerKing = king_square(pos, strongSide);
  Square loserKing = king_square(pos, opposite(strongSide));
  int result = QueenValueEg - RookValueEg + PushToEdges[loserKing] + PushClose[distance(winnerKing, loserKing)];
  return for_side_to_move(pos, strongSide, result);
}

// Two knights cannot force mate.
int EvaluateKNNK(const Position*, Color) { return VALUE_DRAW; }

// Bishop and pawns against anything: a rook pawn whose queening square the bishop does not cover,
// and a blocked knight-file pawn pair with the defending king at hand, are draws.
int ScaleKBPsK(const Position* pos, Color strongSide) {
  Color weakSide = opposite(strongSide);
  Bitboard pawns = pieces_cp(pos, strongSide, PAWN);
  File pawnsFile = file_of(lsb(pawns));
  Square bishop = square_of(pos, strongSide, BISHOP);
  Square weakKing = king_square(pos, weakSide);

  if ((pawnsFile == FILE_A || pawnsFile == FILE_H) && !(pawns & ~file_mask(pawnsFile))) {
    Square queening = relative_square(strongSide, make_square(pawnsFile, RANK_8));
    if (opposite_colors(queening, bishop) && distance(queening, weakKing) <= 1) return ScaleDraw;
  }

  if ((pawnsFile == FILE_B || pawnsFile == FILE_G) && !(pieces_p(pos, PAWN) & ~file_mask(pawnsFile)) &&
      non_pawn_material(pos, weakSide) == 0 && piece_count(pos, weakSide, PAWN) >= 1) {
    Bitboard weakPawns = pieces_cp(pos, weakSide, PAWN);
    Square weakPawn = weakSide == WHITE ? lsb(weakPawns) : msb(weakPawns);  // nearest its own back rank

    if (relative_rank_of(strongSide, weakPawn) == RANK_7 &&
        (pawns & sq_bb(weakPawn + pawn_push(weakSide))) &&
        (opposite_colors(bishop, weakPawn) || piece_count(pos, strongSide, PAWN) == 1)) {
      int strongKingDist = distance(weakPawn, king_square(pos, strongSide));
      int weakKingDist = distance(weakPawn, weakKing);
      if (relative_rank_of(strongSide, weakKing) >= RANK_7 && weakKingDist <= 2 && weakKingDist <= strongKingDist)
        return ScaleDraw;
    }
  }
  return ScaleNone;
}

// Queen against rook and pawns: a fortress with the rook on its third rank guarded by a pawn and
// the king behind it.
int ScaleKQKRPs(const Position* pos, Color strongSide) {
  Color weakSide = opposite(strongSide);
  Square weakKing = king_square(pos, weakSide);
  Square rook = square_of(pos, weakSide, ROOK);

  if (relative_rank_of(weakSide, weakKing) <= RANK_2 &&
      relative_rank_of(weakSide, king_square(pos, strongSide)) >= RANK_4 &&
      relative_rank_of(weakSide, rook) == RANK_3 &&
      (pieces_cp(pos, weakSide, PAWN) & StepAttacksBB[KING][weakKing] & pawn_attacks_bb(strongSide, rook)))
    return ScaleDraw;
  return ScaleNone;
}

// Rook and pawn against rook: the known drawing set-ups (the defending king on the queening square
// with the rook checking from the side or below, the rook behind a far-advanced pawn) and the
// winning ones (the attacking king ahead of the defender in the race to the queening square).
int ScaleKRPKR(const Position* pos, Color strongSide) {
  Color weakSide = opposite(strongSide);
  Square wk = normalize(pos, strongSide, king_square(pos, strongSide));
  Square bk = normalize(pos, strongSide, king_square(pos, weakSide));
  Square wr = normalize(pos, strongSide, square_of(pos, strongSide, ROOK));
  Square pawn = normalize(pos, strongSide, square_of(pos, strongSide, PAWN));
  Square br = normalize(pos, strongSide, square_of(pos, weakSide, ROOK));

  File f = file_of(pawn);
  Rank r = rank_of(pawn);
  Square queening = make_square(f, RANK_8);
  int tempo = pos->sideToMove == strongSide;

  // The defending king at the queening square with its rook on its own third rank holds; while the
  // pawn is still far back, so does nearly any rook placement.
  if (r <= RANK_5 && distance(bk, queening) <= 1 && wk <= SQ_H5 &&
      (rank_of(br) == RANK_6 || (r <= RANK_3 && rank_of(wr) != RANK_6)))
    return ScaleDraw;

  // Once the pawn reaches the sixth rank the defending rook checks from behind.
  if (r == RANK_6 && distance(bk, queening) <= 1 && rank_of(wk) + tempo <= RANK_6 &&
      (rank_of(br) == RANK_1 || (!tempo && file_distance(br, pawn) >= 3)))
    return ScaleDraw;

  if (r >= RANK_6 && bk == queening && rank_of(br) == RANK_1 && (!tempo || distance(wk, pawn) >= 2))
    return ScaleDraw;

  // A rook pawn on a7 with the rook in front of it: the defending king on g7 or h7 and the rook
  // behind the pawn draw unless the attacking king is close enough.
  if (pawn == SQ_A7 && wr == SQ_A8 && (bk == SQ_H7 || bk == SQ_G7) && file_of(br) == FILE_A &&
      (rank_of(br) <= RANK_3 || file_of(wk) >= FILE_D || rank_of(wk) <= RANK_5))
    return ScaleDraw;

  // The defending king blocks the pawn and the attacking king is too far away to chase it.
  if (r <= RANK_5 && bk == pawn + NORTH && distance(wk, pawn) - tempo >= 2 && distance(wk, br) - tempo >= 2)
    return ScaleDraw;

  // Pawn on the seventh, the rook behind or beside the queening square, the attacking king closer:
  // a win that grows with the king's approach.
  if (r == RANK_7 && f != FILE_A && file_of(wr) == f && wr != queening &&
      distance(wk, queening) < distance(bk, queening) - 2 + tempo &&
      distance(wk, queening) < distance(bk, wr) + tempo)
    return ScaleMax - 2 * distance(wk, queening);

  // The rook behind the pawn and the attacking king winning the race to the pawn's path.
  if (f != FILE_A && file_of(wr) == f && wr < pawn &&
      distance(wk, queening) < distance(bk, queening) - 2 + tempo &&
      distance(wk, pawn + NORTH) < distance(bk, pawn + NORTH) - 2 + tempo &&
      (distance(bk, wr) + tempo >= 3 ||
       (distance(wk, queening) < distance(bk, wr) + tempo && distance(wk, pawn + NORTH) < distance(bk, wr) + tempo)))
    return ScaleMax - 8 * distance(pawn, queening) - 2 * distance(wk, queening);

  // A pawn still on its own half with the defending king in front of it or beside its path.
  if (r <= RANK_4 && bk > pawn) {
    if (file_of(bk) == file_of(pawn)) return 10;
    if (file_distance(bk, pawn) == 1 && distance(wk, bk) > 2) return 24 - 2 * distance(wk, bk);
  }
  return ScaleNone;
}

// Rook and rook pawn against bishop: fortresses near the corner when the bishop controls the
// squares in front of the pawn.
int ScaleKRPKB(const Position* pos, Color strongSide) {
  Color weakSide = opposite(strongSide);
  if (!(pieces_p(pos, PAWN) & (FileABB | FileHBB))) return ScaleNone;

  Square weakKing = king_square(pos, weakSide);
  Square bishop = square_of(pos, weakSide, BISHOP);
  Square pawn = square_of(pos, strongSide, PAWN);
  Rank rk = relative_rank_of(strongSide, pawn);
  int push = pawn_push(strongSide);

  // Pawn on the fifth on the bishop's colour: a fortress is possible, firmer when the defending
  // king is near the corner without being shut in there.
  if (rk == RANK_5) {
    if (opposite_colors(bishop, pawn)) return ScaleNone;
    int d = distance(pawn + 3 * push, weakKing);
    return (d <= 2 && !(d == 0 && weakKing == king_square(pos, strongSide) + 2 * push)) ? 24 : 48;
  }

  // Pawn on the sixth: drawn when the bishop eyes the square in front of the pawn from a distance
  // and the defending king is near the corner.
  if (rk == RANK_6 && distance(pawn + 2 * push, weakKing) <= 1 &&
      (PseudoAttacks[BISHOP][bishop] & sq_bb(pawn + push)) && file_distance(bishop, pawn) >= 2)
    return 8;

  return ScaleNone;
}

// Rook and two pawns against rook and pawn, no passed pawn: the defending king in front of the
// pawns makes it hard to win, the harder the further back the pawns are.
int ScaleKRPPKRP(const Position* pos, Color strongSide) {
  Color weakSide = opposite(strongSide);
  const uint8_t* pawns = piece_list(pos, strongSide, PAWN);
  Square p1 = pawns[0], p2 = pawns[1];
  Square weakKing = king_square(pos, weakSide);

  if (pawn_passed(pos, strongSide, p1) || pawn_passed(pos, strongSide, p2)) return ScaleNone;

  Rank r = std::max(relative_rank_of(strongSide, p1), relative_rank_of(strongSide, p2));
  if (file_distance(weakKing, p1) <= 1 && file_distance(weakKing, p2) <= 1 &&
      relative_rank_of(strongSide, weakKing) > r)
    return KRPPKRPScaleFactors[r];
  return ScaleNone;
}

// Pawns on one rook file with the defending king in front of them cannot be promoted.
int ScaleKPsK(const Position* pos, Color strongSide) {
  Color weakSide = opposite(strongSide);
  Square weakKing = king_square(pos, weakSide);
  Bitboard pawns = pieces_cp(pos, strongSide, PAWN);

  if (!(pawns & ~InFrontBB[weakSide][rank_of(weakKing)]) && !((pawns & ~FileABB) && (pawns & ~FileHBB)) &&
      file_distance(weakKing, lsb(pawns)) <= 1)
    return ScaleDraw;
  return ScaleNone;
}

// Bishop and pawn against bishop: the defending king blocks the pawn, or with bishops of opposite
// colours the defence controls the pawn's path.
int ScaleKBPKB(const Position* pos, Color strongSide) {
  Color weakSide = opposite(strongSide);
  Square pawn = square_of(pos, strongSide, PAWN);
  Square strongBishop = square_of(pos, strongSide, BISHOP);
  Square weakBishop = square_of(pos, weakSide, BISHOP);
  Square weakKing = king_square(pos, weakSide);

  if (file_of(weakKing) == file_of(pawn) &&
      relative_rank_of(strongSide, pawn) < relative_rank_of(strongSide, weakKing) &&
      (opposite_colors(weakKing, strongBishop) || relative_rank_of(strongSide, weakKing) <= RANK_6))
    return ScaleDraw;

  if (!opposite_colors(strongBishop, weakBishop)) return ScaleNone;

  if (relative_rank_of(strongSide, pawn) <= RANK_5) return ScaleDraw;

  Bitboard path = ForwardBB[strongSide][pawn];
  if (path & pieces_cp(pos, weakSide, KING)) return ScaleDraw;
  if ((attacks_bb_bishop(weakBishop, pieces(pos)) & path) && distance(weakBishop, pawn) >= 3) return ScaleDraw;

  return ScaleNone;
}

// Bishop and two pawns against a bishop of the other colour: drawn when the defence firmly holds a
// square in front of the pawns.
int ScaleKBPPKB(const Position* pos, Color strongSide) {
  Color weakSide = opposite(strongSide);
  Square strongBishop = square_of(pos, strongSide, BISHOP);
  Square weakBishop = square_of(pos, weakSide, BISHOP);
  if (!opposite_colors(strongBishop, weakBishop)) return ScaleNone;

  Square weakKing = king_square(pos, weakSide);
  const uint8_t* pawns = piece_list(pos, strongSide, PAWN);
  Square p1 = pawns[0], p2 = pawns[1];
  Square block1, block2;

  if (relative_rank_of(strongSide, p1) > relative_rank_of(strongSide, p2)) {
    block1 = p1 + pawn_push(strongSide);
    block2 = make_square(file_of(p2), rank_of(p1));
  } else {
    block1 = p2 + pawn_push(strongSide);
    block2 = make_square(file_of(p1), rank_of(p2));
  }

  switch (file_distance(p1, p2)) {
    case 0:
      if (file_of(weakKing) == file_of(block1) &&
          relative_rank_of(strongSide, weakKing) >= relative_rank_of(strongSide, block1) &&
          opposite_colors(weakKing, strongBishop))
        return ScaleDraw;
      return ScaleNone;

    case 1: {
      Bitboard weakBishops = pieces_cp(pos, weakSide, BISHOP);
      if (weakKing == block1 && opposite_colors(weakKing, strongBishop) &&
          (weakBishop == block2 || (attacks_bb_bishop(block2, pieces(pos)) & weakBishops) ||
           rank_distance(p1, p2) >= 2))
        return ScaleDraw;
      if (weakKing == block2 && opposite_colors(weakKing, strongBishop) &&
          (weakBishop == block1 || (attacks_bb_bishop(block1, pieces(pos)) & weakBishops)))
        return ScaleDraw;
      return ScaleNone;
    }

    default:
      return ScaleNone;
  }
}

// Bishop and pawn against knight: the defending king blocking the pawn on a square the bishop
// cannot attack, or far enough back, holds.
int ScaleKBPKN(const Position* pos, Color strongSide) {
  Color weakSide = opposite(strongSide);
  Square pawn = square_of(pos, strongSide, PAWN);
  Square bishop = square_of(pos, strongSide, BISHOP);
  Square weakKing = king_square(pos, weakSide);

  if (file_of(weakKing) == file_of(pawn) &&
      relative_rank_of(strongSide, pawn) < relative_rank_of(strongSide, weakKing) &&
      (opposite_colors(weakKing, bishop) || relative_rank_of(strongSide, weakKing) <= RANK_6))
    return ScaleDraw;
  return ScaleNone;
}

// Knight and rook pawn on the seventh: the defending king in the corner cannot be driven out.
int ScaleKNPK(const Position* pos, Color strongSide) {
  Square pawn = normalize(pos, strongSide, square_of(pos, strongSide, PAWN));
  Square weakKing = normalize(pos, strongSide, king_square(pos, opposite(strongSide)));

  if (pawn == SQ_A7 && distance(SQ_A8, weakKing) <= 1) return ScaleDraw;
  return ScaleNone;
}

// Knight and pawn against bishop: the bishop stopping the pawn leaves little unless the defending
// king is far away.
int ScaleKNPKB(const Position* pos, Color strongSide) {
  Color weakSide = opposite(strongSide);
  Square pawn = square_of(pos, strongSide, PAWN);
  Square bishop = square_of(pos, weakSide, BISHOP);

  if (ForwardBB[strongSide][pawn] & attacks_bb_bishop(bishop, pieces(pos)))
    return distance(king_square(pos, weakSide), pawn);
  return ScaleNone;
}

// One pawn each: when the strong pawn alone would not win, the extra defending pawn does not help
// the attacker. Only trusted for pawns not yet far advanced, or rook pawns.
int ScaleKPKP(const Position* pos, Color strongSide) {
  Square wk = normalize(pos, strongSide, king_square(pos, strongSide));
  Square bk = normalize(pos, strongSide, king_square(pos, opposite(strongSide)));
  Square pawn = normalize(pos, strongSide, square_of(pos, strongSide, PAWN));
  Color side = strongSide == pos->sideToMove ? WHITE : BLACK;

  if (rank_of(pawn) >= RANK_5 && file_of(pawn) != FILE_A) return ScaleNone;

  return bitbases_probe(wk, pawn, bk, side) ? ScaleNone : ScaleDraw;
}

}  // namespace

const EndgameFunc endgame_funcs[NumEndgameFuncs] = {
    nullptr,
    EvaluateKPK,   // 1
    EvaluateKNNK,  // 2
    EvaluateKBNK,  // 3
    EvaluateKRKP,  // 4
    EvaluateKRKB,  // 5
    EvaluateKRKN,  // 6
    EvaluateKQKP,  // 7
    EvaluateKQKR,  // 8
    EvaluateKXK,   // 9
    ScaleKNPK,     // 10
    ScaleKNPKB,    // 11
    ScaleKRPKR,    // 12
    ScaleKRPKB,    // 13
    ScaleKBPKB,    // 14
    ScaleKBPKN,    // 15
    ScaleKBPPKB,   // 16
    ScaleKRPPKRP,  // 17
    ScaleKBPsK,    // 18
    ScaleKQKRPs,   // 19
    ScaleKPsK,     // 20
    ScaleKPKP,     // 21
};
