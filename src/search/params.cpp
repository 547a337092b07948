// The names and ranges of the tunable search parameters, and their SPSA step sizes.
#include "search/params.h"

// Ranges are wide enough for a tune to find its way (about half to twice a margin, a few plies around a
// depth) and keep what the search relies on: the reduced depths of ProbCut and the exclusion search stay
// positive, divisors above 0, every move-count limit at least 1.
const SearchParamInfo SearchParamTable[SearchParamCount] = {
    {"RazorMargin1", &SearchParams::razorMargin1, 250, 1000},
    {"RazorMargin2", &SearchParams::razorMargin2, 300, 1100},
    {"RazorMargin3", &SearchParams::razorMargin3, 250, 1000},
    {"FutilityNodeMargin", &SearchParams::futilityNodeMargin, 60, 300},
    {"FutilityNodeDepth", &SearchParams::futilityNodeDepth, 3, 11},
    {"FutilityMoveBase", &SearchParams::futilityMoveBase, 100, 500},
    {"FutilityMoveMargin", &SearchParams::futilityMoveMargin, 80, 400},
    {"FutilityMoveDepth", &SearchParams::futilityMoveDepth, 3, 11},
    {"NullMoveEvalMargin", &SearchParams::nullMoveEvalMargin, 10, 80},
    {"NullMoveEvalDepth", &SearchParams::nullMoveEvalDepth, 2, 10},
    {"NullMoveBase", &SearchParams::nullMoveBase, 400, 1200},
    {"NullMoveDepthFactor", &SearchParams::nullMoveDepthFactor, 30, 120},
    {"ProbCutMargin", &SearchParams::probCutMargin, 80, 400},
    {"ProbCutDepth", &SearchParams::probCutDepth, 3, 9},
    {"ProbCutReduction", &SearchParams::probCutReduction, 2, 6},
    {"IidMargin", &SearchParams::iidMargin, 100, 500},
    {"SingularDepth", &SearchParams::singularDepth, 4, 12},
    {"SingularMargin", &SearchParams::singularMargin, 1, 6},
    {"SeeQuietMargin", &SearchParams::seeQuietMargin, 10, 80},
    {"SeeCaptureMargin", &SearchParams::seeCaptureMargin, 100, 500},
    {"LmrFactor", &SearchParams::lmrFactor, 250, 900},
    {"LmrHistoryDivisor", &SearchParams::lmrHistoryDivisor, 5000, 50000},
    {"LmrHistoryOffset", &SearchParams::lmrHistoryOffset, 0, 16000},
    {"FmcBase", &SearchParams::fmcBase, 1000, 5000},
    {"FmcFactor", &SearchParams::fmcFactor, 300, 1500},
    {"FmcBaseImproving", &SearchParams::fmcBaseImproving, 1000, 6000},
    {"FmcFactorImproving", &SearchParams::fmcFactorImproving, 500, 2000},
    {"FmcShiftImproving", &SearchParams::fmcShiftImproving, 0, 1000},
    {"FmcExponent", &SearchParams::fmcExponent, 1500, 2100},
    {"AspirationDelta", &SearchParams::aspirationDelta, 6, 40},
    {"AspirationDepth", &SearchParams::aspirationDepth, 3, 8},
    {"AspirationGrowthDivisor", &SearchParams::aspirationGrowthDivisor, 2, 8},
    {"AspirationGrowthStep", &SearchParams::aspirationGrowthStep, 0, 15},
    {"QsFutilityMargin", &SearchParams::qsFutilityMargin, 40, 300},
    {"CorrPawnWeight", &SearchParams::corrPawnWeight, 0, 512},
    {"CorrMaterialWeight", &SearchParams::corrMaterialWeight, 0, 512},
    {"CorrContinuationWeight", &SearchParams::corrContinuationWeight, 0, 512},
    {"CaptureHistoryWeight", &SearchParams::captureHistoryWeight, 0, 512},
    {"CaptureSeeHistoryDivisor", &SearchParams::captureSeeHistoryDivisor, 0, 128},
    {"IirReduction", &SearchParams::iirReduction, 0, 3},
    {"IirDepth", &SearchParams::iirDepth, 2, 16},
    {"LmrTtCapture", &SearchParams::lmrTtCapture, 0, 3},
    {"QsQuietEvasions", &SearchParams::qsQuietEvasions, 0, 3},
    {"HistoryPruneDepth", &SearchParams::historyPruneDepth, 0, 8},
    {"HistoryPruneMargin", &SearchParams::historyPruneMargin, 500, 16000},
    {"FutilityNodeImproving", &SearchParams::futilityNodeImproving, 0, 300},
    {"ProbCutQsearch", &SearchParams::probCutQsearch, 0, 1},
    {"CaptureFutilityMargin", &SearchParams::captureFutilityMargin, 0, 800},
    {"TtCutoffHistory", &SearchParams::ttCutoffHistory, 0, 1},
    {"AspirationFailHighReduction", &SearchParams::aspirationFailHighReduction, 0, 2},
    {"SingularDoubleMargin", &SearchParams::singularDoubleMargin, 0, 200},
    {"SingularDoubleLimit", &SearchParams::singularDoubleLimit, 1, 16},
    {"SingularMultiCut", &SearchParams::singularMultiCut, 0, 1},
    {"SingularNegativeExtension", &SearchParams::singularNegativeExtension, 0, 1},
};

// c_end, the perturbation at the last iteration, is about a twentieth of the range (rounded, at least 1):
// large enough that the games can tell the two sides apart, small enough to stay near the optimum.
// r_end is the same for every parameter.
int search_param_c_end(const SearchParamInfo* info) {
  const int c = (info->max - info->min + 10) / 20;
  return c > 1 ? c : 1;
}
