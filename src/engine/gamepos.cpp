// The loop's game position: "position" sets it through a ring of history entries so that any number
// of moves fits while the repetition test still sees the positions before the root; "d" shows it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/threads.h"
#include "engine/uci.h"
#include "movegen/movegen.h"
#include "tablebases/tbprobe.h"

namespace {

constexpr int HistorySize = 215;
constexpr int RootSlot = 100;
const char* const StartFen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

struct GamePosition {
  Position pos;
  BoardState history[HistorySize];
};

GamePosition* Game = nullptr;

Position* game_position() { return &Game->pos; }
BoardState* game_history() { return Game->history; }

void game_init() {
  delete Game;
  Game = new (std::nothrow) GamePosition();
  if (!Game) {
    std::fprintf(stderr, "Out of memory for the game position.\n");
    std::exit(1);
  }
  Position* pos = &Game->pos;
  pos->st = &Game->history[RootSlot];
  pos_set(pos, StartFen, 0);
}

void game_free() {
  delete Game;
  Game = nullptr;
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

void cmd_position(char* args) {
  Position* pos = &Game->pos;
  BoardState* root = &Game->history[RootSlot];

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

  int chess960 = game_chess960();
  if (const char* why = fen_error(fen, chess960)) {
    std::printf("info string Invalid FEN: %s\n", why);
    std::fflush(stdout);
    return;
  }

  pos->st = root;
  pos_set(pos, fen, chess960);

  if (moves) {
    int sinceWrap = 0;
    for (char* p = moves;;) {
      while (is_blank(*p)) p++;
      if (!*p) break;
      char* token = p;
      while (*p && !is_blank(*p)) p++;
      if (*p) *p++ = 0;
      Move m = uci_to_move(pos, token);
      if (!m) break;
      do_move(pos, m, gives_check(pos, pos->st, m));
      pos->gamePly++;
      // The history is a ring of 100 slots starting at the root slot.
      if (++sinceWrap == 100) {
        *root = *pos->st;
        pos->st = root;
        pos_set_check_info(pos);
        if (root->rule50 > 100) root->rule50 = 100;
        if (root->pliesFromNull > 100) root->pliesFromNull = 100;
        sinceWrap = 0;
      }
    }

    BoardState* st = pos->st;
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
}

void cmd_display() {
  Position* pos = &Game->pos;
  char fen[128];
  pos_fen(pos, fen);
  std::printf("\n +---+---+---+---+---+---+---+---+\n");
  for (Rank r = RANK_8; r >= RANK_1; r--) {
    for (File f = FILE_A; f <= FILE_H; f++) std::printf(" | %c", PieceToChar[pos->board[make_square(f, r)]]);
    std::printf(" |\n +---+---+---+---+---+---+---+---+\n");
  }
  std::printf("\nFen: %s\nKey: %16llX\nCheckers: ", fen, static_cast<unsigned long long>(pos->st->key));
  for (Bitboard b = checkers(pos); b;) {
    Square s = pop_lsb(&b);
    std::printf("%c%c ", char('a' + file_of(s)), char('1' + rank_of(s)));
  }
  // The distance-table cache belongs to the thread that ranks root moves; while a "bench" runs on the
  // main search thread that is not this one, so the probe lines are left out then.
  if (popcount(pieces(pos)) <= TB_MaxCardinality && !pos->st->castlingRights && !threads_job_running()) {
    int wdlSuccess, dtzSuccess;
    int wdl = TB_probe_wdl(pos, &wdlSuccess);
    int dtz = TB_probe_dtz(pos, &dtzSuccess);
    std::printf("\nTablebases WDL: %4d (%d)\nTablebases DTZ: %4d (%d)", wdl, wdlSuccess, dtz, dtzSuccess);
  }
  std::printf("\n");
  std::fflush(stdout);
}
