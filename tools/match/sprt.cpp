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

double sprt_llr(const int penta[5], double elo0, double elo1) {
  double n = 0, sum = 0, count[5];
  for (int k = 0; k < 5; k++) {
    if (penta[k] > 0) n += penta[k];
    count[k] = std::max(double(penta[k]), 1e-3);
  }
  if (n == 0) return 0;
  double total = 0;
  for (int k = 0; k < 5; k++) total += count[k], sum += count[k] * k / 4.0;
  const double mean = sum / total;
  double var = 0;
  for (int k = 0; k < 5; k++) var += count[k] * (k / 4.0 - mean) * (k / 4.0 - mean);
  var /= total;
  const double s0 = score_of_elo(elo0), s1 = score_of_elo(elo1);
  return total * (s1 - s0) * (2 * mean - s0 - s1) / (2 * var);
}

double sprt_lower(const SprtParams& p) { return std::log(p.beta / (1 - p.alpha)); }
double sprt_upper(const SprtParams& p) { return std::log((1 - p.beta) / p.alpha); }

SprtResult sprt_decide(const SprtParams& p, double llr) {
  return llr >= sprt_upper(p) ? SPRT_H1 : llr <= sprt_lower(p) ? SPRT_H0 : SPRT_NONE;
}

const char* sprt_result_name(SprtResult r) { return r == SPRT_H1 ? "H1" : r == SPRT_H0 ? "H0" : "none"; }
