// The "eval" command: the static evaluation of the game position, term by term, as the search sees
// it, with the phase, the scale factor and the final value in pawns from White's side.
#pragma once

#include "eval/evaluate.h"
#include "search/output.h"

struct Engine;

// Evaluates the engine's game position with pawn and material tables of its own and prints the table.
void cmd_eval(Engine* eng);

// Prints a filled trace: the term table (or the specialised endgame or lazy verdict), phase, scale
// factor and the final line. sideToMove converts the value to White's point of view. When network (the
// network's value for the side to move) is given and no specialised endgame decided, the hand-tuned and
// the network's values are both shown and the final line is the network's.
void print_eval_trace(Output* out, const EvalTrace* trace, Color sideToMove, const Value* network = nullptr);
