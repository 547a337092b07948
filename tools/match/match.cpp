// A small match runner: plays the engine against itself (or another UCI engine) through the protocol
// under a real clock, with the shared referee checking every move for legality and every clock for
// flag falls. It reports illegal moves, losses on time, crashes and hangs, which must all be zero, and
// the result with its Elo difference and 95% error bar.
//
//   vireo_match --engine build/vireo [--engine2 other] --games 20 --tc 10+0.1 --threads 1 --hash 16
//               --concurrency 2 --seed 1 [--option1 "Skill Level=5"] [--option2 ...] [--option ...]
//               [--book FILE] [--opening-plies 8] [--record moves.txt] [--pgn games.pgn]
//               [--sprt ELO0,ELO1 [--alpha 0.05] [--beta 0.05] [--sprt-carry P0,P1,P2,P3,P4]] [--machine]
//   --nodes N in place of --tc plays every move as "go nodes N", without a clock.
//
// Games come in pairs: both games of a pair start from the same opening with the colours swapped, so
// the pair results (pentanomial counts) give a tighter error bar than single games. The openings come
// from the engine's opening generator (as "genfens" makes them): pair p plays the position of index p
// for the seed, random plies from the start position or from a line of --book, kept only when roughly
// level; --opening-plies fixes the number of random plies.
// --option NAME=VALUE applies to both engines, --option1/--option2 to one; all are repeatable and are
// checked against the options the engine lists and set once before the first game, where a value the
// engine refuses ends the run. An engine that offers "Skill Seed" and was not given
// one gets a different seed every game (from --seed and the game number), so that weakened play
// differs between games but a match is reproducible.
// --record FILE writes one line per move: game, ply, side to move, the mover's last reported score
// ("cp N" or "mate N"), the material on the board (pawn 1, minor 3, rook 5, queen 9, both sides) and
// the game's result from the mover's point of view (w, d or l).
// --pgn FILE writes the games as PGN with a comment {score/depth time, n=nodes, sd=seldepth} per move.
// --sprt ELO0,ELO1 plays a sequential test of H0 "engine 1 is ELO0 stronger" against H1 "ELO1 stronger"
// (logistic Elo, on the pair results; match/sprt.h): after every finished pair it prints the LLR with
// its bounds, and once the LLR leaves them it stops, abandoning the games in progress, which then count
// nowhere. --alpha and --beta are the error rates (0.05 each). --games is then the cap (default 40000);
// a test that reaches it ends undecided.
// --sprt-carry P0,P1,P2,P3,P4 goes on with a test that an earlier sitting left undecided (the same
// engines, settings and bounds; a --seed is needed, a new one, so that the openings differ): its pentanomial counts
// come before the first new pair, in the ratio, the stopping rule, the pair counts and the pair Elo
// (the per-game counts and --games are this sitting's). Counts that decide already play no game.
// --machine ends the output with one line of key=value pairs for scripts:
//   result games= w= d= l= score= elo= elo95= pairs= penta=P0,P1,P2,P3,P4 pelo= pelo95= illegal= timeloss=
//   crash= [carried= llr= lower= upper= elo0= elo1= result=H0|H1|none]
// (w, d, l and score are engine 1's; elo from the games, pelo from the pairs, each with its 95% half
// width, pairs and penta with the carried pairs; the keys in brackets only with --sprt). Every flag is
// checked strictly (match/args.h); a bad one, or one given twice (the --option flags repeat), ends the
// runner with exit code 2 before anything starts, and so does an engine that cannot be started or does
// not answer "uci" (it is never scored), a --record or --pgn file that exists and is not empty, a pipe
// there that no process reads, an engine option whose value names one of them, the --book, an engine or
// a file of a folder another option gives (the tables of SyzygyPath, each folder of its ';' list), or
// standard output or error that is the --pgn or --record file (by the file, whatever its name). The exit
// code is 1 when a game had an illegal move, a loss on time or a crash, or a file could not be written,
// else 0. A stop (Ctrl-C, SIGTERM) abandons the games in progress at their next move, prints the summary
// of the finished ones, removes a --pgn or --record file it made that no game reached, and exits with
// 128 + the signal.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/paths.h"
#include "common/pgn.h"
#include "common/referee.h"
#include "common/uci_driver.h"
#include "core/clock.h"
#include "engine/genfens.h"
#include "engine/startup.h"
#include "match/args.h"
#include "match/sprt.h"
#include "platform/platform.h"

namespace {

constexpr int MatchPlyCap = 600;
constexpr int NodesMoveTimeoutMs = 60000;

using Options = MatchOptions;

// The signal that asked the run to stop (0: none): no game starts, the running ones are abandoned at
// their next move and count nowhere, and the summary of the finished ones is still printed.
std::atomic<int> stopSignal{0};

void on_stop_signal(int signal) { stopSignal.store(signal); }

struct GameTally {
  GameResult result = RESULT_DRAW;
  std::string reason;
  int plies = 0;
  bool illegal = false, timeLoss = false, crash = false;
};

// A file the match writes (--pgn, --record): a new or empty regular file, held under a lock so that no
// second match writes into it, or a pipe or device as it is (a pipe only once a process reads it). A
// write that fails is cut back out, and nothing more goes in.
struct MatchOutput {
  std::string path;
  LockedFile* file = nullptr;
  FILE* stream = nullptr;  // not a regular file
  bool made = false;       // the file did not exist before
  std::string madePath;    // where it was made: a link given as the name leads there
  bool failed = false;
};

bool output_open(MatchOutput* o, const char* flag, const std::string& path) {
  o->path = path;
  std::error_code ec;
  if (std::filesystem::is_regular_file(path, ec) || !std::filesystem::exists(path, ec)) {
    if (std::filesystem::exists(path, ec) && std::filesystem::file_size(path, ec) > 0) {
      std::fprintf(stderr, "%s %s exists and is not empty: give a new file (it is not overwritten)\n", flag,
                   path.c_str());
      return false;
    }
    LockResult lock;
    o->made = !std::filesystem::exists(path, ec);
    if (!(o->file = locked_file_open(path.c_str(), &lock)))
      std::fprintf(stderr, "%s %s: cannot write it: %s\n", flag, path.c_str(),
                   lock == LOCK_HELD_ELSEWHERE ? "another run is writing it" : std::strerror(errno));
    if (o->file && o->made) o->madePath = std::filesystem::canonical(path, ec).string();
    return o->file != nullptr;
  }
  // A pipe whose reader is not there yet would hold the run before its first game, saying nothing.
  if (!(o->stream = open_output_stream(path.c_str()))) {
    if (errno == ENXIO)
      std::fprintf(stderr, "%s %s: no process reads this pipe\n", flag, path.c_str());
    else
      std::fprintf(stderr, "%s %s: cannot write it: %s\n", flag, path.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

void output_write(MatchOutput* o, const std::string& text, int game) {
  if (o->failed || (!o->file && !o->stream)) return;
  const int64_t before = o->file ? locked_file_size(o->file) : 0;
  bool ok = o->file ? locked_file_append(o->file, text.data(), text.size())
                    : std::fwrite(text.data(), 1, text.size(), o->stream) == text.size() && std::fflush(o->stream) == 0;
  if (ok) return;
  int error = errno;
  if (o->file && before >= 0) locked_file_truncate(o->file, before);
  o->failed = true;
  std::fprintf(stderr, "writing %s failed (%s): game %d and the games that end after it are left out of it\n",
               o->path.c_str(), std::strerror(error), game);
}

// Takes back the file the run made: at the path where it was made, and only while the name given still
// leads to that very file, so that a user's link (or a file put there since) stays.
void output_remove_made(const MatchOutput& o) {
  std::error_code ec;
  if (o.madePath.empty() || !std::filesystem::is_regular_file(std::filesystem::symlink_status(o.madePath, ec)) ||
      !std::filesystem::equivalent(o.madePath, o.path, ec))
    return;
  std::filesystem::remove(o.madePath, ec);
}

void output_close(MatchOutput* o) {
  locked_file_close(o->file);
  if (o->stream) std::fclose(o->stream);
  o->file = nullptr, o->stream = nullptr;
}

// An engine option whose value names a file of the run (a log file, say) would have the engine write
// into the games, the book or a program; the file exists by now, so any name of it is known.
bool option_names_file(const Options& opt, const std::string& path, const char* flag) {
  if (path.empty()) return false;
  for (int i = 0; i < 2; i++)
    for (const EngineOption& o : opt.uciOptions[i])
      if (!o.value.empty() && same_file(o.value, path)) {
        std::fprintf(stderr, "option \"%s\" of engine %d names the %s file %s: the engine would write into it\n",
                     o.name.c_str(), i + 1, flag, path.c_str());
        return true;
      }
  return false;
}

// The files in the folders an option value gives, each folder of its ';' list as the engine splits a
// tables path.
std::vector<std::string> folder_files(const std::string& value) {
  std::vector<std::string> files;
  for (const std::string& dir : folders_of(value)) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
      if (entry.is_regular_file(ec)) files.push_back(entry.path().string());
  }
  return files;
}

// An option naming a file in a folder another option gives (a tables path, each folder of its ';' list
// as the engine splits it) would have the engine write into the tables both engines read.
bool option_names_folder_file(const Options& opt) {
  struct FolderFile {
    std::string path;
    int engine;
    const EngineOption* from;
  };
  std::vector<FolderFile> files;
  for (int i = 0; i < 2; i++)
    for (const EngineOption& o : opt.uciOptions[i])
      for (const std::string& file : folder_files(o.value)) files.push_back({file, i, &o});
  for (int i = 0; i < 2; i++)
    for (const EngineOption& o : opt.uciOptions[i])
      for (const FolderFile& f : files)
        if (f.from != &o && !o.value.empty() && same_file(o.value, f.path)) {
          std::fprintf(stderr,
                       "option \"%s\" of engine %d names %s, a file of the folder that option \"%s\" of engine %d "
                       "gives: the engine would write into it\n",
                       o.name.c_str(), i + 1, f.path.c_str(), f.from->name.c_str(), f.engine + 1);
          return true;
        }
  return false;
}

// The summary and the messages mixed into the games (a slip: "> games.pgn" with --pgn games.pgn), into
// the book, an engine program or a file an option names (a table of a tables folder, say) would spoil
// it for every reader; the refusal goes to the other stream where that one is not the file.
bool stream_into_output(const Options& opt) {
  struct RunFile {
    std::string path, what;
  };
  std::vector<RunFile> files = {{opt.pgnPath, "the --pgn file"},
                                {opt.recordPath, "the --record file"},
                                {opt.bookPath, "the --book file"},
                                {opt.engine[0], "the --engine program"},
                                {opt.engine[1], "the --engine2 program"}};
  for (int i = 0; i < 2; i++)
    for (const EngineOption& o : opt.uciOptions[i]) {
      const std::string what = "named by option \"" + o.name + "\" of engine " + std::to_string(i + 1);
      files.push_back({o.value, "a file " + what});
      for (const std::string& file : folder_files(o.value)) files.push_back({file, "a file of the folder " + what});
    }
  const RunFile* into[3] = {};
  for (int stream : {1, 2})
    for (const RunFile& f : files)
      if (!into[stream] && !f.path.empty() && standard_stream_is_file(stream, f.path)) into[stream] = &f;
  for (int stream : {1, 2})
    if (into[stream]) {
      const int other = 3 - stream;
      if (!into[other])
        std::fprintf(other == 1 ? stdout : stderr,
                     "standard %s is %s, %s: the runner's messages would go into it; send it elsewhere\n",
                     stream == 1 ? "output" : "error", into[stream]->what.c_str(), into[stream]->path.c_str());
      return true;
    }
  return false;
}

struct Totals {
  std::mutex lock;
  int score[2][3] = {};  // per engine: wins, draws, losses
  int illegal = 0, timeLosses = 0, crashes = 0, games = 0;
  int64_t minLeftMs = INT64_MAX;
  std::vector<int> halfPoints;  // engine 1's points x2 by game index, -1 while unplayed
  std::vector<std::string> openings;  // by pair
  MatchOutput record, pgn;
  // The SPRT's decision; once it is not SPRT_NONE no game starts, the running ones are abandoned and
  // a game that still ends is not counted.
  std::atomic<int> decision{SPRT_NONE};
  double llr = 0;
};

// The pairs engine 1's results count: penta[k] pairs in which it scored k half points, the carried
// pairs of an earlier sitting included.
void pentanomial(const Options& opt, const std::vector<int>& halfPoints, int penta[5]) {
  pentanomial_of_games(halfPoints.data(), int(halfPoints.size()), opt.carried ? opt.carry : nullptr, penta);
}

// The test's ratio over the pairs counted so far, its line, and its decision for the games to come.
void sprt_update(const Options& opt, Totals* totals) {
  int penta[5];
  pentanomial(opt, totals->halfPoints, penta);
  totals->llr = sprt_llr(penta, opt.sprtParams.elo0, opt.sprtParams.elo1);
  const SprtResult decision = sprt_decide(opt.sprtParams, totals->llr);
  std::printf("sprt: llr %.3f (%.3f, %.3f) after %d pairs %d-%d-%d-%d-%d%s\n", totals->llr,
              sprt_lower(opt.sprtParams), sprt_upper(opt.sprtParams),
              penta[0] + penta[1] + penta[2] + penta[3] + penta[4], penta[0], penta[1], penta[2], penta[3], penta[4],
              decision == SPRT_H1 ? ": H1 accepted" : decision == SPRT_H0 ? ": H0 accepted" : "");
  totals->decision.store(decision);
}

// The move lines of --record, kept per game and written when its result is known.
struct MoveRecord {
  int ply;
  Color stm;
  bool mate;
  int value;
  int material;
};

int64_t wall_clock_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int board_material(const Position* pos) {
  return popcount(pieces_p(pos, PAWN)) + 3 * popcount(pieces_pp(pos, KNIGHT, BISHOP)) +
         5 * popcount(pieces_p(pos, ROOK)) + 9 * popcount(pieces_p(pos, QUEEN));
}

// Starts engine i of a game and makes it ready; the reason of a failure goes to *why.
bool open_engine(const Options& opt, int gameIdx, int i, UciDriver* e, std::string* idName, const char** why) {
  std::vector<std::string> offered;
  if (!e->start({opt.engine[i]}, CHILD_ERRORS_DISCARDED)) return *why = "could not start", false;
  if (!read_option_list(e, &offered, idName, &stopSignal)) return *why = "no uciok", false;
  e->send("setoption name Threads value " + std::to_string(opt.threads));
  e->send("setoption name Hash value " + std::to_string(opt.hash));
  bool seedGiven = false;
  for (const EngineOption& o : opt.uciOptions[i]) seedGiven = seedGiven || same_option_name(o.name, "Skill Seed");
  send_engine_options(e, opt.uciOptions[i]);
  if (!seedGiven && std::find(offered.begin(), offered.end(), "Skill Seed") != offered.end())
    e->send("setoption name Skill Seed value " +
            std::to_string((opt.seed * 100003u + unsigned(gameIdx) * 2u + unsigned(i)) % 2147483647u));
  e->send("ucinewgame");
  e->send("isready");
  if (!e->expect("readyok", 30000)) return *why = "no readyok", false;
  return true;
}

void play_game(const Options& opt, int gameIdx, Totals* totals) {
  GameTally res;
  int whiteEngine = gameIdx % 2;  // engines swap colours every game
  const std::string& opening = totals->openings[size_t(gameIdx / 2)];
  auto* ref = new Referee();
  referee_start(ref, opening.c_str(), MatchPlyCap);
  referee_set_clock(ref, opt.baseMs, opt.incMs);
  PgnGame pgn;
  pgn.event = "vireo_match";
  pgn.round = gameIdx / 2 + 1;
  pgn.white = "engine " + std::to_string(whiteEngine + 1);
  pgn.black = "engine " + std::to_string(2 - whiteEngine);
  if (!ref->fromStartPosition) pgn.fen = ref->startFen;
  pgn.firstMoveNumber = referee_game_ply(ref) / 2 + 1;
  pgn.blackMovesFirst = referee_side_to_move(ref) == BLACK;
  char tc[48];
  std::snprintf(tc, sizeof tc, "%g+%g", opt.baseMs / 1000.0, opt.incMs / 1000.0);
  pgn.timeControl = opt.nodes ? "-" : tc;  // a game of fixed nodes per move has no clock
  pgn.startMs = wall_clock_ms();

  UciDriver engines[2];
  std::string idNames[2];
  for (int i = 0; i < 2 && ref->end == END_NONE; i++) {
    const char* why = nullptr;
    if (open_engine(opt, gameIdx, i, &engines[i], &idNames[i], &why)) continue;
    // The engine at fault loses, whichever colour it has.
    referee_forfeit(ref, END_ENGINE_FAILED, i == whiteEngine ? WHITE : BLACK);
    res.crash = true, res.reason = why;
  }
  pgn.whiteEngine = idNames[whiteEngine];
  pgn.blackEngine = idNames[1 - whiteEngine];

  std::vector<MoveRecord> records;
  bool abandoned = false;
  while (referee_check_end(ref) == END_NONE) {
    if (totals->decision.load() != SPRT_NONE || stopSignal.load()) {
      abandoned = true;
      break;
    }
    Color us = referee_side_to_move(ref);
    int idx = us == WHITE ? whiteEngine : 1 - whiteEngine;
    UciDriver* e = &engines[idx];
    e->send(referee_position_command(ref));
    TimePoint start = now_ms();
    e->send(opt.nodes ? "go nodes " + std::to_string(opt.nodes) : referee_go_command(ref));
    SearchReport report;
    // A generous grace beyond the clock tells a hang from a slow move; the flag itself is strict.
    // Without a clock a move may take as long as its nodes need; a minute beyond any sane search.
    bool got = read_search(e, opt.nodes ? NodesMoveTimeoutMs : int(ref->clockMs[us] + 5000), &report);
    TimePoint used = now_ms() - start;
    if (!got) {
      res.crash = true, res.reason = e->exited() ? "engine died" : "engine hung";
      referee_forfeit(ref, END_ENGINE_FAILED, us);
      break;
    }
    if (!opt.nodes) {
      if (!referee_charge_time(ref, used)) {
        res.timeLoss = true, res.reason = "loss on time";
        break;
      }
      std::lock_guard<std::mutex> g(totals->lock);
      totals->minLeftMs = std::min(totals->minLeftMs, ref->clockMs[us] - opt.incMs);
    }
    Move m = referee_legal_move(ref, report.bestmove);
    if (!m) {
      res.illegal = true, res.reason = "illegal move " + report.bestmove;
      pgn.illegalMove = report.bestmove;
      referee_forfeit(ref, END_ILLEGAL_MOVE, us);
      break;
    }
    if (report.scored)
      records.push_back({referee_game_ply(ref), us, report.mate, report.value, board_material(&ref->pos)});
    PgnMove pm;
    pm.san = san_move(&ref->pos, m);
    pm.scored = report.scored, pm.mate = report.mate, pm.value = report.value;
    pm.depth = report.depth, pm.seldepth = report.seldepth, pm.nodes = report.nodes, pm.timeMs = used;
    pgn.moves.push_back(pm);
    referee_play(ref, m);
    res.plies++;
  }
  if (res.reason.empty()) res.reason = game_end_name(ref->end);
  res.result = ref->result;
  pgn.end = ref->end;
  pgn.result = ref->result;
  pgn.endMs = wall_clock_ms();
  engines[0].stop();
  engines[1].stop();
  delete ref;

  std::lock_guard<std::mutex> g(totals->lock);
  // A stop's signal may have reached the engines too: what it did to the game is not the game's result.
  if (abandoned || totals->decision.load() != SPRT_NONE || stopSignal.load()) return;
  totals->games++;
  totals->illegal += res.illegal, totals->timeLosses += res.timeLoss, totals->crashes += res.crash;
  int whiteScore = res.result == RESULT_WHITE_WINS ? 0 : res.result == RESULT_DRAW ? 1 : 2;
  totals->score[whiteEngine][whiteScore]++;
  totals->score[1 - whiteEngine][2 - whiteScore]++;
  int engine1Result = whiteEngine == 0 ? whiteScore : 2 - whiteScore;  // 0 win, 1 draw, 2 loss
  totals->halfPoints[size_t(gameIdx)] = 2 - engine1Result;
  if (!opt.recordPath.empty()) {
    std::string lines;
    for (const MoveRecord& r : records) {
      int moverView = r.stm == WHITE ? whiteScore : 2 - whiteScore;
      char line[96];
      std::snprintf(line, sizeof line, "%d %d %c %s %d %d %c\n", gameIdx + 1, r.ply, r.stm == WHITE ? 'w' : 'b',
                    r.mate ? "mate" : "cp", r.value, r.material, "wdl"[moverView]);
      lines += line;
    }
    output_write(&totals->record, lines, gameIdx + 1);
  }
  if (!opt.pgnPath.empty()) output_write(&totals->pgn, pgn_text(&pgn), gameIdx + 1);
  std::printf("game %3d: engine %d white, %s (%s) after %d plies\n", gameIdx + 1, whiteEngine + 1,
              pgn_result(res.result), res.reason.c_str(), res.plies);
  const int partner = gameIdx ^ 1;
  if (opt.sprt && size_t(partner) < totals->halfPoints.size() && totals->halfPoints[size_t(partner)] >= 0)
    sprt_update(opt, totals);
  std::fflush(stdout);
}

void collect_opening(void* ctx, uint64_t, const char* fen) { static_cast<Totals*>(ctx)->openings.push_back(fen); }

// The opening of every pair of games; false, after a message, when the generator cannot give them. A
// stop ends it early: no game is played then.
bool make_openings(const Options& opt, Totals* totals) {
  OpeningBook book;
  OpeningParams params;
  params.seed = opt.seed;
  params.count = (std::max(opt.games, 0) + 1) / 2;
  params.minPlies = params.maxPlies = opt.openingPlies;
  if (!opt.bookPath.empty()) {
    BookStatus status = opening_book_read(&book, opt.bookPath.c_str());
    if (status != BOOK_OK) {
      std::fprintf(stderr, "--book %s: %s\n", opt.bookPath.c_str(),
                   status == BOOK_NOT_A_FILE ? "not a regular file"
                   : status == BOOK_EMPTY    ? "no usable position in the book"
                                             : "cannot open the book");
      return false;
    }
    params.book = &book;
  }
  params.deliver = collect_opening;
  params.deliverContext = totals;
  params.cancelled = [](void*) { return stopSignal.load() != 0; };  // then no game is played
  OpeningResult r = generate_openings(&params);
  if (r.outcome == OPENINGS_CANCELLED) return true;
  if (r.outcome != OPENINGS_DONE) {
    std::fprintf(stderr, "the opening generator found %" PRId64 " of %" PRId64 " openings\n", r.found, params.count);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  open_missing_standard_streams();  // else the games' file could take a closed stream's place
  Options opt;
  std::string error;
  if (!match_parse_args(argc, argv, &opt, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  if (stream_into_output(opt)) return 2;
  // From here a stop ends the run in order, with its summary, however early it comes.
  catch_stop_signals(on_stop_signal);
  if (option_names_file(opt, opt.bookPath, "--book") || option_names_file(opt, opt.engine[0], "--engine") ||
      option_names_file(opt, opt.engine[1], "--engine2") || option_names_folder_file(opt) ||
      // The check below sets each option: an engine's log file would be made there already.
      option_names_file(opt, opt.pgnPath, "--pgn") || option_names_file(opt, opt.recordPath, "--record"))
    return 2;
  engine_init_tables();
  for (int i = 0; i < 2 && !stopSignal.load(); i++)
    if (!engine_offers_options(opt.engine[i], opt.uciOptions[i], "engine " + std::to_string(i + 1), &error,
                               &stopSignal) &&
        !stopSignal.load()) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 2;
    }

  Totals totals;
  totals.halfPoints.assign(size_t(std::max(opt.games, 0)), -1);
  if (!make_openings(opt, &totals)) return 2;
  // The files of the run are new ones: an earlier match's games (or any other file) stay as they are.
  fail_writes_past_size_limit();
  bool opened = opt.recordPath.empty() || output_open(&totals.record, "--record", opt.recordPath);
  // Once the record file exists, any name of it is known.
  if (opened && !opt.recordPath.empty() && !opt.pgnPath.empty() &&
      same_file(opt.recordPath, opt.pgnPath)) {
    std::fprintf(stderr, "--record and --pgn name one file, %s\n", opt.pgnPath.c_str());
    opened = false;
  }
  opened = opened && (opt.pgnPath.empty() || output_open(&totals.pgn, "--pgn", opt.pgnPath));
  if (opened) opened = !option_names_file(opt, totals.record.path, "--record") && !option_names_file(opt, totals.pgn.path, "--pgn");
  if (!opened) {
    // A file made just now goes again.
    for (MatchOutput* o : {&totals.record, &totals.pgn}) {
      bool made = o->file && o->made;
      output_close(o);
      if (made) output_remove_made(*o);
    }
    return 2;
  }
  if (opt.sprt && opt.carried) {
    // The carried pairs alone may already decide: then no game is played.
    sprt_update(opt, &totals);
    std::fflush(stdout);
  }
  std::atomic<int> next{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < (opt.concurrency > 0 ? opt.concurrency : 1); w++)
    workers.emplace_back([&] {
      for (int g; totals.decision.load() == SPRT_NONE && !stopSignal.load() && (g = next++) < opt.games;)
        play_game(opt, g, &totals);
    });
  for (auto& t : workers) t.join();

  if (opt.nodes)
    std::printf("\n%d games, %lld nodes a move, %d thread(s), %d MB\n", totals.games, opt.nodes, opt.threads, opt.hash);
  else
    std::printf("\n%d games, tc %d+%d ms, %d thread(s), %d MB\n", totals.games, opt.baseMs, opt.incMs, opt.threads,
                opt.hash);
  if (stopSignal.load()) std::printf("stopped by a signal: the games in progress were abandoned\n");
  for (MatchOutput* o : {&totals.record, &totals.pgn}) {
    // A stopped run takes back a file of its own that no game reached.
    const bool empty = o->file && o->made && locked_file_size(o->file) == 0;
    output_close(o);
    if (stopSignal.load() && empty) output_remove_made(*o);
  }
  for (int i = 0; i < 2; i++) {
    std::printf("engine %d: +%d =%d -%d", i + 1, totals.score[i][0], totals.score[i][1], totals.score[i][2]);
    for (const EngineOption& o : opt.uciOptions[i]) std::printf(" [%s=%s]", o.name.c_str(), o.value.c_str());
    std::printf("\n");
  }

  // Engine 1's view: per game (trinomial) and per pair of games from one opening (pentanomial).
  const double gameValues[3] = {1.0, 0.5, 0.0};
  EloEstimate tri = elo_estimate(gameValues, totals.score[0], 3);
  int penta[5];  // engine 1's points in the pair: 0, 1/2, 1, 3/2, 2
  pentanomial(opt, totals.halfPoints, penta);
  const int carriedPairs = opt.carry[0] + opt.carry[1] + opt.carry[2] + opt.carry[3] + opt.carry[4];
  const double pairValues[5] = {0.0, 0.25, 0.5, 0.75, 1.0};
  EloEstimate pen = elo_estimate(pairValues, penta, 5);
  std::printf("score of engine 1: %.1f%%, Elo difference %+.1f +/- %.1f (95%%, per game)", 100 * tri.score, tri.elo,
              tri.margin);
  if (pen.units)
    std::printf(", %+.1f +/- %.1f (95%%, %d opening pairs %d-%d-%d-%d-%d%s)", pen.elo, pen.margin, pen.units, penta[0],
                penta[1], penta[2], penta[3], penta[4],
                carriedPairs ? (", " + std::to_string(carriedPairs) + " of them carried").c_str() : "");
  std::printf("\n");
  std::printf("illegal moves: %d, losses on time: %d, crashes or hangs: %d, least time left: %" PRId64 " ms\n",
              totals.illegal, totals.timeLosses, totals.crashes, totals.minLeftMs == INT64_MAX ? 0 : totals.minLeftMs);
  const SprtResult decision = SprtResult(totals.decision.load());
  if (opt.sprt)
    std::printf("sprt [%g, %g] alpha %g beta %g: llr %.3f (%.3f, %.3f), %s, %d pairs carried from an earlier "
                "sitting\n", opt.sprtParams.elo0, opt.sprtParams.elo1, opt.sprtParams.alpha, opt.sprtParams.beta,
                totals.llr, sprt_lower(opt.sprtParams), sprt_upper(opt.sprtParams),
                decision == SPRT_H1 ? "H1 accepted" : decision == SPRT_H0 ? "H0 accepted" : "no decision",
                carriedPairs);
  if (opt.machine) {
    std::printf("result games=%d w=%d d=%d l=%d score=%.4f elo=%.1f elo95=%.1f pairs=%d penta=%d,%d,%d,%d,%d "
                "pelo=%.1f pelo95=%.1f illegal=%d timeloss=%d crash=%d",
                totals.games, totals.score[0][0], totals.score[0][1], totals.score[0][2], tri.score, tri.elo,
                tri.margin, pen.units, penta[0], penta[1], penta[2], penta[3], penta[4], pen.elo, pen.margin,
                totals.illegal, totals.timeLosses, totals.crashes);
    if (opt.sprt)
      std::printf(" carried=%d llr=%.3f lower=%.3f upper=%.3f elo0=%g elo1=%g result=%s", carriedPairs, totals.llr, sprt_lower(opt.sprtParams),
                  sprt_upper(opt.sprtParams), opt.sprtParams.elo0, opt.sprtParams.elo1, sprt_result_name(decision));
    std::printf("\n");
  }
  if (stopSignal.load()) return 128 + stopSignal.load();
  return totals.illegal || totals.timeLosses || totals.crashes || totals.record.failed || totals.pgn.failed ? 1 : 0;
}
