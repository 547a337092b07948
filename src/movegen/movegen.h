// Move generation: five generators of pseudo-legal moves in a fixed order, and the legal filter.
// Each call writes at most MAX_MOVES entries after list (the one just past its end included) and returns
// the end of the moves it wrote.
#pragma once

#include "position/position.h"

ExtMove* generate_captures(const Position* pos, ExtMove* list);      // not in check
ExtMove* generate_quiets(const Position* pos, ExtMove* list);        // not in check
ExtMove* generate_non_evasions(const Position* pos, ExtMove* list);  // not in check
ExtMove* generate_evasions(const Position* pos, ExtMove* list);      // in check
ExtMove* generate_quiet_checks(const Position* pos, ExtMove* list);  // not in check
ExtMove* generate_legal(const Position* pos, ExtMove* list);         // always
