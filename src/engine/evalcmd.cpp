// "eval": shows why the engine likes a position. The numbers come from the evaluation itself run in
// its tracing form, so the table cannot drift from what the search uses.
#include "engine/evalcmd.h"

#include <cstdlib>

#include "engine/engine.h"
#include "engine/options.h"
#include "eval/nnue.h"

namespace {

const char* const TermNames[TermCount] = {"Material", "Imbalance", "Pawns",        "Knights", "Bishops",
                                          "Rooks",    "Queens",    "Mobility",     "King safety",
                                          "Threats",  "Passed pawns", "Space",     "Initiative"};

// Names of the specialised evaluation functions by their index in the material entry.
const char* const EndgameNames[10] = {"", "KPK", "KNNK", "KBNK", "KRKP", "KRKB", "KRKN", "KQKP", "KQKR", "KXK"};

double pawns(Value v) { return double(v) / double(int(PawnValueEg)); }

void print_pair(Output* out, Score s) { out_printf(out, "  %6.2f %6.2f  |", pawns(mg_value(s)), pawns(eg_value(s))); }

}  // namespace

void print_eval_trace(Output* out, const EvalTrace* t, Color sideToMove, const Value* network) {
  const Value white = sideToMove == WHITE ? t->value : -t->value;

  if (t->outcome == EvalEndgameFunction) {
    const char* name = t->endgameFunc > 0 && t->endgameFunc < 10 ? EndgameNames[t->endgameFunc] : "?";
    out_printf(out, "Specialised endgame evaluation %s, strong side %s: no other term applies.\n", name,
                 t->strongSide == WHITE ? "White" : "Black");
  } else if (t->outcome == EvalLazy) {
    out_printf(out, "Decided by the lazy exit: material, placement and pawn structure (%+.2f) are beyond the threshold.\n",
                 pawns((mg_value(t->sum) + eg_value(t->sum)) / 2));
  } else {
    out_printf(out, "         Term |      White      |      Black      |      Total      \n");
    out_printf(out, "              |      MG     EG  |      MG     EG  |      MG     EG  \n");
    out_printf(out, " -------------+-----------------+-----------------+-----------------\n");
    for (int term = 0; term < TermCount; term++) {
      out_printf(out, " %12s |", TermNames[term]);
      if (eval_term_has_sides(term)) {
        print_pair(out, t->side[term][WHITE]);
        print_pair(out, t->side[term][BLACK]);
      } else {
        out_printf(out, "    ----   ----  |    ----   ----  |");
      }
      print_pair(out, t->total[term]);
      out_printf(out, "\n");
    }
    out_printf(out, " -------------+-----------------+-----------------+-----------------\n");
    out_printf(out, " %12s |                 |                 |", "Total");
    print_pair(out, t->sum);
    out_printf(out, "\n\nPhase: %d (of 128)\nScale factor: %d (of 64)\n", t->phase, t->scaleFactor);
  }
  if (network && t->outcome != EvalEndgameFunction) {
    // The table explains the hand-tuned value; the search uses the network's.
    const Value net = sideToMove == WHITE ? *network : -*network;
    out_printf(out, "Hand-tuned evaluation: %+.2f (white side)\n", pawns(white));
    out_printf(out, "Network evaluation: %+.2f (white side), in use\n", pawns(net));
    out_printf(out, "Final evaluation: %+.2f (white side)\n", pawns(net));
    return;
  }
  out_printf(out, "Final evaluation: %+.2f (white side)\n", pawns(white));
}

void cmd_eval(Engine* eng) {
  Position* pos = &eng->game.pos;
  void* pawnTable = std::calloc(1, pawn_table_bytes());
  void* materialTable = std::calloc(1, material_table_bytes());
  if (!pawnTable || !materialTable) {
    std::free(pawnTable);
    std::free(materialTable);
    out_printf(&eng->out, "info string Not enough memory to evaluate\n");
    out_flush(&eng->out);
    return;
  }
  // Fresh tables of its own: the game position has none.
  EvalCaches caches = {static_cast<PawnEntry*>(pawnTable), static_cast<MaterialEntry*>(materialTable)};

  EvalTrace trace;
  evaluate_trace(pos, &caches, &trace);
  // With the network on, evaluate returns its value (the specialised endgames still come first); with
  // it off the trace already holds what evaluate returns.
  caches.network = options_network(eng);
  const bool network = caches.network != nullptr;
  const Value used = network ? evaluate(pos, &caches) : trace.value;
  print_eval_trace(&eng->out, &trace, pos->sideToMove, network ? &used : nullptr);
  out_flush(&eng->out);

  std::free(pawnTable);
  std::free(materialTable);
}
