// "eval": shows why the engine likes a position. The numbers come from the evaluation itself run in
// its tracing form, so the table cannot drift from what the search uses.
#include "engine/evalcmd.h"

#include <cstdlib>

#include "engine/options.h"
#include "engine/uci.h"
#include "eval/nnue.h"

namespace {

const char* const TermNames[TermCount] = {"Material", "Imbalance", "Pawns",        "Knights", "Bishops",
                                          "Rooks",    "Queens",    "Mobility",     "King safety",
                                          "Threats",  "Passed pawns", "Space",     "Initiative"};

// Names of the specialised evaluation functions by their index in the material entry.
const char* const EndgameNames[10] = {"", "KPK", "KNNK", "KBNK", "KRKP", "KRKB", "KRKN", "KQKP", "KQKR", "KXK"};

double pawns(Value v) { return double(v) / double(int(PawnValueEg)); }

void print_pair(FILE* out, Score s) { std::fprintf(out, "  %6.2f %6.2f  |", pawns(mg_value(s)), pawns(eg_value(s))); }

}  // namespace

void print_eval_trace(FILE* out, const EvalTrace* t, Color sideToMove, const Value* network) {
  const Value white = sideToMove == WHITE ? t->value : -t->value;

  if (t->outcome == EvalEndgameFunction) {
    const char* name = t->endgameFunc > 0 && t->endgameFunc < 10 ? EndgameNames[t->endgameFunc] : "?";
    std::fprintf(out, "Specialised endgame evaluation %s, strong side %s: no other term applies.\n", name,
                 t->strongSide == WHITE ? "White" : "Black");
  } else if (t->outcome == EvalLazy) {
    std::fprintf(out, "Decided by the lazy exit: material, placement and pawn structure (%+.2f) are beyond the threshold.\n",
                 pawns((mg_value(t->sum) + eg_value(t->sum)) / 2));
  } else {
    std::fprintf(out, "         Term |      White      |      Black      |      Total      \n");
    std::fprintf(out, "              |      MG     EG  |      MG     EG  |      MG     EG  \n");
    std::fprintf(out, " -------------+-----------------+-----------------+-----------------\n");
    for (int term = 0; term < TermCount; term++) {
      std::fprintf(out, " %12s |", TermNames[term]);
      if (eval_term_has_sides(term)) {
        print_pair(out, t->side[term][WHITE]);
        print_pair(out, t->side[term][BLACK]);
      } else {
        std::fprintf(out, "    ----   ----  |    ----   ----  |");
      }
      print_pair(out, t->total[term]);
      std::fprintf(out, "\n");
    }
    std::fprintf(out, " -------------+-----------------+-----------------+-----------------\n");
    std::fprintf(out, " %12s |                 |                 |", "Total");
    print_pair(out, t->sum);
    std::fprintf(out, "\n\nPhase: %d (of 128)\nScale factor: %d (of 64)\n", t->phase, t->scaleFactor);
  }
  if (network && t->outcome != EvalEndgameFunction) {
    // The table explains the hand-tuned value; the search uses the network's.
    const Value net = sideToMove == WHITE ? *network : -*network;
    std::fprintf(out, "Hand-tuned evaluation: %+.2f (white side)\n", pawns(white));
    std::fprintf(out, "Network evaluation: %+.2f (white side), in use\n", pawns(net));
    std::fprintf(out, "Final evaluation: %+.2f (white side)\n", pawns(net));
    return;
  }
  std::fprintf(out, "Final evaluation: %+.2f (white side)\n", pawns(white));
}

void cmd_eval() {
  Position* pos = game_position();
  void* pawnTable = std::calloc(1, pawn_table_bytes());
  void* materialTable = std::calloc(1, material_table_bytes());
  if (!pawnTable || !materialTable) {
    std::free(pawnTable);
    std::free(materialTable);
    std::printf("info string Not enough memory to evaluate\n");
    std::fflush(stdout);
    return;
  }
  // Fresh tables of its own: the loop's position has none.
  EvalCaches caches = {static_cast<PawnEntry*>(pawnTable), static_cast<MaterialEntry*>(materialTable)};

  EvalTrace trace;
  evaluate_trace(pos, &caches, &trace);
  // With the network on, evaluate returns its value (the specialised endgames still come first); with
  // it off the trace already holds what evaluate returns.
  caches.network = options_network();
  const bool network = caches.network != nullptr;
  const Value used = network ? evaluate(pos, &caches) : trace.value;
  print_eval_trace(stdout, &trace, pos->sideToMove, network ? &used : nullptr);
  std::fflush(stdout);

  std::free(pawnTable);
  std::free(materialTable);
}
