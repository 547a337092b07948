// PGN text of a game. Movetext is cut into lines of at most 80 columns between moves, never inside a
// move or its comment, as the readers of these files expect.
#include "common/pgn.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "movegen/movegen.h"

namespace {

// The newline is not counted. A single unit longer than this is still written whole, on a line of
// its own.
constexpr size_t LineWidth = 80;

// Indexed by the piece type's value, so the order must follow that enumeration; the blank fills
// index 0.
const char* const PieceLetters = " PNBRQK";

std::string square_text(Square s) { return {char('a' + file_of(s)), char('1' + rank_of(s))}; }

// The date part of a time in seconds since 1970, as year, month and day (the proleptic Gregorian
// calendar, counted in 400-year eras of 146097 days).
void civil_date(int64_t seconds, int* year, int* month, int* day) {
  // Division truncates toward zero, so a negative remainder takes one more day off: second -1
  // belongs to day -1, not day 0.
  int64_t days = seconds / 86400 - (seconds % 86400 < 0);
  // Moves day 0 to 1 March of year 0. With years that begin in March the leap day comes last and
  // shifts no other month. For 1970-01-01, days becomes 719468.
  days += 719468;
  // Rounded down for negative days too, which keeps doe within 0 to 146096. Day 719468 gives era 4
  // and doe 135080.
  int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  int64_t doe = days - era * 146097;
  // The year within the era, 0 to 399, with the leap days taken out before dividing by 365: doe
  // 135080 gives 369, and doy below is then 306.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months counted from March as 0, five of them spanning 153 days. Day 306 gives mp 10, which is
  // January and so belongs to the next calendar year: 369 + 1600 + 1 = 1970.
  int64_t mp = (5 * doy + 2) / 153;
  *day = int(doy - (153 * mp + 2) / 5 + 1);
  *month = int(mp < 10 ? mp + 3 : mp - 9);
  *year = int(yoe + era * 400 + (*month <= 2));
}

std::string date_tag(int64_t t) {
  int y, m, d;
  civil_date(t, &y, &m, &d);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d.%02d.%02d", y, m, d);
  return buf;
}

std::string time_tag(int64_t t) {
  int y, m, d;
  civil_date(t, &y, &m, &d);
  // Brought into 0 to 86399 before 1970 as well, to agree with the day civil_date picks: -1
  // becomes 23:59:59 of the day before.
  int64_t s = (t % 86400 + 86400) % 86400;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d +0000", y, m, d, int(s / 3600), int(s / 60 % 60),
                int(s % 60));
  return buf;
}

std::string duration_tag(int64_t seconds) {
  // An end time earlier than the start, or one never set, reads as no duration.
  if (seconds < 0) seconds = 0;
  char buf[32];
  // Hours do not wrap into days: 90061 seconds is "25:01:01".
  std::snprintf(buf, sizeof buf, "%02" PRId64 ":%02d:%02d", seconds / 3600, int(seconds / 60 % 60), int(seconds % 60));
  return buf;
}

// The Termination tag and the words added to the last move's comment.
const char* termination(GameEnd end) {
  switch (end) {
    case END_PLY_CAP:
    case END_ADJUDICATED_WIN:
    case END_ADJUDICATED_DRAW:
    case END_TABLEBASES: return "adjudication";
    case END_TIME: return "time forfeit";
    case END_ILLEGAL_MOVE: return "illegal move";
    case END_ENGINE_FAILED: return "abandoned";
    case END_NONE: return "unterminated";
    // Mate, stalemate, fifty moves, repetition and insufficient material: the ends reached on the
    // board.
    default: return "normal";
  }
}

std::string ending_words(const PgnGame* g) {
  // Anything but a White win names Black here, so these two words may be used only for ends with a
  // decisive result; the tablebase case tests for a draw first.
  const char* winner = g->result == RESULT_WHITE_WINS ? "White" : "Black";
  const char* loser = g->result == RESULT_WHITE_WINS ? "Black" : "White";
  switch (g->end) {
    case END_MATE: return std::string(winner) + " mates";
    case END_STALEMATE: return "Draw by stalemate";
    case END_FIFTY_MOVES: return "Draw by fifty moves rule";
    case END_REPETITION: return "Draw by 3-fold repetition";
    case END_INSUFFICIENT_MATERIAL: return "Draw by insufficient material";
    case END_PLY_CAP:
    case END_ADJUDICATED_DRAW: return "Draw by adjudication";
    case END_ADJUDICATED_WIN: return std::string(winner) + " wins by adjudication";
    case END_TABLEBASES:
      return g->result == RESULT_DRAW ? "Draw by tablebase adjudication" : std::string(winner) + " wins by tablebase adjudication";
    case END_TIME: return std::string(loser) + " loses on time";
    case END_ILLEGAL_MOVE: {
      // An engine's words: a brace would end the comment (or open another), a control byte break the line.
      std::string sent = g->illegalMove;
      // The cast keeps bytes from 128 up out of the control range where char is signed, so UTF-8
      // text passes unchanged.
      for (char& c : sent)
        if (c == '{' || c == '}' || static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
      return std::string(loser) + " makes an illegal move: " + sent;
    }
    case END_ENGINE_FAILED: return std::string(loser) + " disconnects";
    case END_NONE: break;
  }
  return "";
}

std::string move_comment(const PgnMove& m) {
  char buf[96];
  // An engine that reported no score gets value 0. A score of 25 at depth 12 in 1500 ms reads
  // "+0.25/12 1.500s, ...".
  std::snprintf(buf, sizeof buf, "%s/%d %.3fs, n=%" PRId64 ", sd=%d", pgn_score(m.mate, m.scored ? m.value : 0).c_str(),
                m.depth, double(m.timeMs) / 1000.0, m.nodes, m.seldepth);
  return buf;
}

}  // namespace

std::string san_move(Position* pos, Move m) {
  Square from = from_sq(m), to = to_sq(m);
  std::string san;
  if (type_of_move(m) == CASTLING) {
    // Stored as the king taking its own rook: the rook's side tells the two apart.
    san = to > from ? "O-O" : "O-O-O";
  } else {
    PieceType pt = type_of(moved_piece(pos, m));
    bool capture = is_capture(pos, m);
    if (pt == PAWN) {
      // A capturing pawn always names its file, which is enough to tell it from another, so pawns
      // need no search for rivals.
      if (capture) san += char('a' + file_of(from));
    } else {
      san += PieceLetters[pt];
      // Another piece of the kind that can go to the same square: name the file, the rank, or both.
      ExtMove list[MAX_MOVES];
      // Legal moves only: a pinned piece that could otherwise reach the square is no rival and
      // adds no letter.
      ExtMove* end = generate_legal(pos, list);
      bool rival = false, fileShared = false, rankShared = false;
      for (ExtMove* l = list; l < end; l++) {
        Square f = from_sq(l->move);
        if (l->move == m || to_sq(l->move) != to || f == from || type_of(moved_piece(pos, l->move)) != pt ||
            type_of_move(l->move) == CASTLING)
          continue;
        rival = true;
        fileShared = fileShared || file_of(f) == file_of(from);
        rankShared = rankShared || rank_of(f) == rank_of(from);
      }
      // The file alone when no rival stands on it ("Nbd7"), the rank alone when one does ("R1e2"),
      // and both when rivals share the file and the rank.
      if (rival && (!fileShared || rankShared)) san += char('a' + file_of(from));
      if (rival && fileShared) san += char('1' + rank_of(from));
    }
    if (capture) san += 'x';
    san += square_text(to);
    if (type_of_move(m) == PROMOTION) {
      san += '=';
      san += PieceLetters[promotion_type(m)];
    }
  }
  do_move(pos, m, gives_check(pos, pos->st, m));
  // After the move the side to move is the opponent: in check with no legal reply is mate.
  if (checkers(pos)) {
    ExtMove list[MAX_MOVES];
    san += generate_legal(pos, list) == list ? '#' : '+';
  }
  // Every path gets here, so the caller finds the position as it was.
  undo_move(pos, m);
  return san;
}

// Mate in 3 moves is 2 * 3 - 1 = 5 plies, "+M5"; mated in 2 is "-M4". The sign of a centipawn
// score is written apart from the number because -5 / 100 is 0 and would lose it: "-0.05".
std::string pgn_score(bool mate, int value) {
  char buf[24];
  if (mate)
    std::snprintf(buf, sizeof buf, value > 0 ? "+M%d" : "-M%d", value > 0 ? 2 * value - 1 : -2 * value);
  else if (value == 0)
    std::snprintf(buf, sizeof buf, "0.00");
  else
    std::snprintf(buf, sizeof buf, "%c%d.%02d", value > 0 ? '+' : '-', std::abs(value) / 100, std::abs(value) % 100);
  return buf;
}

const char* pgn_result(GameResult result) {
  return result == RESULT_WHITE_WINS ? "1-0" : result == RESULT_BLACK_WINS ? "0-1" : result == RESULT_DRAW ? "1/2-1/2" : "*";
}

std::string pgn_text(const PgnGame* g) {
  std::string out;
  auto tag = [&out](const char* name, const std::string& value) {
    out += '[';
    out += name;
    out += " \"";
    // Quotes and backslashes are escaped, as either would otherwise break the quoted value.
    for (char c : value) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += "\"]\n";
  };
  tag("Event", g->event);
  tag("Site", g->site);
  tag("Date", date_tag(g->startMs / 1000));
  tag("Round", std::to_string(g->round));
  tag("White", g->white);
  tag("Black", g->black);
  tag("Result", pgn_result(g->result));
  if (!g->whiteEngine.empty()) tag("EngineWhiteName", g->whiteEngine);
  if (!g->blackEngine.empty()) tag("EngineBlackName", g->blackEngine);
  if (!g->fen.empty()) {
    tag("SetUp", "1");
    tag("FEN", g->fen);
  }
  if (g->chess960) tag("Variant", "Chess960");
  tag("GameDuration", duration_tag((g->endMs - g->startMs) / 1000));
  tag("GameStartTime", time_tag(g->startMs / 1000));
  tag("GameEndTime", time_tag(g->endMs / 1000));
  tag("PlyCount", std::to_string(g->moves.size()));
  tag("Termination", termination(g->end));
  tag("TimeControl", g->timeControl);
  out += '\n';

  // Units that a line break may separate: a move with its number and comment, then the result.
  std::vector<std::string> units;
  // Only the first unit of a game that Black begins carries the "12... " form; the number rises
  // after each Black move, so "13. " follows.
  bool black = g->blackMovesFirst;
  int number = g->firstMoveNumber;
  std::string ending = ending_words(g);
  for (size_t i = 0; i < g->moves.size(); i++) {
    std::string unit;
    if (!black) unit = std::to_string(number) + ". ";
    else if (i == 0) unit = std::to_string(number) + "... ";
    unit += g->moves[i].san + " {" + move_comment(g->moves[i]);
    // The ending's words share the last move's comment, after its score.
    if (i + 1 == g->moves.size() && !ending.empty()) unit += ", " + ending;
    units.push_back(unit + "}");
    if (black) number++;
    black = !black;
  }
  // A game that ended before any move has no comment to join, so the words get their own.
  if (g->moves.empty() && !ending.empty()) units.push_back("{" + ending + "}");
  units.push_back(pgn_result(g->result));
  std::string line;
  for (const std::string& u : units) {
    // The 1 is the space that would join the unit to the line.
    if (!line.empty() && line.size() + 1 + u.size() > LineWidth) {
      out += line + '\n';
      line.clear();
    }
    if (!line.empty()) line += ' ';
    line += u;
  }
  // The result is always a unit, so the last line is never empty; the blank line parts this game
  // from the next in a file.
  out += line + "\n\n";
  return out;
}
