// The PGN reader behind vireo_pgn2data: a byte-at-a-time lexer that survives any input, a SAN parser on
// top of the engine's move generator, and the data generator's rules for which positions become records.
#include "pgn2data/pgn.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "movegen/movegen.h"

// Turns a stream of PGN bytes into training records, one game at a time. pgn_feed passes each byte
// to step, whose lexer state lives in the PgnConverter, so a tag, comment or token may be split
// between two calls. Each move read is played on a running position, and the position before it
// waits as pending until a comment has had the chance to score it. end_game then gives the
// verdict, fills in the results and hands the records to the sink. A faulty game is still lexed to
// its end, so the next one is found. After the last chunk, pgn_finish has to close the open game.
const char* const GameVerdictName[GAME_VERDICTS] = {"used",       "unfinished (*)",       "cut short",
                                                    "truncated",  "bad move",             "bad FEN",
                                                    "unreadable", "result tag disagrees", "unsupported variant",
                                                    "too long"};

namespace {

constexpr const char* StartFen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
constexpr int TokenMax = 40;     // longer than any SAN or move number; a longer run of symbols is junk
constexpr int TagValueMax = 160;  // a FEN is under 100 characters
constexpr int CommentKeep = 48;   // the score is at the start of the comment
constexpr int MateScore = 32000;  // the generator's clamp bound: stored scores stay inside it
// TrainRecord.ply is a uint16, so on_san refuses a move before its ply could outgrow the field.
constexpr int RecordMaxPly = 65535;

enum Lexer {
  LX_SPACE,
  LX_SYMBOL,
  LX_COMMENT,
  LX_LINE_COMMENT,
  LX_TAG_NAME_WAIT,
  LX_TAG_NAME,
  LX_TAG_VALUE_WAIT,
  LX_TAG_VALUE,
  LX_TAG_ESCAPE,
  LX_TAG_CLOSE_WAIT,
  LX_TAG_SKIP
};
enum Phase { PH_NONE, PH_TAGS, PH_MOVES };
// Results for White, and the two ways a game may end without one.
enum : int { RES_BLACK = -1, RES_DRAW = 0, RES_WHITE = 1, RES_UNFINISHED = 2, RES_MISSING = 3 };
// Why a played position is not written, in the generator's order of tests.
enum Filter : int {
  KEEP, NO_SCORE, IN_CHECK, CAPTURE_OR_PROMOTION, MATE_SCORE, FEW_PIECES, SCORE_OUT_OF_RANGE, PAST_FIFTY_MOVES, FILTERS
};

bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_alnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
// Characters of move, number, NAG and result tokens (and the annotation glyphs written after moves).
bool is_symbol(unsigned char c) {
  // '*' and the parentheses are left out because step treats them as items of their own. In "e4*"
  // the star therefore ends the move and is then read as the result.
  return is_alnum(c) || c == '_' || c == '+' || c == '#' || c == '=' || c == ':' || c == '-' || c == '/' ||
         c == '.' || c == '!' || c == '?' || c == '$';
}

// The lengths are compared first, so a need not be terminated and a mere prefix does not match.
bool same_text(const char* a, size_t len, const char* b) { return std::strlen(b) == len && !std::memcmp(a, b, len); }

bool same_text_nocase(const char* a, const char* b) {
  for (; *a && *b; a++, b++) {
    char x = *a >= 'A' && *a <= 'Z' ? char(*a + 32) : *a;
    char y = *b >= 'A' && *b <= 'Z' ? char(*b + 32) : *b;
    if (x != y) return false;
  }
  // Both texts must end together, or "standard" would match a longer word that begins with it.
  return !*a && !*b;
}

// RES_MISSING also means "this is not a result", which is how end_symbol and pgn_finish tell
// results from other tokens.
int result_of(const char* text, size_t len) {
  if (same_text(text, len, "1-0")) return RES_WHITE;
  if (same_text(text, len, "0-1")) return RES_BLACK;
  if (same_text(text, len, "1/2-1/2")) return RES_DRAW;
  if (same_text(text, len, "*")) return RES_UNFINISHED;
  return RES_MISSING;
}

// The position before the last move played. Its score stands in the comment after that move, so
// the record cannot be settled when the move is read.
struct Pending {
  bool active = false, scored = false, mate = false;
  int cp = 0;
  Filter board = KEEP;  // what the position itself rules out; the comment may add a mate or miss a score
  TrainRecord rec{};
};

}  // namespace

struct PgnConverter {
  int minPieces = PgnDefaultMinPieces;
  ConvertStats stats;

  // Lexer.
  int lexer = LX_SPACE;
  bool lineStart = true;
  int64_t line = 1;
  int bomMatched = 0;  // bytes of a byte-order mark matched at the start of the input; -1 past it
  int64_t commentLine = 0;
  bool commentBracket = false;  // a comment line began with '[': a tag follows only if a name does
  char token[TokenMax + 1];
  int tokenLen = 0;
  bool tokenLong = false;
  char comment[CommentKeep + 1];
  int commentLen = 0;
  // Not terminated: tagNameLen gives the length, and comparisons go through same_text.
  char tagName[16];
  int tagNameLen = 0;
  bool tagNameLong = false;
  char tagValue[TagValueMax + 1];
  int tagValueLen = 0;
  bool tagValueLong = false;

  // The game being read.
  int phase = PH_NONE;
  int64_t gameLine = 0;
  GameVerdict error = GAME_USED;
  char detail[96] = "";
  char fen[TagValueMax + 1] = "";
  bool haveFen = false, fenLong = false;
  char variant[32] = "", resultTag[16] = "", termination[32] = "";
  bool positionReady = false, sawEvent = false;
  int varDepth = 0, plies = 0, startPly = 0;
  int64_t filtered[FILTERS] = {};
  // A position with the halfmove clock at the fifty-move limit was played: the generator's game ends
  // there, a draw, and the engine reads every clock past it as the limit itself.
  bool fiftyMoves = false;
  Pending pending;
  Position pos{};
  // Nothing looks further back than one entry (no repetition test), so two entries roll along the game.
  BoardState states[2]{};
  // Each ply yields at most one record and on_san stops at PgnMaxGamePlies, which is why
  // settle_pending can append without a bounds check.
  TrainRecord records[PgnMaxGamePlies];
  int count = 0;
};

namespace {

void fail(PgnConverter* c, GameVerdict v, const char* what, const char* text = nullptr, size_t len = 0) {
  if (c->error != GAME_USED) return;  // the first fault is the one reported
  c->error = v;
  // plies counts the moves already played, so this is the ply of the move at fault. Ply 2 prints
  // as "2." (White's second move) and ply 3 as "2...".
  int ply = c->startPly + c->plies;
  if (text)
    std::snprintf(c->detail, sizeof c->detail, "%s at %d%s %.*s", what, ply / 2 + 1, ply & 1 ? "..." : ".",
                  int(std::min<size_t>(len, 40)), text);
  else
    std::snprintf(c->detail, sizeof c->detail, "%s", what);
}

void start_game(PgnConverter* c, int phase) {
  c->phase = phase;
  c->gameLine = c->line;
  c->error = GAME_USED;
  c->detail[0] = 0;
  c->fen[0] = c->variant[0] = c->resultTag[0] = c->termination[0] = 0;
  c->haveFen = c->fenLong = false;
  c->positionReady = c->sawEvent = c->fiftyMoves = false;
  c->varDepth = c->plies = c->startPly = 0;
  std::fill(std::begin(c->filtered), std::end(c->filtered), 0);
  c->pending.active = false;
  c->count = 0;
}

void setup_position(PgnConverter* c) {
  if (c->positionReady || c->error != GAME_USED) return;
  int chess960;
  if (!c->variant[0] || same_text_nocase(c->variant, "standard")) chess960 = 0;
  else if (same_text_nocase(c->variant, "chess960") || same_text_nocase(c->variant, "fischerandom")) chess960 = 1;
  else return fail(c, GAME_VARIANT, c->variant);
  if (c->fenLong) return fail(c, GAME_BAD_FEN, "FEN tag too long");
  if (chess960 && !c->haveFen) return fail(c, GAME_BAD_FEN, "Chess960 game without a FEN tag");
  const char* fen = c->haveFen ? c->fen : StartFen;
  if (const char* why = fen_error(fen, chess960)) {
    std::snprintf(c->detail, sizeof c->detail, "%s", why);
    c->error = GAME_BAD_FEN;
    return;
  }
  // The engine reads a move number past its 16-bit game ply as the last one it holds; a record must
  // not carry that ply as the position's own.
  const char* field = fen;
  for (int blanks = 0; *field && blanks < 5; field++) blanks += *field == ' ' && field[1] != ' ';
  if (std::strtoll(field, nullptr, 10) > (RecordMaxPly + 1) / 2)  // a negative one is read as move 1
    return fail(c, GAME_TOO_LONG, "move number past the plies a record can number");
  c->pos.st = &c->states[0];
  pos_set(&c->pos, fen, chess960);
  c->startPly = c->pos.gamePly;
  c->positionReady = true;
}

// The move before the current one has seen its comment (or the next move): keep or drop its position.
void settle_pending(PgnConverter* c) {
  Pending* p = &c->pending;
  if (!p->active) return;
  p->active = false;
  Filter f = p->board;
  if (f == PAST_FIFTY_MOVES) {
  } else if (!p->scored) {
    f = NO_SCORE;
  } else if (f == KEEP || f == FEW_PIECES) {
    // A score the record cannot hold below the mate bound would be stored as another one.
    if (p->mate) f = MATE_SCORE;
    else if (std::abs(p->cp) >= MateScore) f = SCORE_OUT_OF_RANGE;
  }
  c->filtered[f]++;
  if (f != KEEP) return;
  p->rec.score = int16_t(p->cp);
  c->records[c->count++] = p->rec;
}

void on_san(PgnConverter* c, const char* text, size_t len) {
  if (c->error != GAME_USED) return;
  setup_position(c);
  if (c->error != GAME_USED) return;
  settle_pending(c);
  if (c->plies >= PgnMaxGamePlies || c->startPly + c->plies >= RecordMaxPly)
    return fail(c, GAME_TOO_LONG, "more plies than a game may have");
  const char* why = nullptr;
  Move m = san_move(&c->pos, text, len, &why);
  if (!m) return fail(c, GAME_BAD_MOVE, why, text, len);

  Position* pos = &c->pos;
  Pending* p = &c->pending;
  p->active = true;
  p->scored = p->mate = false;
  c->fiftyMoves |= pos->st->rule50 >= 100;
  p->board = c->fiftyMoves                          ? PAST_FIFTY_MOVES
             : checkers(pos)                        ? IN_CHECK
             : is_capture_or_promotion(pos, m)      ? CAPTURE_OR_PROMOTION
             : popcount(pieces(pos)) < c->minPieces ? FEW_PIECES
                                                    : KEEP;
  record_pack_board(&p->rec, pos->board);
  p->rec.score = 0;
  p->rec.result = 0;
  p->rec.stm = uint8_t(pos->sideToMove);
  p->rec.ply = uint16_t(c->startPly + c->plies);
  p->rec.rule50 = pos->st->rule50;
  p->rec.castling = pos->st->castlingRights;

  do_move(pos, m, gives_check(pos, pos->st, m));
  c->states[0] = c->states[1];
  pos->st = &c->states[0];
  c->plies++;
}

// Takes the first comment that holds a score. In "e4 {book} {+0.25/7}" the first comment leaves
// the move unscored and the second one scores it; comments inside variations or before the first
// move are ignored.
void on_comment(PgnConverter* c) {
  Pending* p = &c->pending;
  if (c->phase != PH_MOVES || c->varDepth > 0 || !p->active || p->scored) return;
  int cp = 0;
  CommentScore s = comment_score(c->comment, size_t(c->commentLen), &cp);
  if (s == SCORE_NONE) return;
  p->scored = true;
  p->mate = s == SCORE_MATE;
  p->cp = cp;
}

// A game that ends in mate or stalemate has the result the board gives; labelled otherwise, every one
// of its records would carry the opposite outcome.
const char* board_disagrees(PgnConverter* c, int result) {
  if (!c->positionReady) return nullptr;
  ExtMove list[MAX_MOVES];
  if (generate_legal(&c->pos, list) != list) return nullptr;
  if (!checkers(&c->pos)) return result == RES_DRAW ? nullptr : "stalemate on the board, result not a draw";
  int winner = c->pos.sideToMove == WHITE ? RES_BLACK : RES_WHITE;
  if (result == winner) return nullptr;
  return winner == RES_WHITE ? "White mates on the board, result not 1-0" : "Black mates on the board, result not 0-1";
}

void end_game(PgnConverter* c, int result, GameSink sink, void* ctx) {
  settle_pending(c);
  if (result != RES_MISSING && result != RES_UNFINISHED) setup_position(c);
  // A mate given by the move that brought the clock to the limit still wins.
  if (c->positionReady && c->pos.st->rule50 >= 100) {
    ExtMove list[MAX_MOVES];
    c->fiftyMoves |= !checkers(&c->pos) || generate_legal(&c->pos, list) != list;
  }
  GameVerdict v = GAME_USED;
  if (c->error != GAME_USED) {
    v = c->error;
  } else if (result == RES_MISSING) {
    v = GAME_TRUNCATED;
    std::snprintf(c->detail, sizeof c->detail, "no result after %d plies", c->plies);
  } else if (c->resultTag[0] && result_of(c->resultTag, std::strlen(c->resultTag)) != result) {
    v = GAME_RESULT_MISMATCH;
    std::snprintf(c->detail, sizeof c->detail, "Result tag \"%s\"", c->resultTag);
  } else if (const char* why = result == RES_UNFINISHED ? nullptr : board_disagrees(c, result)) {
    v = GAME_RESULT_MISMATCH;
    std::snprintf(c->detail, sizeof c->detail, "%s", why);
  } else if (result == RES_UNFINISHED) {
    v = GAME_UNFINISHED;
  } else if (c->termination[0] && !same_text_nocase(c->termination, "normal") &&
             !same_text_nocase(c->termination, "adjudication")) {
    v = GAME_CUT_SHORT;
    std::snprintf(c->detail, sizeof c->detail, "Termination \"%s\"", c->termination);
  }

  ConvertStats* s = &c->stats;
  s->games++;
  s->verdicts[v]++;
  int kept = 0;
  if (v == GAME_USED) {
    // Past the fifty-move limit the game is a draw, whatever was played or agreed on after it.
    const int scored = c->fiftyMoves ? RES_DRAW : result;
    for (int i = 0; i < c->count; i++)
      c->records[i].result = int8_t(c->records[i].stm == WHITE ? scored : -scored);
    kept = c->count;
    s->positions += c->plies;
    s->noScore += c->filtered[NO_SCORE];
    s->inCheck += c->filtered[IN_CHECK];
    s->captureOrPromotion += c->filtered[CAPTURE_OR_PROMOTION];
    s->mateScore += c->filtered[MATE_SCORE];
    s->fewPieces += c->filtered[FEW_PIECES];
    s->scoreOutOfRange += c->filtered[SCORE_OUT_OF_RANGE];
    s->pastFiftyMoves += c->filtered[PAST_FIFTY_MOVES];
    s->records += kept;
  }
  GameReport report{v, v == GAME_USED || v == GAME_UNFINISHED ? "" : c->detail, c->gameLine, c->records, kept};
  if (sink) sink(ctx, &report);
  c->phase = PH_NONE;
}

// Any movetext item opens a game when none is open (a game may come without tags).
void movetext(PgnConverter* c) {
  if (c->phase == PH_NONE) start_game(c, PH_MOVES);
  c->phase = PH_MOVES;
}

// Sorts a finished token into result, NAG, move number or move. The order matters, since "1-0",
// "0-0" and "12.e4" all begin with a digit.
void end_symbol(PgnConverter* c, GameSink sink, void* ctx) {
  // Set before any return below, because step goes on to handle the byte that ended the token.
  c->lexer = LX_SPACE;
  const char* t = c->token;
  size_t len = size_t(c->tokenLen);
  // Tested before the variation depth, so an overlong token spoils the game even inside a
  // variation.
  if (c->tokenLong) return fail(c, GAME_UNREADABLE, "overlong token", t, len);
  int result = result_of(t, len);
  if (c->varDepth > 0) return;  // moves of a variation are not the game's
  if (result != RES_MISSING) return end_game(c, result, sink, ctx);
  if (t[0] == '$') {
    if (len == 1) return fail(c, GAME_UNREADABLE, "bad NAG", t, len);
    for (size_t i = 1; i < len; i++)
      if (!is_digit((unsigned char)t[i])) return fail(c, GAME_UNREADABLE, "bad NAG", t, len);
    return;
  }
  // Has to come before the number scan, which would take the first zero for a move number and
  // reject the rest. "0-1" has already been handled as a result.
  if (t[0] == '0' && t[1] == '-') return on_san(c, t, len);  // castling written with zeros
  // A move number ("12." or "12...") may run into its move ("12.e4").
  size_t i = 0;
  while (i < len && is_digit((unsigned char)t[i])) i++;
  // "12" alone passes and is dropped below as empty text, while "12e4" is refused because no dot
  // follows the number.
  if (i > 0 && i < len && t[i] != '.') return fail(c, GAME_BAD_MOVE, "not a move", t, len);
  while (i < len && t[i] == '.') i++;
  // "12.e4" leaves "e4"; "12..." leaves nothing.
  t += i, len -= i;
  size_t glyphs = 0;  // annotation glyphs standing alone ("e4 !?")
  while (glyphs < len && (t[glyphs] == '!' || t[glyphs] == '?')) glyphs++;
  if (glyphs == len) return;
  on_san(c, t, len);
}

void store_tag(PgnConverter* c, GameSink sink, void* ctx) {
  const char* v = c->tagValue;
  if (c->tagNameLong) return;
  // A second Event tag starts the next game: the one before it stopped in its tags.
  if (same_text(c->tagName, size_t(c->tagNameLen), "Event")) {
    // start_game clears sawEvent, so it is set again after this line. The old game is closed
    // before any of the new game's tags are stored.
    if (c->sawEvent) end_game(c, RES_MISSING, sink, ctx), start_game(c, PH_TAGS);
    c->sawEvent = true;
  }
  auto copy = [&](char* to, size_t size) {
    size_t n = std::min(size - 1, std::strlen(v));
    std::memcpy(to, v, n);
    to[n] = 0;
  };
  if (same_text(c->tagName, size_t(c->tagNameLen), "FEN")) {
    copy(c->fen, sizeof c->fen);
    c->haveFen = true;
    c->fenLong = c->tagValueLong;
  } else if (same_text(c->tagName, size_t(c->tagNameLen), "Variant")) {
    copy(c->variant, sizeof c->variant);
  } else if (same_text(c->tagName, size_t(c->tagNameLen), "Result")) {
    copy(c->resultTag, sizeof c->resultTag);
  } else if (same_text(c->tagName, size_t(c->tagNameLen), "Termination")) {
    copy(c->termination, sizeof c->termination);
  }
}

// Marks the game unreadable but keeps reading: the rest of the tag is dropped so that its text is
// not taken for moves.
void broken_tag(PgnConverter* c) {
  fail(c, GAME_UNREADABLE, "broken tag");
  c->lexer = LX_TAG_SKIP;
}

// A '[' outside a comment: the tags of a game, which ends the one whose moves came before.
void open_tag(PgnConverter* c, GameSink sink, void* ctx) {
  if (c->phase == PH_MOVES) end_game(c, RES_MISSING, sink, ctx);  // the next game began without a result
  if (c->phase == PH_NONE) start_game(c, PH_TAGS);
  c->lexer = LX_TAG_NAME_WAIT;
}

void step(PgnConverter* c, unsigned char ch, GameSink sink, void* ctx) {
  bool column0 = c->lineStart;
  c->lineStart = ch == '\n';
  if (ch == '\n') c->line++;
  switch (c->lexer) {
    case LX_COMMENT:
      // A tag name at the start of a line is the next game: the comment before it was never closed.
      // A line of the comment may start with a bracket of its own, as "[%clk 0:01:00]" does.
      if (c->commentBracket) {
        c->commentBracket = false;
        if (is_alnum(ch) || ch == '_') {
          char what[48];
          std::snprintf(what, sizeof what, "comment from line %lld not closed", static_cast<long long>(c->commentLine));
          fail(c, GAME_UNREADABLE, what);
          open_tag(c, sink, ctx);
          return step(c, ch, sink, ctx);  // the tag name's first letter
        }
        if (c->commentLen < CommentKeep) c->comment[c->commentLen++] = '[';
      }
      if (ch == '[' && column0) {
        c->commentBracket = true;
        return;
      }
      if (ch == '}') {
        c->lexer = LX_SPACE;
        c->comment[c->commentLen] = 0;
        on_comment(c);
      } else if (c->commentLen < CommentKeep) {
        c->comment[c->commentLen++] = char(ch);
      }
      return;
    case LX_LINE_COMMENT:
      if (ch == '\n') c->lexer = LX_SPACE;
      return;
    case LX_TAG_SKIP:
      if (ch == ']' || ch == '\n') c->lexer = LX_SPACE;
      return;
    case LX_TAG_NAME_WAIT:
      if (ch == ' ' || ch == '\t') return;
      if (!is_alnum(ch) && ch != '_') return broken_tag(c);
      c->lexer = LX_TAG_NAME;
      c->tagNameLen = 0;
      c->tagNameLong = false;
      [[fallthrough]];
    case LX_TAG_NAME:
      if (is_alnum(ch) || ch == '_') {
        if (c->tagNameLen < int(sizeof c->tagName)) c->tagName[c->tagNameLen++] = char(ch);
        else c->tagNameLong = true;
        return;
      }
      if (ch == ' ' || ch == '\t') { c->lexer = LX_TAG_VALUE_WAIT; return; }
      [[fallthrough]];
    case LX_TAG_VALUE_WAIT:
      if (ch == ' ' || ch == '\t') return;
      if (ch != '"') return broken_tag(c);
      c->lexer = LX_TAG_VALUE;
      c->tagValueLen = 0;
      c->tagValueLong = false;
      return;
    case LX_TAG_VALUE:
    case LX_TAG_ESCAPE:
      if (c->lexer == LX_TAG_VALUE && ch == '\\') { c->lexer = LX_TAG_ESCAPE; return; }
      if (ch == '\n' || ch == '\r') return broken_tag(c);  // a tag is one line
      if (c->lexer == LX_TAG_VALUE && ch == '"') {
        c->tagValue[c->tagValueLen] = 0;
        c->lexer = LX_TAG_CLOSE_WAIT;
        return;
      }
      c->lexer = LX_TAG_VALUE;
      if (c->tagValueLen < TagValueMax) c->tagValue[c->tagValueLen++] = char(ch);
      else c->tagValueLong = true;
      return;
    case LX_TAG_CLOSE_WAIT:
      if (ch == ' ' || ch == '\t') return;
      if (ch != ']') return broken_tag(c);
      store_tag(c, sink, ctx);
      c->lexer = LX_SPACE;
      return;
    case LX_SYMBOL:
      if (is_symbol(ch)) {
        if (c->tokenLen < TokenMax) c->token[c->tokenLen++] = char(ch), c->token[c->tokenLen] = 0;
        else c->tokenLong = true;
        return;
      }
      end_symbol(c, sink, ctx);
      [[fallthrough]];
    case LX_SPACE:
      break;
  }

  if (is_space(ch)) return;
  if (ch == '%' && column0) { c->lexer = LX_LINE_COMMENT; return; }  // escape line
  if (ch == '[') return open_tag(c, sink, ctx);
  if (ch == '{') {
    c->lexer = LX_COMMENT, c->commentLen = 0, c->commentLine = c->line, c->commentBracket = false;
    return;
  }
  if (ch == ';') { c->lexer = LX_LINE_COMMENT; return; }
  movetext(c);
  if (ch == '(') { c->varDepth++; return; }
  if (ch == ')') {
    if (c->varDepth == 0) return fail(c, GAME_UNREADABLE, "unbalanced )");
    c->varDepth--;
    return;
  }
  if (ch == '*') {
    if (c->varDepth == 0) end_game(c, RES_UNFINISHED, sink, ctx);
    return;
  }
  if (is_symbol(ch)) {
    c->lexer = LX_SYMBOL;
    c->token[0] = char(ch), c->token[1] = 0;
    c->tokenLen = 1;
    c->tokenLong = false;
    return;
  }
  char what[32];
  std::snprintf(what, sizeof what, "byte 0x%02x outside a comment", ch);
  fail(c, GAME_UNREADABLE, what);
}

}  // namespace

// Matches the text against the legal moves instead of decoding it into a move. *why is written
// even on success, so callers must test the returned move.
Move san_move(const Position* pos, const char* san, size_t len, const char** why) {
  *why = "not a move";
  while (len && (san[len - 1] == '+' || san[len - 1] == '#' || san[len - 1] == '!' || san[len - 1] == '?')) len--;
  if (len < 2 || len > 10) return MOVE_NONE;
  ExtMove list[MAX_MOVES];
  ExtMove* end = generate_legal(pos, list);

  // Castling has its own notation and is matched by direction: the long side is the castling move
  // whose target square is numbered below its origin.
  bool longCastle = same_text(san, len, "O-O-O") || same_text(san, len, "0-0-0");
  if (longCastle || same_text(san, len, "O-O") || same_text(san, len, "0-0")) {
    for (ExtMove* m = list; m < end; m++)
      if (type_of_move(m->move) == CASTLING && (to_sq(m->move) < from_sq(m->move)) == longCastle) return m->move;
    *why = "castling not allowed";
    return MOVE_NONE;
  }

  PieceType pt = PAWN;
  size_t at = 0;
  // Capitals only, so "b" stays a pawn's file and "B" is the bishop. strchr also finds the
  // terminating zero, hence the test of *p.
  if (const char* p = std::strchr("NBRQK", san[0]); p && *p) pt = PieceType(KNIGHT + (p - "NBRQK")), at = 1;
  PieceType promo = NO_PIECE_TYPE;
  if (pt == PAWN && len >= 3) {
    char last = san[len - 1];
    const char* p = std::strchr("NBRQnbrq", last);
    bool marked = san[len - 2] == '=';
    // "e8=Q", "e8=q" and "e8Q" are accepted. For "=q" the index is 7, and 7 % 4 = 3 gives the
    // queen, as for the capital; the suffix is then cut off, leaving "e8".
    if (p && *p && (marked || (last >= 'A' && last <= 'Z'))) {
      promo = PieceType(KNIGHT + (p - "NBRQnbrq") % 4);
      len -= marked ? 2 : 1;
    }
  }
  if (len < at + 2) return MOVE_NONE;
  char tf = san[len - 2], tr = san[len - 1];
  if (tf < 'a' || tf > 'h' || tr < '1' || tr > '8') return MOVE_NONE;
  Square to = make_square(tf - 'a', tr - '1');
  int fromFile = -1, fromRank = -1;
  bool capture = false;
  // Reads what stands between the piece letter and the target square: at most one file, one rank
  // and one capture sign, in that order. "Nbxd2" gives file b and a capture.
  for (size_t i = at; i + 2 < len; i++) {
    char ch = san[i];
    if (ch >= 'a' && ch <= 'h' && fromFile < 0 && fromRank < 0 && !capture) fromFile = ch - 'a';
    else if (ch >= '1' && ch <= '8' && fromRank < 0 && !capture) fromRank = ch - '1';
    else if ((ch == 'x' || ch == ':') && !capture) capture = true;
    else if (ch == '-' && i + 3 == len) continue;  // long algebraic "Ng1-f3"
    else return MOVE_NONE;
  }

  Move found = MOVE_NONE;
  int matches = 0;
  for (ExtMove* l = list; l < end; l++) {
    Move m = l->move;
    Square from = from_sq(m);
    if (type_of_move(m) == CASTLING || to_sq(m) != to || type_of(pos->board[from]) != pt) continue;
    if ((fromFile >= 0 && file_of(from) != fromFile) || (fromRank >= 0 && rank_of(from) != fromRank)) continue;
    // A promotion has to name its piece, and no other move may name one.
    if ((type_of_move(m) == PROMOTION) != (promo != NO_PIECE_TYPE)) continue;
    if (promo && promotion_type(m) != promo) continue;
    // A written capture sign must be true, but a capture written without one is accepted.
    if (capture && !is_capture(pos, m)) continue;
    found = m, matches++;
  }
  // Two candidates are an error and not a guess: "Nd2" with two knights able to go there is
  // ambiguous.
  if (matches == 1) return found;
  *why = matches ? "ambiguous move" : "illegal move";
  return MOVE_NONE;
}

// Reads a score only at the start of the comment, and writes *cp only when it returns one.
CommentScore comment_score(const char* text, size_t len, int* cp) {
  size_t i = 0;
  while (i < len && is_space((unsigned char)text[i])) i++;
  int sign = 1;
  // The sign is kept apart because "-0.25" has a whole part of zero, which could not carry it.
  if (i < len && (text[i] == '+' || text[i] == '-')) sign = text[i] == '-' ? -1 : 1, i++;
  bool mate = i < len && text[i] == 'M';
  if (mate) i++;
  size_t digits = i;
  int whole = 0;
  while (i < len && is_digit((unsigned char)text[i]) && i - digits < 6) whole = whole * 10 + (text[i++] - '0');
  // Rejects plain words, and also "M/5", where no digit follows.
  if (i == digits) return SCORE_NONE;
  int hundredths = 0;
  if (!mate && i < len && text[i] == '.') {
    int n = 0;
    bool roundUp = false;
    // The third decimal rounds and later ones are ignored: "0.256" gives 26. A single decimal is
    // scaled below, so "0.5" gives 50.
    for (i++; i < len && is_digit((unsigned char)text[i]); i++, n++)
      if (n < 2) hundredths = hundredths * 10 + (text[i] - '0');
      else if (n == 2) roundUp = text[i] >= '5';
    if (n == 1) hundredths *= 10;
    hundredths += roundUp;
  }
  // The score is followed by the depth: "+0.25/7". Anything else is a comment that happens to start
  // with a number.
  if (i >= len || text[i] != '/') return SCORE_NONE;
  *cp = sign * (mate ? MateScore : whole * 100 + hundredths);
  return mate ? SCORE_MATE : SCORE_CP;
}

PgnConverter* pgn_converter_new(int minPieces) {
  auto* c = new PgnConverter();
  c->minPieces = minPieces;
  return c;
}

void pgn_converter_delete(PgnConverter* c) { delete c; }

void pgn_feed(PgnConverter* c, const char* data, size_t len, GameSink sink, void* ctx) {
  // A UTF-8 byte-order mark at the start of an input is no text of the games.
  static const unsigned char Bom[3] = {0xEF, 0xBB, 0xBF};
  size_t i = 0;
  for (; i < len && c->bomMatched >= 0; i++) {
    unsigned char ch = (unsigned char)data[i];
    if (ch == Bom[c->bomMatched]) {
      if (++c->bomMatched == 3) c->bomMatched = -1;
      continue;
    }
    for (int k = 0; k < c->bomMatched; k++) step(c, Bom[k], sink, ctx);
    c->bomMatched = -1;
    step(c, ch, sink, ctx);
  }
  for (; i < len; i++) step(c, (unsigned char)data[i], sink, ctx);
}

void pgn_finish(PgnConverter* c, GameSink sink, void* ctx) {
  // An input of one or two bytes that began like a byte-order mark holds them as text after all.
  for (int k = 0; k < c->bomMatched; k++) step(c, (unsigned char)"\xEF\xBB"[k], sink, ctx);
  // A result at the very end, without a newline, ends its game; any other token there was cut.
  if (c->lexer == LX_SYMBOL && result_of(c->token, size_t(c->tokenLen)) != RES_MISSING) end_symbol(c, sink, ctx);
  if (c->phase != PH_NONE) end_game(c, RES_MISSING, sink, ctx);
  c->lexer = LX_SPACE;
  c->lineStart = true;
  c->line = 1;
  c->bomMatched = 0;
}

// Points at the live counters: they change with further feeding and go away with the converter.
const ConvertStats* pgn_stats(const PgnConverter* c) { return &c->stats; }
