// Elo estimates and the pentanomial SPRT of the match runner.
#include "match/sprt.h"

#include <algorithm>
#include <cmath>

double elo_of_score(double score) {
  score = std::clamp(score, 1e-6, 1 - 1e-6);
  return -400.0 * std::log10(1.0 / score - 1.0);
}

double score_of_elo(double elo) { return 1.0 / (1.0 + std::pow(10.0, -elo / 400.0)); }

EloEstimate elo_estimate(const double* values, const int* counts, int kinds) {
  EloEstimate est;
  double sum = 0;
  for (int k = 0; k < kinds; k++) est.units += counts[k], sum += values[k] * counts[k];
  if (!est.units) return est;
  est.score = sum / est.units;
  double var = 0;
  for (int k = 0; k < kinds; k++) var += counts[k] * (values[k] - est.score) * (values[k] - est.score);
  var /= est.units;
  double se = std::sqrt(var / est.units);
  if (est.score <= 0 || est.score >= 1) {  // no finite estimate: every unit was won (or lost)
    est.elo = est.score >= 1 ? INFINITY : -INFINITY;
    est.margin = INFINITY;
    return est;
  }
  est.elo = elo_of_score(est.score);
  est.margin = (elo_of_score(est.score + 1.96 * se) - elo_of_score(est.score - 1.96 * se)) / 2;
  return est;
}

// The distribution of the pair scores xs nearest the observed one (the maximum-likelihood estimate)
// among those whose mean is s: p_k = phat_k / (1 + lambda (x_k - s)), with the multiplier lambda
// found by bisection so that the mean is s (the weighted sum below falls as lambda grows).
static void nearest_with_mean(const double phat[5], double s, double p[5]) {
  double d[5];
  for (int k = 0; k < 5; k++) d[k] = k / 4.0 - s;
  // Every 1 + lambda d_k must stay positive: lambda in (-1 / d_max, -1 / d_min).
  double lo = -1 / d[4], hi = -1 / d[0];
  for (int i = 0; i < 200 && lo < hi; i++) {
    const double mid = (lo + hi) / 2;
    if (mid <= lo || mid >= hi) break;
    double f = 0;
    for (int k = 0; k < 5; k++) f += phat[k] * d[k] / (1 + mid * d[k]);
    (f > 0 ? lo : hi) = mid;
  }
  const double lambda = (lo + hi) / 2;
  for (int k = 0; k < 5; k++) p[k] = phat[k] / (1 + lambda * d[k]);
}

double sprt_llr(const int penta[5], double elo0, double elo1) {
  double n = 0, total = 0, phat[5];
  for (int k = 0; k < 5; k++) {
    if (penta[k] > 0) n += penta[k];
    phat[k] = std::max(double(penta[k]), 1e-3);
    total += phat[k];
  }
  if (n == 0) return 0;
  for (int k = 0; k < 5; k++) phat[k] /= total;
  double p0[5], p1[5];
  nearest_with_mean(phat, score_of_elo(elo0), p0);
  nearest_with_mean(phat, score_of_elo(elo1), p1);
  double llr = 0;
  for (int k = 0; k < 5; k++) llr += phat[k] * std::log(p1[k] / p0[k]);
  return total * llr;
}

double sprt_lower(const SprtParams& p) { return std::log(p.beta / (1 - p.alpha)); }
double sprt_upper(const SprtParams& p) { return std::log((1 - p.beta) / p.alpha); }

SprtResult sprt_decide(const SprtParams& p, double llr) {
  return llr >= sprt_upper(p) ? SPRT_H1 : llr <= sprt_lower(p) ? SPRT_H0 : SPRT_NONE;
}

const char* sprt_result_name(SprtResult r) { return r == SPRT_H1 ? "H1" : r == SPRT_H0 ? "H0" : "none"; }

void pentanomial_of_games(const int* halfPoints, int games, const int* carry, int penta[5]) {
  for (int k = 0; k < 5; k++) penta[k] = carry ? carry[k] : 0;
  for (int g = 0; g + 1 < games; g += 2)
    if (halfPoints[g] >= 0 && halfPoints[g + 1] >= 0) penta[halfPoints[g] + halfPoints[g + 1]]++;
}
