// Win/draw/loss and distance-to-zero probes. Tables hold positions without en-passant rights and know
// nothing of captures' side effects, so captures (en passant included) are searched before the table
// is read; the distance-to-zero tables hold one side to move, the other is found by one ply of search.
#include <climits>
#include <cstring>
#include <utility>

#include "movegen/movegen.h"
#include "tablebases/tbcore.h"
#include "tablebases/tbprobe.h"

namespace {

constexpr int wdl_to_dtz[] = {-1, -101, 0, 101, 1};
constexpr int wdl_to_map[] = {1, 3, 0, 2, 0};
constexpr uint8_t pa_flags[] = {8, 0, 0, 0, 4};

// How the position is read from a table: colour exchange of piece codes, vertical square mirror, and
// the side whose values are read.
struct Orientation {
  int cmirror;
  int smirror;
  int side;
};

Orientation orient(bool symmetric, Key tableKey, const Position* pos) {
  if (symmetric) {
    bool black = pos->sideToMove == BLACK;
    return {black ? 8 : 0, black ? 56 : 0, 0};
  }
  if (pos->st->materialKey == tableKey) return {0, 0, pos->sideToMove == WHITE ? 0 : 1};
  return {8, 56, pos->sideToMove == BLACK ? 0 : 1};
}

// The squares of the pieces named by order[from .. num), one run of equal codes at a time.
bool list_squares(const Position* pos, const uint8_t* order, int from, int num, const Orientation& o, int smirror,
                  int* p) {
  for (int i = from; i < num;) {
    Piece pc = order[i] ^ o.cmirror;
    Bitboard b = pieces_cp(pos, color_of(pc), type_of(pc));
    if (!b) return false;
    while (b && i < num) p[i++] = pop_lsb(&b) ^ smirror;
  }
  return true;
}

// Lists the leading pawns into p, the one nearest the a- or h-file edge first, and returns the pawn
// file whose table holds the position.
int leading_pawn_file(const Position* pos, Piece leadPawn, int lead, const Orientation& o, int* p) {
  Piece pc = leadPawn ^ o.cmirror;
  Bitboard b = pieces_cp(pos, color_of(pc), PAWN);
  for (int i = 0; i < lead && b; i++) p[i] = pop_lsb(&b) ^ o.smirror;
  for (int i = 1; i < lead; i++)
    if (TbIdx.flap[p[i]] < TbIdx.flap[p[0]]) std::swap(p[0], p[i]);
  return TbIdx.file_to_file[file_of(p[0])];
}

// Appends the rook, bishop and knight promotions of every capturing queen promotion.
ExtMove* add_underprom_caps(const Position* pos, ExtMove* first, ExtMove* end) {
  ExtMove* extra = end;
  for (ExtMove* m = first; m < end; m++) {
    Move mv = m->move;
    if (type_of_move(mv) == PROMOTION && piece_on(pos, to_sq(mv)) != NO_PIECE) {
      (extra++)->move = make_move(from_sq(mv), to_sq(mv), PROMOTION, ROOK);
      (extra++)->move = make_move(from_sq(mv), to_sq(mv), PROMOTION, BISHOP);
      (extra++)->move = make_move(from_sq(mv), to_sq(mv), PROMOTION, KNIGHT);
    }
  }
  return extra;
}

// Evasions when in check, else captures with all their promotions. The positions probed have so few
// pieces that every list of a ply fits MAX_MOVES with room to spare.
ExtMove* generate_probe_moves(Position* pos, ExtMove* list) {
  return checkers(pos) ? generate_evasions(pos, list) : add_underprom_caps(pos, list, generate_captures(pos, list));
}

ExtMove* generate_all_moves(Position* pos, ExtMove* list) {
  return checkers(pos) ? generate_evasions(pos, list) : generate_non_evasions(pos, list);
}

void play(Position* pos, Move m, uint64_t* movesMade) {
  if (movesMade) ++*movesMade;
  do_move(pos, m, gives_check(pos, pos->st, m));
}

int probe_wdl_table(TbRegistry* reg, Position* pos, int* success) {
  Key key = pos->st->materialKey;
  if (key == mat_key[W_KING] + mat_key[B_KING]) return 0;
  TbHashEntry* e = tb_hash_find(reg, key);
  if (!e) {
    *success = 0;
    return 0;
  }
  WdlTable* t = e->table;
  if (!t->ready.load(std::memory_order_acquire) && !tb_load_wdl(reg, t, pos, e)) {
    *success = 0;
    return 0;
  }
  int v = wdl_table_value(t, pos);
  if (v < 0) {
    *success = 0;
    return 0;
  }
  return v - 2;
}

int probe_ab(TbRegistry* reg, Position* pos, int alpha, int beta, int* success, uint64_t* movesMade) {
  ExtMove list[MAX_MOVES];
  ExtMove* end = generate_probe_moves(pos, list);
  for (ExtMove* m = list; m < end; m++) {
    Move mv = m->move;
    if (!is_capture(pos, mv) || !is_legal(pos, mv)) continue;
    play(pos, mv, movesMade);
    int v = -probe_ab(reg, pos, -beta, -alpha, success, movesMade);
    undo_move(pos, mv);
    if (*success == 0) return 0;
    if (v > alpha) {
      if (v >= beta) return v;
      alpha = v;
    }
  }
  int v = probe_wdl_table(reg, pos, success);
  return alpha > v ? alpha : v;
}

bool is_zeroing(const Position* pos, Move m) { return is_capture(pos, m) || type_of(moved_piece(pos, m)) == PAWN; }

// The cached DTZ table of the position's material, loaded (and the cache slot taken) on a miss.
// None when the material has no table or its file is missing or damaged.
DtzTable* dtz_cached_table(TbRegistry* tables, const Position* pos) {
  DtzCacheEntry* DTZ_table = tables->dtz;
  Key key = pos->st->materialKey;
  int i = 0;
  while (i < DTZ_ENTRIES && DTZ_table[i].key1 != key && DTZ_table[i].key2 != key) i++;
  if (i < DTZ_ENTRIES) {
    DtzCacheEntry hit = DTZ_table[i];
    std::memmove(&DTZ_table[1], &DTZ_table[0], sizeof(DtzCacheEntry) * size_t(i));
    DTZ_table[0] = hit;
    return hit.table;
  }
  TbHashEntry* e = tb_hash_find(tables, key);
  if (!e) return nullptr;
  const WdlTable* reg = e->table;
  int mirror = key != reg->key;
  free_dtz_entry(DTZ_table[DTZ_ENTRIES - 1].table);
  std::memmove(&DTZ_table[1], &DTZ_table[0], sizeof(DtzCacheEntry) * (DTZ_ENTRIES - 1));
  // A slot whose file is missing keeps its signatures, so the material is not looked for again.
  DTZ_table[0] = {calc_key(pos, mirror), calc_key(pos, !mirror), nullptr};
  DTZ_table[0].table = tb_load_dtz(tables, reg, pos);
  return DTZ_table[0].table;
}

}  // namespace

int wdl_table_value(const WdlTable* t, const Position* pos) {
  Orientation o = orient(t->symmetric, t->key, pos);
  int p[TB_PIECES];
  const TbCoder* c;
  uint64_t idx;
  if (!t->hasPawns) {
    c = &t->coder[0][o.side];
    if (!c->pairs || !list_squares(pos, c->pieceOrder, 0, t->num, o, 0, p)) return -1;
    idx = encode_piece(t->num, t->encType, c->groupSize, p, c->factors);
  } else {
    int f = leading_pawn_file(pos, t->coder[0][0].pieceOrder[0], t->pawnCount[0], o, p);
    c = &t->coder[f][o.side];
    if (!c->pairs || !list_squares(pos, c->pieceOrder, t->pawnCount[0], t->num, o, o.smirror, p)) return -1;
    idx = encode_pawn(t->num, t->pawnCount, c->groupSize, p, c->factors);
  }
  return decompress_pairs(c->pairs, idx);
}

bool dtz_table_value(const DtzTable* t, const Position* pos, int wdl, bool* otherSide, int* dtz) {
  Orientation o = orient(t->symmetric, t->key, pos);
  int p[TB_PIECES];
  int f = 0;
  uint64_t idx;
  const TbCoder* c;
  if (!t->hasPawns) {
    c = &t->coder[0];
    if (!c->pairs) return false;
    if ((t->flags[0] & 1) != o.side && !t->symmetric) {
      *otherSide = true;
      return true;
    }
    if (!list_squares(pos, c->pieceOrder, 0, t->num, o, 0, p)) return false;
    idx = encode_piece(t->num, t->encType, c->groupSize, p, c->factors);
  } else {
    f = leading_pawn_file(pos, t->coder[0].pieceOrder[0], t->pawnCount[0], o, p);
    c = &t->coder[f];
    if (!c->pairs) return false;
    if ((t->flags[f] & 1) != o.side && !t->symmetric) {
      *otherSide = true;
      return true;
    }
    if (!list_squares(pos, c->pieceOrder, t->pawnCount[0], t->num, o, o.smirror, p)) return false;
    idx = encode_pawn(t->num, t->pawnCount, c->groupSize, p, c->factors);
  }
  int r = decompress_pairs(c->pairs, idx);
  if (r < 0) return false;
  uint8_t flags = t->flags[f];
  if (flags & 2) {
    int m = wdl_to_map[wdl + 2];
    if (r >= t->mapLen[f][m]) return false;
    r = t->valueMap[t->mapStart[f][m] + r];
  }
  // Distances are stored in moves except where the file says plies.
  if (!(flags & pa_flags[wdl + 2]) || (wdl & 1)) r *= 2;
  *dtz = wdl > 0 ? wdl_to_dtz[wdl + 2] + r : wdl_to_dtz[wdl + 2] - r;
  return true;
}

int TB_probe_wdl(TbRegistry* reg, Position* pos, int* success, uint64_t* movesMade) {
  *success = 1;
  ExtMove list[MAX_MOVES];
  ExtMove* end = generate_probe_moves(pos, list);

  int bestCap = -3, bestEp = -3;
  for (ExtMove* m = list; m < end; m++) {
    Move mv = m->move;
    if (!is_capture(pos, mv) || !is_legal(pos, mv)) continue;
    play(pos, mv, movesMade);
    int v = -probe_ab(reg, pos, -2, -bestCap, success, movesMade);
    undo_move(pos, mv);
    if (*success == 0) return 0;
    if (v > bestCap) {
      if (v == 2) {
        *success = 2;
        return 2;
      }
      if (type_of_move(mv) != ENPASSANT) bestCap = v;
      else if (v > bestEp) bestEp = v;
    }
  }

  int v = probe_wdl_table(reg, pos, success);
  if (*success == 0) return 0;

  // The table knows nothing of en passant: a capture that does better than the table overrides it.
  if (bestEp > bestCap) {
    if (bestEp > v) {
      *success = 2;
      return bestEp;
    }
    bestCap = bestEp;
  }
  if (bestCap >= v) {
    *success = 1 + (bestCap > 0);
    return bestCap;
  }
  if (v != 0 || bestEp < -2) return v;

  // The table's draw may be a stalemate that only the en-passant capture avoids.
  for (ExtMove* m = list; m < end; m++)
    if (type_of_move(m->move) != ENPASSANT && is_legal(pos, m->move)) return 0;
  if (!checkers(pos)) {
    ExtMove* quietEnd = generate_quiets(pos, end);
    for (ExtMove* m = end; m < quietEnd; m++)
      if (is_legal(pos, m->move)) return 0;
  }
  *success = 2;
  return bestEp;
}

int TB_probe_dtz(TbRegistry* reg, Position* pos, int* success) {
  int wdl = TB_probe_wdl(reg, pos, success);
  if (wdl == 0 || *success == 0) return 0;
  // A capture is the best move: the distance is that of the zeroing move itself.
  if (*success == 2) return wdl_to_dtz[wdl + 2];

  ExtMove list[MAX_MOVES];
  ExtMove* end = nullptr;
  if (wdl > 0) {
    // A pawn move that keeps the win zeroes at once.
    end = generate_all_moves(pos, list);
    for (ExtMove* m = list; m < end; m++) {
      Move mv = m->move;
      if (type_of(moved_piece(pos, mv)) != PAWN || is_capture(pos, mv) || !is_legal(pos, mv)) continue;
      play(pos, mv, nullptr);
      int v = -TB_probe_wdl(reg, pos, success);
      undo_move(pos, mv);
      if (*success == 0) return 0;
      if (v == wdl) return wdl_to_dtz[wdl + 2];
    }
  }

  DtzTable* t = dtz_cached_table(reg, pos);
  bool otherSide = false;
  int dtz = 0;
  if (!t || !dtz_table_value(t, pos, wdl, &otherSide, &dtz)) {
    *success = 0;
    return 0;
  }
  if (!otherSide) return dtz;

  // The table holds the other side to move: one ply of search over the moves that do not zero.
  *success = -1;
  if (wdl > 0) {
    int best = INT_MAX;
    for (ExtMove* m = list; m < end; m++) {
      Move mv = m->move;
      if (is_zeroing(pos, mv) || !is_legal(pos, mv)) continue;
      play(pos, mv, nullptr);
      int d = TB_probe_dtz(reg, pos, success);
      undo_move(pos, mv);
      if (*success == 0) return 0;
      if (d < 0 && 1 - d < best) best = 1 - d;
    }
    // Only a damaged table can claim a win that no move keeps.
    if (best == INT_MAX) {
      *success = 0;
      return 0;
    }
    return best;
  }
  int best = wdl_to_dtz[wdl + 2];
  end = generate_all_moves(pos, list);
  for (ExtMove* m = list; m < end; m++) {
    Move mv = m->move;
    if (is_zeroing(pos, mv) || !is_legal(pos, mv)) continue;
    play(pos, mv, nullptr);
    int d = TB_probe_dtz(reg, pos, success);
    undo_move(pos, mv);
    if (*success == 0) return 0;
    if (-d - 1 < best) best = -d - 1;
  }
  return best;
}
