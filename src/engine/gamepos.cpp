// The loop's game position: "position" sets it through a ring of history entries so that any number
// of moves fits while the repetition test still sees the positions before the root; "d" shows it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/engine.h"
#include "engine/threads.h"
#include "engine/uci.h"
#include "movegen/movegen.h"
#include "tablebases/tbprobe.h"

namespace {

const char* const StartFen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The end of every "position": the tail of the previous pass of the ring brought in front of the root
// slot, and the keys of positions that occurred only once before the root cleared.
void finish_move_list(GamePosition* game) {
  BoardState* root = &game->history[GameRootSlot];
  BoardState* st = game->pos.st;
  if (st->pliesFromNull > 99) st->pliesFromNull = 99;
  int n = int(st - root);
  int m = st->pliesFromNull > 5 ? st->pliesFromNull : 5;
  // Bring the tail of the previous pass around the ring in front of the root slot.
  for (int j = n - m; j <= -1; j++) root[j] = root[j + 100];

  // A position that occurred only once before the root must not count as a repetition in the
  // search; keep only keys that had already repeated.
  int e = st->pliesFromNull;
  for (int k = 1; k <= e; k++) {
    bool repeated = false;
    for (int l = k + 4; l <= e; l++)
      if ((st - l)->key == (st - k)->key) {
        repeated = true;
        break;
      }
    if (!repeated) (st - k)->key = 0;
  }
}

// One move of the list, with the ring wrapped every 100 moves.
void play_game_move(GamePosition* game, Move m, int* sinceWrap) {
  Position* pos = &game->pos;
  BoardState* root = &game->history[GameRootSlot];
  do_move(pos, m, gives_check(pos, pos->st, m));
  pos->gamePly++;
  // The history is a ring of 100 slots starting at the root slot.
  if (++*sinceWrap == 100) {
    *root = *pos->st;
    pos->st = root;
    pos_set_check_info(pos);
    if (root->rule50 > 100) root->rule50 = 100;
    if (root->pliesFromNull > 100) root->pliesFromNull = 100;
    *sinceWrap = 0;
  }
}

}  // namespace

void game_init(Engine* eng) {
  Position* pos = &eng->game.pos;
  pos->st = &eng->game.history[GameRootSlot];
  pos_set(pos, StartFen, 0);
}

bool engine_set_position(Engine* eng, const char* fen, const Move* moves, int count) {
  const int chess960 = option_value(eng, OPT_CHESS960);
  if (fen_error(fen, chess960)) return false;
  Position* pos = &eng->game.pos;
  pos->st = &eng->game.history[GameRootSlot];
  pos_set(pos, fen, chess960);
  int sinceWrap = 0;
  for (int i = 0; i < count; i++) {
    ExtMove list[MAX_MOVES];
    ExtMove* end = generate_legal(pos, list);
    bool legal = false;
    for (ExtMove* e = list; e < end && !legal; e++) legal = e->move == moves[i];
    if (!legal) break;
    play_game_move(&eng->game, moves[i], &sinceWrap);
  }
  if (count) finish_move_list(&eng->game);
  return true;
}

Move uci_to_move(const Position* pos, char* str) {
  if (std::strlen(str) == 5 && str[4] >= 'A' && str[4] <= 'Z') str[4] = char(str[4] + 32);
  ExtMove list[MAX_MOVES];
  ExtMove* end = generate_legal(pos, list);
  char buf[8];
  for (ExtMove* m = list; m < end; m++)
    if (!std::strcmp(str, uci_move(buf, m->move, pos->chess960))) return m->move;
  return MOVE_NONE;
}

void cmd_position(Engine* eng, char* args) {
  Position* pos = &eng->game.pos;
  BoardState* root = &eng->game.history[GameRootSlot];

  char* moves = std::strstr(args, "moves");
  if (moves) {
    if (moves > args) moves[-1] = 0;
    moves += 5;
  }

  char fen[128];
  if (!std::strncmp(args, "fen", 3)) {
    const char* src = std::strlen(args) > 4 ? args + 4 : "";
    std::snprintf(fen, sizeof fen, "%s", src);
  } else if (!std::strncmp(args, "startpos", 8)) {
    std::snprintf(fen, sizeof fen, "%s", StartFen);
  } else {
    return;
  }

  int chess960 = option_value(eng, OPT_CHESS960);
  if (const char* why = fen_error(fen, chess960)) {
    out_printf(&eng->out, "info string Invalid FEN: %s\n", why);
    out_flush(&eng->out);
    return;
  }

  pos->st = root;
  pos_set(pos, fen, chess960);

  if (moves) {
    int sinceWrap = 0, index = 0;
    for (char* p = moves;;) {
      while (is_blank(*p)) p++;
      if (!*p) break;
      char* token = p;
      while (*p && !is_blank(*p)) p++;
      if (*p) *p++ = 0;
      index++;
      Move m = uci_to_move(pos, token);
      if (!m) {
        // The moves before it stay played, as a GUI that sent a wrong move list expects; it is told.
        out_printf(&eng->out, "info string Illegal move %.16s (move %d of the list): it and the moves after it are ignored\n",
                   token, index);
        out_flush(&eng->out);
        break;
      }
      play_game_move(&eng->game, m, &sinceWrap);
    }
    finish_move_list(&eng->game);
  }
}

void cmd_display(Engine* eng) {
  Position* pos = &eng->game.pos;
  Output* out = &eng->out;
  char fen[128];
  pos_fen(pos, fen);
  out_printf(out, "\n +---+---+---+---+---+---+---+---+\n");
  for (Rank r = RANK_8; r >= RANK_1; r--) {
    for (File f = FILE_A; f <= FILE_H; f++) out_printf(out, " | %c", PieceToChar[pos->board[make_square(f, r)]]);
    out_printf(out, " |\n +---+---+---+---+---+---+---+---+\n");
  }
  out_printf(out, "\nFen: %s\nKey: %16llX\nCheckers: ", fen, static_cast<unsigned long long>(pos->st->key));
  for (Bitboard b = checkers(pos); b;) {
    Square s = pop_lsb(&b);
    out_printf(out, "%c%c ", char('a' + file_of(s)), char('1' + rank_of(s)));
  }
  // The distance-table cache belongs to the thread that ranks root moves; while a "bench" runs on the
  // main search thread that is not this one, so the probe lines are left out then. A job that has
  // printed its last line is waited for: it is only winding down.
  if (popcount(pieces(pos)) <= TB_max_cardinality(eng->tables) && !pos->st->castlingRights &&
      (!threads_job_running(&eng->pool) || thread_main_idle(&eng->pool))) {
    int wdlSuccess, dtzSuccess;
    int wdl = TB_probe_wdl(eng->tables, pos, &wdlSuccess);
    int dtz = TB_probe_dtz(eng->tables, pos, &dtzSuccess);
    out_printf(out, "\nTablebases WDL: %4d (%d)\nTablebases DTZ: %4d (%d)", wdl, wdlSuccess, dtz, dtzSuccess);
  }
  out_printf(out, "\n");
  out_flush(out);
}
