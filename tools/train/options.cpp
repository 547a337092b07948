// The trainer's command line, strictly read: every value whole and in its range, every refusal naming
// its flag; and the run's settings as the text a checkpoint keeps.
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "train/trainer.h"

namespace {

// Takes a decimal whole number from lo to hi, both included, and leaves *v untouched on refusal. A
// leading sign is read, so "+5" gives 5.
bool parse_int(const char* s, int64_t lo, int64_t hi, int64_t* v) {
  // strtoll would skip leading blanks and read an empty string as 0, so both are refused before it
  // runs.
  if (!*s || std::isspace(static_cast<unsigned char>(*s))) return false;
  errno = 0;
  char* end;
  const long long x = std::strtoll(s, &end, 10);
  // *end catches trailing text ("12x") and errno a number too large for long long, which strtoll
  // would otherwise return clamped.
  if (*end || errno || x < lo || x > hi) return false;
  return *v = x, true;
}

// Separate from parse_int because the upper half of the 64-bit range does not fit int64_t.
bool parse_u64(const char* s, uint64_t* v) {
  // strtoull accepts a minus sign and wraps the result: "-1" would come back as 2^64 - 1 with no
  // error, so signs are refused up front.
  if (!*s || *s == '-' || *s == '+' || std::isspace(static_cast<unsigned char>(*s))) return false;
  errno = 0;
  char* end;
  const unsigned long long x = std::strtoull(s, &end, 10);
  if (*end || errno) return false;
  return *v = x, true;
}

// A number whose text is not zero but reads as 0 ("1e-400"): taken, it would silently be none.
bool underflows(const char* s) {
  if (!*s || std::isspace(static_cast<unsigned char>(*s))) return false;
  errno = 0;
  char* end;
  const double x = std::strtod(s, &end);
  // The test for 0 matters: strtod may also set ERANGE for a tiny number it can still represent,
  // and that one is kept.
  return !*end && x == 0 && errno == ERANGE;
}

// openLo and openHi shut out the bound itself: with 0, 1, false, true, "0" is taken and "1"
// refused.
bool parse_real(const char* s, double lo, double hi, bool openLo, bool openHi, double* v) {
  if (!*s || std::isspace(static_cast<unsigned char>(*s)) || underflows(s)) return false;
  char* end;
  const double x = std::strtod(s, &end);
  // isfinite must be asked as well as the range: a NaN compares false with both bounds and would
  // pass them. Overflow such as "1e999" arrives as infinity and stops here too.
  if (*end || !std::isfinite(x) || x < lo || x > hi || (openLo && x == lo) || (openHi && x == hi)) return false;
  return *v = x, true;
}

// Seventeen significant digits bring any finite double back exactly when read again, so a resumed
// run gets the same values: 0.1 is written as 0.10000000000000001.
std::string real_text(double x) {
  char b[40];
  std::snprintf(b, sizeof b, "%.17g", x);
  return b;
}

// Takes the 64-bit value so that the comparison comes before any narrowing to int.
bool is_hidden(int64_t h) {
  for (int s : NnueHiddenSizes)
    if (h == s) return true;
  return false;
}

// Reads one setting's value into o; false with the reason when the value is refused.
bool set_value(TrainOptions* o, const std::string& flag, const char* v, std::string* why) {
  int64_t i;
  double x;
  // Writes the reason and returns false, so a branch can refuse in one statement. Underflow is
  // asked first because "1e-400" looks as if it were within a range such as 0 to 1, and the range
  // alone would not explain the refusal.
  auto bad = [&](const char* range) {
    if (underflows(v)) return *why = std::string("'") + v + "' is too small to be told from 0 (give 0 for none)", false;
    return *why = std::string("'") + v + "' is not " + range, false;
  };
  if (flag == "out") {
    if (!*v) return bad("a file name");
    o->out = v;
  } else if (flag == "checkpoint") {
    if (!*v) return bad("a file name");
    o->checkpoint = v;
  } else if (flag == "init") {
    if (!*v) return bad("a file name");
    o->init = v;
  } else if (flag == "hidden") {
    // The range here just bounds the number; is_hidden decides. 300 passes the first test and
    // falls at the second.
    if (!parse_int(v, 1, 1 << 20, &i) || !is_hidden(i)) return bad("256, 512, 768 or 1024");
    o->hidden = int(i);
  } else if (flag == "king-buckets") {
    // A count within 1 to 16 still needs a layout, so the conversion to int is done after the
    // range check and train_layout has the last word.
    if (!parse_int(v, 1, 16, &i) || !train_layout(int(i))) return bad("1, 2, 4, 8 or 16 (the layouts)");
    o->kingBuckets = int(i);
  } else if (flag == "mirror") {
    if (!std::strcmp(v, "yes")) o->mirror = true;
    else if (!std::strcmp(v, "no")) o->mirror = false;
    else return bad("yes or no");
  } else if (flag == "buckets") {
    if (!parse_int(v, 1, NnueMaxBuckets, &i)) return bad("a whole number from 1 to 16");
    o->buckets = int(i);
  } else if (flag == "activation") {
    if (!std::strcmp(v, "clipped")) o->activation = NnueClipped;
    else if (!std::strcmp(v, "squared")) o->activation = NnueSquaredClipped;
    else return bad("clipped or squared");
  } else if (flag == "epochs") {
    if (!parse_int(v, 1, 1000000, &i)) return bad("a whole number from 1 to 1000000");
    o->epochs = int(i);
  } else if (flag == "batch") {
    if (!parse_int(v, 1, 1 << 20, &i)) return bad("a whole number from 1 to 1048576");
    o->batch = int(i);
  } else if (flag == "lr") {
    if (!parse_real(v, 0, 1, false, false, &x)) return bad("a number from 0 to 1");
    o->lr = x;
  } else if (flag == "warmup") {
    if (!parse_real(v, 0, 1, false, false, &x)) return bad("a fraction from 0 to 1");
    o->warmup = x;
  } else if (flag == "lr-end") {
    if (!parse_real(v, 0, 1, false, false, &x)) return bad("a fraction from 0 to 1");
    o->lrEnd = x;
  } else if (flag == "optimizer") {
    if (!std::strcmp(v, "adam")) o->adamw = false;
    else if (!std::strcmp(v, "adamw")) o->adamw = true;
    else return bad("adam or adamw");
  } else if (flag == "weight-decay") {
    if (!parse_real(v, 0, 1, false, false, &x)) return bad("a number from 0 to 1");
    o->weightDecay = x;
  } else if (flag == "k") {
    if (!parse_real(v, 0, 100000, true, false, &x)) return bad("a scale above 0 (centipawns)");
    o->k = x;
  } else if (flag == "lam") {
    if (!parse_real(v, 0, 1, false, false, &x)) return bad("a weight from 0 to 1");
    o->lambda = x;
  } else if (flag == "holdout") {
    if (!parse_real(v, 0, 1, false, true, &x)) return bad("a fraction from 0 up to (not including) 1");
    o->holdout = x;
  } else if (flag == "max-score") {
    if (!parse_int(v, 1, 32767, &i)) return bad("a whole number from 1 to 32767");
    o->maxScore = int(i);
  } else if (flag == "min-ply") {
    if (!parse_int(v, 0, 65535, &i)) return bad("a whole number from 0 to 65535");
    o->minPly = int(i);
  } else if (flag == "limit") {
    // The ceiling leaves room to multiply the limit by 64 without overflowing int64_t.
    if (!parse_int(v, 0, INT64_MAX / 64, &i)) return bad("a whole number of records (0: all)");
    o->limit = i;
  } else if (flag == "window") {
    // The cast comes before the shift, since 1 << 32 does not fit a 32-bit int.
    if (!parse_int(v, TrainChunk, int64_t(1) << 32, &i)) return bad("a number of records from 1024 to 2^32");
    o->window = i;
  } else if (flag == "seed") {
    uint64_t s;
    if (!parse_u64(v, &s)) return bad("a whole number from 0 to 2^64 - 1");
    o->seed = s;
  } else if (flag == "threads") {
    if (!parse_int(v, 1, 256, &i)) return bad("a whole number from 1 to 256");
    o->threads = int(i);
  } else if (flag == "max-steps") {
    if (!parse_int(v, 0, INT64_MAX / 2, &i)) return bad("a whole number of steps (0: no limit)");
    o->maxSteps = i;
  } else if (flag == "checkpoint-minutes") {
    if (!parse_real(v, 0, 1e6, true, false, &x)) return bad("a number of minutes above 0");
    o->checkpointMinutes = x;
  } else {
    // train_parse_args compares this exact text to tell an unknown flag from a bad value, so a
    // change here must be made there too.
    return *why = "unknown flag", false;
  }
  return true;
}

}  // namespace

// Values go into o as they are read, so after a refusal o may be partly filled. Checks that
// involve several flags wait until the loop has ended, which lets flags come in any order.
bool train_parse_args(int argc, const char* const* argv, TrainOptions* o, std::string* error) {
  for (int i = 1; i < argc; i++) {
    const char* a = argv[i];
    if (std::strncmp(a, "--", 2)) return *error = std::string("unexpected argument '") + a + "'", false;
    const std::string flag = a + 2;
    for (const std::string& g : o->given)
      if (g == flag) return *error = "--" + flag + " given twice", false;
    // A resume compares the flags listed here with the checkpoint's settings; a setting that was
    // not given is not compared.
    o->given.push_back(flag);
    if (flag == "resume") {
      o->resume = true;
      continue;
    }
    if (flag == "data") {
      // Takes arguments up to the next one starting with "--": "--data a b --out n" gives two
      // files and leaves i on "b", so the loop moves on to "--out".
      while (i + 1 < argc && std::strncmp(argv[i + 1], "--", 2)) {
        const std::string path = argv[++i];
        if (path.empty()) return *error = "--data: an empty file name", false;
        for (const std::string& p : o->data)
          if (p == path) return *error = "--data: " + path + " given twice", false;
        o->data.push_back(path);
      }
      if (o->data.empty()) return *error = "--data needs one or more record files", false;
      continue;
    }
    std::string why;
    if (i + 1 >= argc) {
      // A last flag with no value is tried with "0" on throwaway options. Whether "0" suits it is
      // of no interest: any reason other than "unknown flag" means the flag exists and lacks its
      // value.
      TrainOptions probe;
      if (!set_value(&probe, flag, "0", &why) && why == "unknown flag") return *error = "unknown flag --" + flag, false;
      return *error = "--" + flag + " needs a value", false;
    }
    if (!set_value(o, flag, argv[++i], &why))
      return *error = why == "unknown flag" ? "unknown flag --" + flag : "--" + flag + ": " + why, false;
  }
  // A resume that names its checkpoint can do without --out, because the stored settings hold it.
  // Past this line an empty checkpoint name implies a non-empty out, which the default name below
  // is built from.
  if (o->out.empty() && !(o->resume && !o->checkpoint.empty())) return *error = "--out is required", false;
  if (o->checkpoint.empty()) o->checkpoint = o->out + ".ckpt";
  if (!o->resume && o->data.empty()) return *error = "--data is required", false;
  if (!o->mirror && o->kingBuckets != 1)
    return *error = "--mirror no: only a network of one king bucket can be unmirrored (--king-buckets 1)", false;
  // Skipped for a resume and for --init, where the sizes come from the checkpoint or the starting
  // network. Otherwise 16 buckets with 512 hidden make 8192 and pass, while 16 with 768 make 12288
  // and are refused.
  if (!o->resume && o->init.empty() && o->kingBuckets * o->hidden > NnueMaxKingBucketsTimesHidden)
    return *error = "--king-buckets " + std::to_string(o->kingBuckets) + " with --hidden " +
                    std::to_string(o->hidden) + ": king buckets x hidden is at most 8192 in the engine",
           false;
  return true;
}

// Each name and value word must be one that train_settings_read accepts, or a checkpoint could not
// be read back. Threads, max-steps, checkpoint and checkpoint-minutes are left out: a resume takes
// them from its own command line.
std::vector<std::pair<std::string, std::string>> train_settings(const TrainOptions& o) {
  std::vector<std::pair<std::string, std::string>> s;
  // One entry per file, in the order given; the checkpoint's record counts and digests are matched
  // to the files by that order.
  for (const std::string& d : o.data) s.push_back({"data", d});
  s.push_back({"out", o.out});
  s.push_back({"init", o.init});
  s.push_back({"hidden", std::to_string(o.hidden)});
  s.push_back({"king-buckets", std::to_string(o.kingBuckets)});
  s.push_back({"mirror", o.mirror ? "yes" : "no"});
  s.push_back({"buckets", std::to_string(o.buckets)});
  s.push_back({"activation", o.activation == NnueSquaredClipped ? "squared" : "clipped"});
  s.push_back({"epochs", std::to_string(o.epochs)});
  s.push_back({"batch", std::to_string(o.batch)});
  // std::to_string would keep six decimals and turn a rate of 0.0000001 into 0.
  s.push_back({"lr", real_text(o.lr)});
  s.push_back({"warmup", real_text(o.warmup)});
  s.push_back({"lr-end", real_text(o.lrEnd)});
  s.push_back({"optimizer", o.adamw ? "adamw" : "adam"});
  s.push_back({"weight-decay", real_text(o.weightDecay)});
  s.push_back({"k", real_text(o.k)});
  s.push_back({"lam", real_text(o.lambda)});
  s.push_back({"holdout", real_text(o.holdout)});
  s.push_back({"max-score", std::to_string(o.maxScore)});
  s.push_back({"min-ply", std::to_string(o.minPly)});
  s.push_back({"limit", std::to_string(o.limit)});
  s.push_back({"window", std::to_string(o.window)});
  s.push_back({"seed", std::to_string(o.seed)});
  return s;
}

// Starts from default options, so a setting absent from the text keeps its default, while a name
// set_value does not know refuses the whole text.
bool train_settings_read(const std::string& text, TrainOptions* o, std::string* error) {
  std::istringstream in(text);
  std::string line;
  *o = TrainOptions();
  while (std::getline(in, line)) {
    // Splits at the first space, so a path with spaces stays whole: "data my games.bin" gives "my
    // games.bin".
    const size_t sp = line.find(' ');
    if (sp == std::string::npos) return *error = "a settings line without a value", false;
    const std::string flag = line.substr(0, sp), value = line.substr(sp + 1);
    std::string why;
    // These two bypass set_value: it has no data flag, and it refuses an empty init, which is what
    // a run without a starting network stores.
    if (flag == "data") o->data.push_back(value);
    else if (flag == "init") o->init = value;
    else if (!set_value(o, flag, value.c_str(), &why)) return *error = "setting " + flag + ": " + why, false;
  }
  if (o->data.empty() || o->out.empty()) return *error = "settings without data or output", false;
  return true;
}
