// Ranking the root moves by their tablebase results before a search, and the search-wide tablebase
// settings that go with it. Ranks count the fifty-move rule: a win that the rule would spoil ranks below
// a safe one, a loss that the rule saves ranks above a sure one.
#include <utility>

#include "movegen/movegen.h"
#include "tablebases/tbcore.h"
#include "tablebases/tbprobe.h"


namespace {

constexpr int wdl_to_dtz[] = {-1, -101, 0, 101, 1};
constexpr int wdl_to_rank[] = {-1000, -899, 0, 899, 1000};

// Whether a position before the root repeats an earlier one; cleared history keys (0) match each other.
bool root_repetition(const Position* pos) {
  for (const BoardState* s = pos->st; s->pliesFromNull > 3; s--)
    for (int k = 4; k <= s->pliesFromNull; k += 2)
      if ((s - k)->key == s->key) return true;
  return false;
}

bool no_legal_move(const Position* pos) {
  ExtMove list[MAX_MOVES];
  return generate_legal(pos, list) == list;
}

// Ranks every move by the distance to zeroing after it; false when some probe failed.
bool rank_by_dtz(TbRegistry* reg, Position* pos, ExtMove* list, int count, int use50MoveRule) {
  bool rep = root_repetition(pos);
  int cnt50 = pos->st->rule50;
  for (int i = 0; i < count; i++) {
    Move m = list[i].move;
    do_move(pos, m, gives_check(pos, pos->st, m));
    int success, dtz;
    if (pos->st->rule50 == 0) {
      int w = TB_probe_wdl(reg, pos, &success);
      dtz = wdl_to_dtz[2 - w];
    } else {
      int d = TB_probe_dtz(reg, pos, &success);
      dtz = d < 0 ? 1 - d : d > 0 ? -d - 1 : 0;
    }
    bool mates = checkers(pos) && no_legal_move(pos);
    if (dtz == 2 && mates) dtz = 1;
    // A move that leaves a hundred plies without a capture or a pawn move ends the game in a draw
    // unless it mates, whatever the tables say the material would give.
    if (use50MoveRule && pos->st->rule50 > 99 && !mates) dtz = 0;
    undo_move(pos, m);
    if (!success) return false;
    int rank;
    if (dtz > 0) rank = dtz + cnt50 <= 99 && !rep ? 1000 : 1000 - (dtz + cnt50);
    else if (dtz < 0) rank = -2 * dtz + cnt50 <= 99 ? -1000 : -1000 + (-dtz + cnt50);
    else rank = 0;
    list[i].value = rank;
  }
  return true;
}

bool rank_by_wdl(TbRegistry* reg, Position* pos, ExtMove* list, int count) {
  for (int i = 0; i < count; i++) {
    Move m = list[i].move;
    do_move(pos, m, gives_check(pos, pos->st, m));
    int success;
    int w = TB_probe_wdl(reg, pos, &success);
    undo_move(pos, m);
    if (!success) return false;
    list[i].value = wdl_to_rank[2 - w];
  }
  return true;
}

}  // namespace

TbSearchSettings TB_rank_root_moves(TbRegistry* reg, Position* pos, ExtMove* list, int count, int probeLimit,
                                    int use50MoveRule, int probeDepth) {
  TbSearchSettings tb = {probeLimit, probeDepth, use50MoveRule, 0};
  const int maxCardinality = TB_max_cardinality(reg);
  if (maxCardinality < tb.cardinality) {
    tb.cardinality = maxCardinality;
    tb.probeDepth = 0;
  }
  for (int i = 0; i < count; i++) list[i].value = 0;
  if (popcount(pieces(pos)) > tb.cardinality || pos->st->castlingRights) return tb;

  bool fromDtz = rank_by_dtz(reg, pos, list, count, use50MoveRule);
  if (fromDtz) {
    tb.rootInTB = 1;
  } else {
    tb.rootInTB = rank_by_wdl(reg, pos, list, count);
  }
  if (!tb.rootInTB) {
    for (int i = 0; i < count; i++) list[i].value = 0;
    return tb;
  }

  for (int i = 0; i < count; i++)
    for (int j = i + 1; j < count; j++)
      if (list[j].value > list[i].value) std::swap(list[i], list[j]);
  // Distance ranks, or a root without a winning move, leave nothing for probes inside the search to add.
  if (fromDtz || list[0].value <= 0) tb.cardinality = 0;
  return tb;
}
