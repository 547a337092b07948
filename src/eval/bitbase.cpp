// King and pawn against king: every placement is classified by retrograde iteration from the
// immediate wins (an unstoppable promotion) and the immediate draws (stalemate, the pawn lost).
#include "eval/bitbase.h"

#include <cassert>
#include <cstdint>
#include <memory>

#include "core/bitboard.h"

namespace {

// Index bits: 0-5 white king, 6-11 black king, 12 side to move, 13-14 pawn file (a-d),
// 15-17 six minus the pawn's rank index. A push leads to a lower index, so a pass in increasing
// order already sees this pass's results for the positions after a push.
constexpr unsigned MaxIndex = 2 * 24 * 64 * 64;

uint32_t KPKBitbase[MaxIndex / 32];

enum : uint8_t { Invalid = 0, Unresolved = 1, Draw = 2, Win = 4 };

unsigned kpk_index(Square wk, Square bk, Color side, Square pawn) {
  return unsigned(wk) | unsigned(bk) << 6 | unsigned(side) << 12 | unsigned(file_of(pawn)) << 13 |
         unsigned(RANK_7 - rank_of(pawn)) << 15;
}

uint8_t initial_result(unsigned idx) {
  Square wk = idx & 0x3F;
  Square bk = (idx >> 6) & 0x3F;
  Color side = (idx >> 12) & 1;
  Square pawn = make_square((idx >> 13) & 3, RANK_7 - ((idx >> 15) & 7));
  Bitboard wkAttacks = StepAttacksBB[KING][wk];
  Bitboard bkAttacks = StepAttacksBB[KING][bk];
  Bitboard pawnAttacks = pawn_attacks_bb(WHITE, pawn);

  if (distance(wk, bk) <= 1 || wk == pawn || bk == pawn || (side == WHITE && (pawnAttacks & sq_bb(bk))))
    return Invalid;

  // A promotion the black king cannot answer by taking the new queen wins outright.
  if (side == WHITE && rank_of(pawn) == RANK_7) {
    Square promo = pawn + NORTH;
    if (wk != promo && (distance(bk, promo) > 1 || (wkAttacks & sq_bb(promo)))) return Win;
    return Unresolved;
  }

  if (side == BLACK) {
    if (!(bkAttacks & ~(wkAttacks | pawnAttacks))) return Draw;  // stalemate
    if (bkAttacks & sq_bb(pawn) & ~wkAttacks) return Draw;       // the pawn falls
  }
  return Unresolved;
}

// One step of the iteration for an unresolved entry: the best result the side to move can reach.
uint8_t classify(const uint8_t* db, unsigned idx) {
  Square wk = idx & 0x3F;
  Square bk = (idx >> 6) & 0x3F;
  Color side = (idx >> 12) & 1;
  Square pawn = make_square((idx >> 13) & 3, RANK_7 - ((idx >> 15) & 7));
  uint8_t r = Invalid;

  if (side == WHITE) {
    for (Bitboard b = StepAttacksBB[KING][wk]; b;) r |= db[kpk_index(pop_lsb(&b), bk, BLACK, pawn)];
    if (rank_of(pawn) < RANK_7) r |= db[kpk_index(wk, bk, BLACK, pawn + NORTH)];
    if (rank_of(pawn) == RANK_2 && pawn + NORTH != wk && pawn + NORTH != bk)
      r |= db[kpk_index(wk, bk, BLACK, pawn + 2 * NORTH)];
    return (r & Win) ? Win : (r & Unresolved) ? Unresolved : Draw;
  }

  for (Bitboard b = StepAttacksBB[KING][bk]; b;) r |= db[kpk_index(wk, pop_lsb(&b), WHITE, pawn)];
  return (r & Draw) ? Draw : (r & Unresolved) ? Unresolved : Win;
}

}  // namespace

void bitbases_init() {
  auto db = std::make_unique<uint8_t[]>(MaxIndex);
  for (unsigned idx = 0; idx < MaxIndex; ++idx) db[idx] = initial_result(idx);

  // Updating in place lets a pass already use what it resolved earlier in the same pass.
  for (bool changed = true; changed;) {
    changed = false;
    for (unsigned idx = 0; idx < MaxIndex; ++idx)
      if (db[idx] == Unresolved) {
        db[idx] = classify(db.get(), idx);
        changed |= db[idx] != Unresolved;
      }
  }

  for (uint32_t& w : KPKBitbase) w = 0;
  for (unsigned idx = 0; idx < MaxIndex; ++idx)
    if (db[idx] == Win) KPKBitbase[idx / 32] |= uint32_t(1) << (idx & 31);
}

int bitbases_probe(Square whiteKing, Square pawn, Square blackKing, Color side) {
  assert(file_of(pawn) <= FILE_D && rank_of(pawn) >= RANK_2 && rank_of(pawn) <= RANK_7);
  unsigned idx = kpk_index(whiteKing, blackKing, side, pawn);
  return (KPKBitbase[idx / 32] >> (idx & 31)) & 1;
}
