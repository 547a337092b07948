// The referee keeps the game on its own board; the engines' word counts only for the moves they choose
// and the scores they report.
#include "common/referee.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "movegen/movegen.h"

namespace {

const char* const StartPosition = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

// No sequence of legal moves can mate: bare kings, a single minor piece, or bishops that all stand on
// squares of one colour.
bool insufficient_material(const Position* pos) {
  if (pieces_p(pos, PAWN) || pieces_p(pos, ROOK) || pieces_p(pos, QUEEN)) return false;
  if (pieces_p(pos, KNIGHT)) return popcount(pieces(pos)) <= 3;
  Bitboard bishops = pieces_p(pos, BISHOP);
  return !(bishops & DarkSquares) || !(bishops & ~DarkSquares);
}

// How often the current position occurred before, since the last capture or pawn move.
int earlier_occurrences(const Referee* r) {
  const BoardState* st = r->pos.st;
  int back = st->rule50 < r->plies ? st->rule50 : r->plies;
  int n = 0;
  for (int i = 2; i <= back; i += 2) n += (st - i)->key == st->key;
  return n;
}

GameEnd finish(Referee* r, GameEnd end, GameResult result) {
  r->end = end;
  r->result = result;
  return end;
}

GameResult win_for(Color c) { return c == WHITE ? RESULT_WHITE_WINS : RESULT_BLACK_WINS; }

// The result the tables give the position, whose count legal moves are list[0 .. count); RESULT_NONE
// when some probe failed. The ranks are those of the engine's root ranking, where 900 and above is a win
// that the fifty-move rule leaves standing (any positive rank is a win when the rule is ignored).
GameResult tablebase_result(Referee* r, ExtMove* list, int count) {
  Position* pos = &r->pos;
  const int limit = TB_max_cardinality(r->tables);
  TbSearchSettings tb = TB_rank_root_moves(r->tables, pos, list, count, limit, r->tbUse50MoveRule, 0);
  if (!tb.rootInTB) return RESULT_NONE;
  int best = list[0].value;  // the ranking sorts the moves, best first
  int bound = r->tbUse50MoveRule ? 900 : 1;
  Color us = pos->sideToMove;
  return best >= bound ? win_for(us) : best <= -bound ? win_for(opposite(us)) : RESULT_DRAW;
}

}  // namespace

void referee_start(Referee* r, const char* fen, int plyCap, bool chess960) {
  r->fromStartPosition = !fen || !std::strcmp(fen, StartPosition);
  std::snprintf(r->startFen, sizeof r->startFen, "%s", fen ? fen : StartPosition);
  r->pos.st = &r->states[0];
  pos_set(&r->pos, r->startFen, chess960);
  r->startPly = r->pos.gamePly;
  r->plies = 0;
  r->plyCap = plyCap > 0 && plyCap < MaxGamePlies ? plyCap : MaxGamePlies;
  r->moveText.clear();
  r->adjudication = Adjudication{};
  r->winRun = r->drawRun = 0;
  r->tables = nullptr;
  r->tbUse50MoveRule = true;
  r->timed = false;
  r->clockMs[WHITE] = r->clockMs[BLACK] = r->incMs = 0;
  r->end = END_NONE;
  r->result = RESULT_NONE;
}

void referee_set_adjudication(Referee* r, const Adjudication& rules) { r->adjudication = rules; }

void referee_set_tablebases(Referee* r, TbRegistry* tables, bool use50MoveRule) {
  r->tables = tables;
  r->tbUse50MoveRule = use50MoveRule;
}

void referee_set_clock(Referee* r, int64_t baseMs, int64_t incMs) {
  r->timed = true;
  r->clockMs[WHITE] = r->clockMs[BLACK] = baseMs;
  r->incMs = incMs;
}

std::string referee_position_command(const Referee* r) {
  std::string cmd = r->fromStartPosition ? "position startpos" : std::string("position fen ") + r->startFen;
  if (!r->moveText.empty()) cmd += " moves" + r->moveText;
  return cmd;
}

std::string referee_go_command(const Referee* r) {
  char go[160];
  std::snprintf(go, sizeof go, "go wtime %" PRId64 " btime %" PRId64 " winc %" PRId64 " binc %" PRId64,
                r->clockMs[WHITE], r->clockMs[BLACK], r->incMs, r->incMs);
  return go;
}

Move referee_legal_move(const Referee* r, const std::string& text) {
  ExtMove list[MAX_MOVES];
  ExtMove* end = generate_legal(&r->pos, list);
  for (ExtMove* m = list; m < end; m++) {
    char buf[8];
    if (text == uci_move(buf, m->move, r->pos.chess960)) return m->move;
  }
  return MOVE_NONE;
}

void referee_report_score(Referee* r, int moverScoreCp) {
  const Adjudication& a = r->adjudication;
  int white = r->pos.sideToMove == WHITE ? moverScoreCp : -moverScoreCp;
  if (std::abs(white) >= a.winScore) {
    bool sameSide = r->winRun == 0 || (white > 0) == (r->winRun > 0);
    int run = sameSide ? std::abs(r->winRun) + 1 : 1;
    r->winRun = white > 0 ? run : -run;
  } else {
    r->winRun = 0;
  }
  r->drawRun = referee_game_ply(r) >= a.drawFromPly && std::abs(white) <= a.drawScore ? r->drawRun + 1 : 0;
}

void referee_play(Referee* r, Move m) {
  char buf[8];
  r->moveText += ' ';
  r->moveText += uci_move(buf, m, r->pos.chess960);
  do_move(&r->pos, m, gives_check(&r->pos, r->pos.st, m));
  r->pos.gamePly++;
  r->plies++;
}

bool referee_charge_time(Referee* r, int64_t usedMs) {
  if (!r->timed) return true;
  Color us = r->pos.sideToMove;
  if (usedMs > r->clockMs[us]) {
    referee_forfeit(r, END_TIME, us);
    return false;
  }
  r->clockMs[us] += r->incMs - usedMs;
  return true;
}

void referee_forfeit(Referee* r, GameEnd why, Color loser) { finish(r, why, win_for(opposite(loser))); }

GameEnd referee_check_end(Referee* r) {
  if (r->end != END_NONE) return r->end;
  const Position* pos = &r->pos;
  ExtMove list[MAX_MOVES];
  ExtMove* end = generate_legal(pos, list);
  if (end == list)
    return checkers(pos) ? finish(r, END_MATE, win_for(opposite(pos->sideToMove)))
                         : finish(r, END_STALEMATE, RESULT_DRAW);
  if (pos->st->rule50 >= 100) return finish(r, END_FIFTY_MOVES, RESULT_DRAW);
  if (insufficient_material(pos)) return finish(r, END_INSUFFICIENT_MATERIAL, RESULT_DRAW);
  if (earlier_occurrences(r) >= 2) return finish(r, END_REPETITION, RESULT_DRAW);
  // The tables know better than any score the engines report.
  if (r->tables && !pos->st->castlingRights && popcount(pieces(pos)) <= TB_max_cardinality(r->tables)) {
    GameResult tb = tablebase_result(r, list, int(end - list));
    if (tb != RESULT_NONE) return finish(r, END_TABLEBASES, tb);
  }
  const Adjudication& a = r->adjudication;
  if (a.winPlies && std::abs(r->winRun) >= a.winPlies)
    return finish(r, END_ADJUDICATED_WIN, r->winRun > 0 ? RESULT_WHITE_WINS : RESULT_BLACK_WINS);
  if (a.drawPlies && r->drawRun >= a.drawPlies) return finish(r, END_ADJUDICATED_DRAW, RESULT_DRAW);
  // The cap is at most MaxGamePlies, so the state array never runs out.
  if (r->plies >= r->plyCap) return finish(r, END_PLY_CAP, RESULT_DRAW);
  return END_NONE;
}

const char* game_end_name(GameEnd end) {
  switch (end) {
    case END_MATE: return "mate";
    case END_STALEMATE: return "stalemate";
    case END_FIFTY_MOVES: return "fifty moves";
    case END_REPETITION: return "repetition";
    case END_INSUFFICIENT_MATERIAL: return "insufficient material";
    case END_PLY_CAP: return "move limit";
    case END_ADJUDICATED_WIN: return "adjudicated win";
    case END_ADJUDICATED_DRAW: return "adjudicated draw";
    case END_TABLEBASES: return "tablebases";
    case END_TIME: return "loss on time";
    case END_ILLEGAL_MOVE: return "illegal move";
    case END_ENGINE_FAILED: return "engine failed";
    case END_NONE: break;
  }
  return "not ended";
}
