// Match statistics: the Elo difference of a series of games or game pairs with its 95% error bar, and
// the sequential probability ratio test that the match runner's --sprt plays to.
#pragma once

// Mean score, and the Elo difference with the half-width of its 95% interval, from per-unit scores
// (a game or a pair of games) given as values in [0, 1] with their counts.
struct EloEstimate {
  double score = 0, elo = 0, margin = 0;
  int units = 0;
};
EloEstimate elo_estimate(const double* values, const int* counts, int kinds);

// The logistic Elo difference of a mean score, and back.
double elo_of_score(double score);
double score_of_elo(double elo);

// A generalised SPRT of H0 "the difference is elo0" against H1 "it is elo1" (logistic Elo), on the
// pair results: penta[k] counts the pairs in which the first engine scored k half points (0..4).
struct SprtParams {
  double elo0 = 0, elo1 = 5;
  double alpha = 0.05, beta = 0.05;  // the wanted false-positive and false-negative rates
};
enum SprtResult { SPRT_NONE, SPRT_H0, SPRT_H1 };

// The generalised log-likelihood ratio of the pair results: for each hypothesis the distribution of
// pair scores (each pair's points halved: 0, 1/4, ..., 1) closest to the observed one whose mean is the
// expected score s(elo) of that hypothesis, and the log of the ratio of the two likelihoods of what was
// seen. For many pairs near the hypotheses it equals the normal approximation
// N (s1 - s0) (2 m - s0 - s1) / (2 v); unlike it, a handful of pairs with a tiny spread cannot decide.
// An empty cell counts as 0.001 pairs, so that every distribution keeps all five cells. 0 with no pairs.
double sprt_llr(const int penta[5], double elo0, double elo1);
// The stopping bounds: accept H0 at ln(beta / (1 - alpha)) or below, H1 at ln((1 - beta) / alpha) or
// above.
double sprt_lower(const SprtParams& p);
double sprt_upper(const SprtParams& p);
SprtResult sprt_decide(const SprtParams& p, double llr);
const char* sprt_result_name(SprtResult r);  // "H0", "H1" or "none"

// The pairs a test counts: carry[k] pairs of an earlier sitting of the same test (null: none) and the
// complete pairs of halfPoints (engine 1's points x2 by game index, games 2p and 2p + 1 forming pair p,
// -1 while unplayed), into penta[k], k half points.
void pentanomial_of_games(const int* halfPoints, int games, const int* carry, int penta[5]);
