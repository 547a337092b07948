// TODO(#3): placeholder until the full evaluation lands: material and placement only.
#include "eval/evaluate.h"

Value evaluate(Position* pos) {
  Score s = pos->st->psq;
  Value v = (mg_value(s) + eg_value(s)) / 2;
  return (pos->sideToMove == WHITE ? v : -v) + 20;
}

size_t pawn_table_bytes() { return 64; }
size_t material_table_bytes() { return 64; }
