// The search's tuning constants as one record: the hand-tuned evaluation's set, network mode's set, the
// names and ranges under which a tuning build offers network mode's set as options.
#pragma once

#include "core/types.h"

// A tuning build offers network mode's set as UCI options and answers "spsa".
#ifdef VIREO_TUNE
constexpr bool TuningBuild = true;
#else
constexpr bool TuningBuild = false;
#endif

// Margins are in internal score units, depths in plies; the real-valued formulas take their factors in
// thousandths.
struct SearchParams {
  int razorMargin1, razorMargin2, razorMargin3;  // razoring at depth 1, 2 and 3
  int futilityNodeMargin;  // per ply of depth: a node this far above beta is not searched
  int futilityNodeDepth;   // ... below this depth
  int futilityMoveBase;    // a quiet move whose static eval plus base + margin * lmrDepth stays at alpha
  int futilityMoveMargin;
  int futilityMoveDepth;   // ... is pruned below this reduced depth
  int nullMoveEvalMargin;  // null move only where eval >= beta - margin * (depth - evalDepth)
  int nullMoveEvalDepth;
  int nullMoveBase;        // R = (base + depthFactor * depth) / 256 + ...
  int nullMoveDepthFactor;
  int probCutMargin;       // above beta
  int probCutDepth;        // from this depth on
  int probCutReduction;
  int iidMargin;           // a node without table move is deepened first (PV, or eval + margin >= beta)
  int singularDepth;       // from this depth on
  int singularMargin;      // per ply of depth below the table value
  int seeQuietMargin;      // a quiet move losing more than margin * lmrDepth^2 is pruned
  int seeCaptureMargin;    // a capture or check losing more than margin * depth is pruned
  int lmrFactor;           // reduction = factor * log(depth) * log(move number), thousandths
  int lmrHistoryDivisor;   // one ply less (more) per this much history score above (below) the offset
  int lmrHistoryOffset;
  int fmcBase;             // move-count pruning from base + factor * depth^exponent moves on (thousandths)
  int fmcFactor;
  int fmcBaseImproving;    // ... and, while improving, base + factor * (depth + shift)^exponent
  int fmcFactorImproving;
  int fmcShiftImproving;
  int fmcExponent;
  int aspirationDelta;     // the first window's half width, from aspirationDepth on
  int aspirationDepth;
  int aspirationGrowthDivisor;  // after a fail, delta += delta / divisor + step
  int aspirationGrowthStep;
  int qsFutilityMargin;    // a quiescence capture that cannot lift eval + margin + victim to alpha
  // The static evaluation corrected by what searches found, with these weights (in 1/128) of the
  // pawn-structure, material and last-two-moves tables; all 0: no correction.
  int corrPawnWeight, corrMaterialWeight, corrContinuationWeight;
  // Capture history: its weight (in 1/128) in the order of captures, and one unit more of exchange loss
  // allowed a capture per this much of it where losing captures are pruned; both 0: not kept.
  int captureHistoryWeight, captureSeeHistoryDivisor;
  // Internal iterative reduction in place of deepening: a PV or cut node without a table move is
  // searched this many plies shallower from iirDepth on; 0: deepened first as before.
  int iirReduction, iirDepth;
  // Plies more of late-move reduction for a quiet move where the table move is a capture; 0: none.
  int lmrTtCapture;
  // The quiescence search in check tries at most this many quiet evasions once a move has a value
  // (after the captures); 0: all that do not lose material.
  int qsQuietEvasions;
  // A quiet move whose two continuation histories add up to less than -margin x depth is pruned below
  // this reduced depth; 0: never.
  int historyPruneDepth, historyPruneMargin;
  // The node's futility margin is this much smaller while the static evaluation is rising; 0: the same.
  int futilityNodeImproving;
  // ProbCut searches a capture at its reduced depth only once the quiescence search holds it (0 or 1).
  int probCutQsearch;
  // A capture (not a check, a promotion or an evasion) below depth 7 is pruned when the static evaluation
  // plus its victim plus this margin per ply stays at alpha; 0: never.
  int captureFutilityMargin;
  // At a table cut-off a capture from the table gains capture history (when that is kept), and a quiet
  // table move of an entry that failed low loses history (0 or 1).
  int ttCutoffHistory;
  // Plies less for each fail high of the root's aspiration search, at most 3 in all; 0: none.
  int aspirationFailHighReduction;
  // Singular extensions: two plies for a table move this far below the exclusion bound (0: never), at
  // most this many times on a line; a node fails high at once when the exclusion search beats beta
  // (multi-cut, 0 or 1); and a table move whose value beats beta but is not singular loses a ply (0 or 1).
  int singularDoubleMargin, singularDoubleLimit, singularMultiCut, singularNegativeExtension;

  bool operator==(const SearchParams&) const = default;
};

// The constants the hand-tuned evaluation's scores were tuned with. Fixed in every build.
constexpr SearchParams HandTunedSearchParams = {
    .razorMargin1 = 570, .razorMargin2 = 603, .razorMargin3 = 554,
    .futilityNodeMargin = 150, .futilityNodeDepth = 7,
    .futilityMoveBase = 256, .futilityMoveMargin = 200, .futilityMoveDepth = 7,
    .nullMoveEvalMargin = 35, .nullMoveEvalDepth = 6, .nullMoveBase = 823, .nullMoveDepthFactor = 67,
    .probCutMargin = 200, .probCutDepth = 5, .probCutReduction = 4,
    .iidMargin = 256,
    .singularDepth = 8, .singularMargin = 2,
    .seeQuietMargin = 35, .seeCaptureMargin = PawnValueEg,
    .lmrFactor = 500, .lmrHistoryDivisor = 20000, .lmrHistoryOffset = 8000,
    .fmcBase = 2400, .fmcFactor = 773, .fmcBaseImproving = 2900, .fmcFactorImproving = 1045,
    .fmcShiftImproving = 490, .fmcExponent = 1800,
    .aspirationDelta = 18, .aspirationDepth = 5, .aspirationGrowthDivisor = 4, .aspirationGrowthStep = 5,
    .qsFutilityMargin = 128,
    .corrPawnWeight = 0, .corrMaterialWeight = 0, .corrContinuationWeight = 0,
    .captureHistoryWeight = 0, .captureSeeHistoryDivisor = 0,
    .iirReduction = 0, .iirDepth = 4,
    .lmrTtCapture = 0, .qsQuietEvasions = 0,
    .historyPruneDepth = 0, .historyPruneMargin = 4000, .futilityNodeImproving = 0,
    .probCutQsearch = 0, .captureFutilityMargin = 0, .ttCutoffHistory = 0,
    .aspirationFailHighReduction = 0,
    .singularDoubleMargin = 0, .singularDoubleLimit = 6, .singularMultiCut = 0, .singularNegativeExtension = 0,
};

// The network's scores are on a scale of their own: network mode searches with this set, which a tuning
// build offers as options of the names below (their defaults these values). Razoring, the futility
// margins and the null-move base come from a first short tune (docs/tuning.md). A technique stays off
// here until a match has shown that it gains (docs/search.md).
constexpr SearchParams NetworkSearchParams = {
    .razorMargin1 = 564, .razorMargin2 = 603, .razorMargin3 = 554,
    .futilityNodeMargin = 146, .futilityNodeDepth = 7,
    .futilityMoveBase = 256, .futilityMoveMargin = 198, .futilityMoveDepth = 7,
    .nullMoveEvalMargin = 35, .nullMoveEvalDepth = 6, .nullMoveBase = 821, .nullMoveDepthFactor = 67,
    .probCutMargin = 200, .probCutDepth = 5, .probCutReduction = 4,
    .iidMargin = 256,
    .singularDepth = 8, .singularMargin = 2,
    .seeQuietMargin = 35, .seeCaptureMargin = 248,
    .lmrFactor = 500, .lmrHistoryDivisor = 20000, .lmrHistoryOffset = 8000,
    .fmcBase = 2400, .fmcFactor = 773, .fmcBaseImproving = 2900, .fmcFactorImproving = 1045,
    .fmcShiftImproving = 490, .fmcExponent = 1800,
    .aspirationDelta = 18, .aspirationDepth = 5, .aspirationGrowthDivisor = 4, .aspirationGrowthStep = 5,
    .qsFutilityMargin = 128,
    .corrPawnWeight = 0, .corrMaterialWeight = 0, .corrContinuationWeight = 0,
    .captureHistoryWeight = 0, .captureSeeHistoryDivisor = 0,
    .iirReduction = 0, .iirDepth = 4,
    .lmrTtCapture = 0, .qsQuietEvasions = 0,
    .historyPruneDepth = 0, .historyPruneMargin = 4000, .futilityNodeImproving = 0,
    .probCutQsearch = 0, .captureFutilityMargin = 0, .ttCutoffHistory = 0,
    .aspirationFailHighReduction = 0,
    .singularDoubleMargin = 50, .singularDoubleLimit = 6, .singularMultiCut = 1, .singularNegativeExtension = 1,
};

// One tunable parameter: its option name, its field and the range a tuner may move it in. Every range
// keeps the search sound (divisors above 0, depths where the formulas stay defined).
struct SearchParamInfo {
  const char* name;
  int SearchParams::*field;
  int min, max;
};
constexpr int SearchParamCount = 54;
static_assert(sizeof(SearchParams) == SearchParamCount * sizeof(int), "a table row for every field");
extern const SearchParamInfo SearchParamTable[SearchParamCount];

// The step sizes at the end of an SPSA tune (OpenBench's c_end and r_end) of a parameter.
int search_param_c_end(const SearchParamInfo* info);
constexpr double SearchParamREnd = 0.002;
