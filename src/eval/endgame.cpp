// TODO(#3): placeholder table until the endgame functions land; every entry declines to scale.
#include "eval/endgame.h"

namespace {
int no_rule(const Position*, Color) { return ScaleNone; }
}  // namespace

const EndgameFunc endgame_funcs[NumEndgameFuncs] = {
    nullptr, no_rule, no_rule, no_rule, no_rule, no_rule, no_rule, no_rule, no_rule, no_rule, no_rule,
    no_rule, no_rule, no_rule, no_rule, no_rule, no_rule, no_rule, no_rule, no_rule, no_rule, no_rule};
