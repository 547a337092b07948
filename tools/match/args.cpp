// Strict reading of the match runner's flags: a value is taken only when all of it reads as what the
// flag wants and lies in its range, so that a typing slip stops the run instead of changing it.
#include "match/args.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/genfens.h"

const char* const MatchUsage =
    "usage: vireo_match --engine PATH [--engine2 PATH] [--games N] [--tc S+I | --nodes N] [--threads T] [--hash MB]"
    " [--concurrency C] [--seed S] [--book FILE] [--opening-plies P] [--option NAME=VALUE]"
    " [--option1 NAME=VALUE] [--option2 NAME=VALUE] [--record FILE] [--pgn FILE]"
    " [--sprt ELO0,ELO1 [--alpha A] [--beta B] [--sprt-carry P0,P1,P2,P3,P4]] [--machine]";

namespace {

bool fail(std::string* error, const std::string& text) {
  *error = text;
  return false;
}

bool parse_whole(const char* flag, const char* text, long long min, long long max, long long* out,
                 std::string* error) {
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  if (!*text || *end || errno == ERANGE || v < min || v > max)
    return fail(error, std::string(flag) + ": '" + text + "' is not a whole number from " + std::to_string(min) +
                           " to " + std::to_string(max));
  *out = v;
  return true;
}

bool parse_int(const char* flag, const char* text, int min, int max, int* out, std::string* error) {
  long long v;
  if (!parse_whole(flag, text, min, max, &v, error)) return false;
  *out = int(v);
  return true;
}

// A finite real number that the whole of [text, stop) spells; *next is set past it.
bool parse_real(const char* text, const char* stop, double* out, const char** next) {
  if (text == stop) return false;
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  if (end == text || end > stop || errno == ERANGE || !std::isfinite(v)) return false;
  *out = v;
  *next = end;
  return true;
}

// "S" or "S+I": seconds of the base time (more than 0) and of the increment (0 or more).
bool parse_tc(const char* text, MatchOptions* opt, std::string* error) {
  const char* stop = text + std::strlen(text);
  const char* plus = std::strchr(text, '+');
  double base = 0, inc = 0;
  const char* next;
  bool ok = parse_real(text, plus ? plus : stop, &base, &next) && next == (plus ? plus : stop);
  if (ok && plus) ok = parse_real(plus + 1, stop, &inc, &next) && next == stop;
  ok = ok && base > 0 && base <= MatchMaxTcSeconds && inc >= 0 && inc <= MatchMaxTcSeconds;
  if (ok) {
    opt->baseMs = int(std::llround(base * 1000)), opt->incMs = int(std::llround(inc * 1000));
    ok = opt->baseMs > 0;
  }
  if (!ok)
    return fail(error, std::string("--tc: '") + text + "' is not SECONDS or SECONDS+INCREMENT (a base of more than "
                       "0, an increment of 0 or more, each at most " + std::to_string(MatchMaxTcSeconds) + ")");
  return true;
}

// "ELO0,ELO1" with ELO0 < ELO1, each within +-1000.
bool parse_sprt(const char* text, SprtParams* p, std::string* error) {
  const char* stop = text + std::strlen(text);
  const char* comma = std::strchr(text, ',');
  const char* next;
  double e0 = 0, e1 = 0;
  bool ok = comma && parse_real(text, comma, &e0, &next) && next == comma && parse_real(comma + 1, stop, &e1, &next) &&
            next == stop && e0 < e1 && e0 >= -1000 && e1 <= 1000;
  if (!ok) return fail(error, std::string("--sprt: '") + text + "' is not ELO0,ELO1 with ELO0 < ELO1 within +-1000");
  p->elo0 = e0, p->elo1 = e1;
  return true;
}

// "P0,P1,P2,P3,P4": five whole numbers, each from 0 to MatchMaxCarriedPairs.
bool parse_carry(const char* text, int carry[5], std::string* error) {
  const char* at = text;
  bool ok = true;
  for (int k = 0; k < 5 && ok; k++) {
    const char* end = k < 4 ? std::strchr(at, ',') : at + std::strlen(at);
    ok = end && end > at && *at >= '0' && *at <= '9';
    if (!ok) break;
    errno = 0;
    char* stop = nullptr;
    const long long v = std::strtoll(at, &stop, 10);
    ok = stop == end && errno != ERANGE && v >= 0 && v <= MatchMaxCarriedPairs;
    carry[k] = int(v);
    at = end + 1;
  }
  if (!ok)
    return fail(error, std::string("--sprt-carry: '") + text + "' is not five pair counts P0,P1,P2,P3,P4 (whole "
                       "numbers from 0 to " + std::to_string(MatchMaxCarriedPairs) + ")");
  return true;
}

// An error rate strictly between 0 and 0.5.
bool parse_rate(const char* flag, const char* text, double* out, std::string* error) {
  const char* stop = text + std::strlen(text);
  const char* next;
  double v;
  if (!parse_real(text, stop, &v, &next) || next != stop || v <= 0 || v >= 0.5)
    return fail(error, std::string(flag) + ": '" + text + "' is not a rate between 0 and 0.5 (both excluded)");
  *out = v;
  return true;
}

}  // namespace

bool match_parse_args(int argc, const char* const* argv, MatchOptions* opt, std::string* error) {
  bool rateGiven = false, tcGiven = false, seedGiven = false;
  std::vector<std::string> given;
  struct Sizing {
    std::string flag;
    EngineOption option;
  };
  std::vector<Sizing> sizing;  // --option Threads or Hash, to agree with the runner's own flags
  for (int i = 1; i < argc; i++) {
    const std::string k = argv[i];
    // A script that adds its own --games after the user's would have one of them dropped unsaid; only
    // the options are meant to come many times.
    if (k != "--option" && k != "--option1" && k != "--option2") {
      if (std::find(given.begin(), given.end(), k) != given.end()) return fail(error, k + " given twice");
      given.push_back(k);
    }
    if (k == "--machine") {
      opt->machine = true;
      continue;
    }
    if (i + 1 >= argc) return fail(error, k + " needs a value");
    const char* v = argv[++i];
    long long seed;
    bool ok = true;
    // An empty name would read as a flag not given (no file, engine 1 again): a script's unset variable.
    if (!*v && (k == "--engine" || k == "--engine2" || k == "--book" || k == "--record" || k == "--pgn"))
      return fail(error, k + ": an empty name");
    if (k == "--engine") opt->engine[0] = v;
    else if (k == "--engine2") opt->engine[1] = v;
    else if (k == "--games") ok = parse_int("--games", v, 1, MatchMaxGames, &opt->games, error), opt->gamesGiven = true;
    else if (k == "--tc") ok = parse_tc(v, opt, error), tcGiven = true;
    else if (k == "--nodes") ok = parse_whole("--nodes", v, 1, MatchMaxNodes, &opt->nodes, error);
    else if (k == "--threads") ok = parse_int("--threads", v, 1, MatchMaxThreads, &opt->threads, error);
    else if (k == "--hash") ok = parse_int("--hash", v, 1, MatchMaxHash, &opt->hash, error);
    else if (k == "--concurrency") ok = parse_int("--concurrency", v, 1, MatchMaxConcurrency, &opt->concurrency, error);
    else if (k == "--seed") {
      ok = parse_whole("--seed", v, 0, 4294967295LL, &seed, error);
      opt->seed = unsigned(seed), seedGiven = true;
    }
    else if (k == "--opening-plies") ok = parse_int("--opening-plies", v, 0, MaxRandomPlies, &opt->openingPlies, error);
    else if (k == "--book") opt->bookPath = v;
    else if (k == "--record") opt->recordPath = v;
    else if (k == "--pgn") opt->pgnPath = v;
    else if (k == "--sprt") ok = parse_sprt(v, &opt->sprtParams, error), opt->sprt = true;
    else if (k == "--sprt-carry") ok = parse_carry(v, opt->carry, error), opt->carried = true;
    else if (k == "--alpha") ok = parse_rate("--alpha", v, &opt->sprtParams.alpha, error), rateGiven = true;
    else if (k == "--beta") ok = parse_rate("--beta", v, &opt->sprtParams.beta, error), rateGiven = true;
    else if (k == "--option" || k == "--option1" || k == "--option2") {
      EngineOption o;
      const char* why = "";
      if (!parse_engine_option(v, &o, &why)) {
        // An option with a newline in it is not echoed: the message stays one line.
        const bool printable = std::all_of(v, v + std::strlen(v), [](unsigned char c) { return c >= 32 && c != 127; });
        return fail(error, printable ? k + ": '" + v + "' " + why : k + ": the option " + why);
      }
      if (same_option_name(o.name, "Threads") || same_option_name(o.name, "Hash"))
        sizing.push_back({k + " " + v, o});
      if (k != "--option2") opt->uciOptions[0].push_back(o);
      if (k != "--option1") opt->uciOptions[1].push_back(o);
    }
    else return fail(error, "unknown flag " + k);
    if (!ok) return false;
  }
  if (opt->engine[0].empty()) return fail(error, MatchUsage);
  // The runner sets both from its own flags, and its summary reports those: an option saying otherwise
  // would play other games than the ones reported.
  for (const Sizing& s : sizing) {
    const bool threads = same_option_name(s.option.name, "Threads");
    const int runner = threads ? opt->threads : opt->hash;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(s.option.value.c_str(), &end, 10);
    if (s.option.value.empty() || *end || errno == ERANGE || v != runner)
      return fail(error, s.flag + " contradicts " + (threads ? "--threads " : "--hash ") + std::to_string(runner) +
                             ": the runner sets it from " + (threads ? "--threads" : "--hash") + ", which the summary reports");
  }
  if (rateGiven && !opt->sprt) return fail(error, "--alpha and --beta belong to --sprt");
  if (opt->carried && !opt->sprt) return fail(error, "--sprt-carry belongs to --sprt");
  // The openings follow from the seed alone: the earlier sitting's seed would replay its pairs (at
  // fixed nodes its very games), and each would count twice.
  if (opt->carried && !seedGiven)
    return fail(error, "--sprt-carry needs a --seed other than the earlier sitting's, or the same openings are "
                       "played and counted again");
  if (tcGiven && opt->nodes) return fail(error, "--tc and --nodes exclude each other");
  if (opt->sprt && !opt->gamesGiven) opt->games = SprtDefaultGames;
  if (opt->engine[1].empty()) opt->engine[1] = opt->engine[0];
  return true;
}
