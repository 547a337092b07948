// The PGN writer against games a distributed-testing match runner wrote (tests/data/pgn): each game is
// replayed through the referee, every move found by its standard algebraic text, and the game written
// again must come out as in the file, byte for byte; the referee must end it where the file does.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/pgn.h"
#include "common/referee.h"
#include "movegen/movegen.h"
#include "support/fen.h"

namespace {

// Days from 1970-01-01 to a date of the Gregorian calendar: the inverse of what the writer uses.
int64_t days_from_civil(int y, int m, int d) {
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// "2026-12-25T21:44:31 +0000" as seconds since 1970.
int64_t parse_time(const std::string& s) {
  int y, mo, d, h, mi, se;
  EXPECT_EQ(std::sscanf(s.c_str(), "%d-%d-%dT%d:%d:%d", &y, &mo, &d, &h, &mi, &se), 6) << s;
  return days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + se;
}

struct FileGame {
  std::map<std::string, std::string> tags;
  std::string movetext;
  std::string text;  // the whole game as the writer is to give it back
};

std::vector<FileGame> read_games(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string all = ss.str();
  std::vector<FileGame> games;
  const std::regex tagLine(R"re(\[(\w+) "(.*)"\])re");
  for (size_t at = 0; at < all.size();) {
    size_t headerEnd = all.find("\n\n", at);
    size_t movesEnd = all.find("\n\n", headerEnd + 2);
    if (headerEnd == std::string::npos || movesEnd == std::string::npos) break;
    FileGame g;
    std::istringstream header(all.substr(at, headerEnd - at));
    for (std::string line; std::getline(header, line);) {
      std::smatch m;
      if (!std::regex_match(line, m, tagLine)) continue;
      g.tags[m[1]] = m[2];
      // The engines' authors are not asked for; everything else is written.
      if (m[1] != "EngineWhiteAuthor" && m[1] != "EngineBlackAuthor") g.text += line + "\n";
    }
    g.movetext = all.substr(headerEnd + 2, movesEnd - headerEnd - 2);
    g.text += "\n" + g.movetext + "\n\n";
    games.push_back(g);
    at = movesEnd + 2;
  }
  return games;
}

GameEnd end_of(const std::string& words) {
  if (words == "White mates" || words == "Black mates") return END_MATE;
  if (words == "Draw by 3-fold repetition") return END_REPETITION;
  if (words == "Draw by fifty moves rule") return END_FIFTY_MOVES;
  ADD_FAILURE() << "unknown ending " << words;
  return END_NONE;
}

TEST(Pgn, RunnerGamesReplayThroughTheRefereeAndComeOutByteForByte) {
  std::vector<FileGame> games = read_games(std::string(VIREO_SOURCE_DIR) + "/tests/data/pgn/runner-games.pgn");
  ASSERT_EQ(games.size(), 3u);
  // A move with its number when there is one, and its comment: score/depth time, nodes, seldepth and
  // on the last move the words of the ending.
  const std::regex unit(
      R"re((?:(\d+)\.(\.\.)? )?(\S+) \{([-+]?M?[\d.]+)/(\d+) ([\d.]+)s, n=(\d+), sd=(\d+)(?:, ([^}]*))?\})re");
  auto r = std::make_unique<Referee>();
  for (const FileGame& f : games) {
    SCOPED_TRACE(f.tags.at("FEN"));
    bool chess960 = f.tags.count("Variant") != 0;
    referee_start(r.get(), f.tags.at("FEN").c_str(), 0, chess960);
    PgnGame g;
    g.event = f.tags.at("Event"), g.site = f.tags.at("Site"), g.round = std::atoi(f.tags.at("Round").c_str());
    g.white = f.tags.at("White"), g.black = f.tags.at("Black");
    g.whiteEngine = f.tags.at("EngineWhiteName"), g.blackEngine = f.tags.at("EngineBlackName");
    g.fen = f.tags.at("FEN"), g.chess960 = chess960;
    // The file gives the times to the second and the duration measured finer: milliseconds within
    // those seconds that give all three.
    int64_t start = parse_time(f.tags.at("GameStartTime")), end = parse_time(f.tags.at("GameEndTime"));
    int h, mi, se;
    ASSERT_EQ(std::sscanf(f.tags.at("GameDuration").c_str(), "%d:%d:%d", &h, &mi, &se), 3);
    int64_t duration = h * 3600 + mi * 60 + se;
    g.startMs = start * 1000 + 999;
    g.endMs = end * 1000 + (end - start == duration ? 999 : 0);
    g.timeControl = f.tags.at("TimeControl");
    g.firstMoveNumber = referee_game_ply(r.get()) / 2 + 1;
    g.blackMovesFirst = referee_side_to_move(r.get()) == BLACK;
    std::string flat = f.movetext;
    for (char& c : flat) c = c == '\n' ? ' ' : c;
    std::string ending;
    for (std::sregex_iterator it(flat.begin(), flat.end(), unit), end; it != end; ++it) {
      const std::smatch& m = *it;
      ASSERT_EQ(referee_check_end(r.get()), END_NONE) << "before " << m[3];
      Move found = MOVE_NONE;
      ExtMove list[MAX_MOVES];
      for (ExtMove* l = list, *e = generate_legal(&r->pos, list); l < e; l++)
        if (san_move(&r->pos, l->move) == m[3]) {
          EXPECT_EQ(found, MOVE_NONE) << "two moves written " << m[3];
          found = l->move;
        }
      ASSERT_NE(found, MOVE_NONE) << "no legal move is written " << m[3];
      PgnMove pm;
      pm.san = m[3];
      std::string score = m[4];
      pm.scored = true;
      pm.mate = score.find('M') != std::string::npos;
      if (pm.mate) {
        // Plies to mate in the file, moves to mate from the engine.
        int plies = std::atoi(score.c_str() + score.find('M') + 1);
        pm.value = score[0] == '-' ? -plies / 2 : (plies + 1) / 2;
      } else {
        pm.value = int(std::lround(std::atof(score.c_str()) * 100));
      }
      EXPECT_EQ(pgn_score(pm.mate, pm.value), score);
      pm.depth = std::atoi(m[5].str().c_str());
      pm.timeMs = std::lround(std::atof(m[6].str().c_str()) * 1000);
      pm.nodes = std::atoll(m[7].str().c_str());
      pm.seldepth = std::atoi(m[8].str().c_str());
      g.moves.push_back(pm);
      if (m[9].matched) ending = m[9];
      referee_play(r.get(), found);
    }
    EXPECT_EQ(int(g.moves.size()), std::atoi(f.tags.at("PlyCount").c_str()));
    EXPECT_EQ(referee_check_end(r.get()), end_of(ending));
    EXPECT_STREQ(pgn_result(r->result), f.tags.at("Result").c_str());
    g.end = r->end;
    g.result = r->result;
    EXPECT_EQ(pgn_text(&g), f.text);
  }
}

TEST(Pgn, AlgebraicMovesNameTheRightPieceAndTheirEnd) {
  struct Case {
    const char* fen;
    const char* move;
    const char* san;
  } cases[] = {
      {"4k3/8/8/8/8/8/8/N3K1N1 w - - 0 1", "a1b3", "Nb3"},
      // Two knights reach the square: the file tells them apart, or the rank when they share the file.
      {"4k3/8/8/8/8/8/8/1N2KN2 w - - 0 1", "b1d2", "Nbd2"},
      {"4k3/8/8/8/8/1N6/8/1N2K3 w - - 0 1", "b1d2", "N1d2"},
      // Three queens: neither the file nor the rank alone is enough.
      {"7k/8/8/8/Q1Q5/8/Q7/4K3 w - - 0 1", "a4b3", "Qa4b3"},
      // A pinned knight is no rival.
      {"4k3/8/8/8/8/8/5N2/r1N1K3 w - - 0 1", "f2d3", "Nd3"},
      {"4k3/8/8/3p4/4P3/8/8/4K3 w - - 0 1", "e4d5", "exd5"},
      {"4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1", "e5d6", "exd6"},
      {"1r2k3/P7/8/8/8/8/8/4K3 w - - 0 1", "a7b8q", "axb8=Q+"},
      {"4k3/P7/8/8/8/8/8/4K3 w - - 0 1", "a7a8n", "a8=N"},
      {"r3k2r/8/8/8/8/8/8/4K3 b kq - 0 1", "e8c8", "O-O-O"},
      {"6k1/5ppp/8/8/8/8/8/R3K3 w - - 0 1", "a1a8", "Ra8#"},
  };
  for (const Case& c : cases) {
    auto tp = make_position(c.fen);
    const BoardState* root = tp->pos.st;
    Move m = find_move(&tp->pos, c.move);
    ASSERT_NE(m, MOVE_NONE) << c.fen << " " << c.move;
    EXPECT_EQ(san_move(&tp->pos, m), c.san) << c.fen;
    EXPECT_EQ(tp->pos.st, root) << "the move is taken back";
    EXPECT_EQ(fen_of(&tp->pos), c.fen);
  }
  // Chess960 castling is named by the rook's side of the king, wherever the two stand.
  const Case castling960[] = {
      {"4k3/8/8/8/8/8/8/5RKR w FH - 0 1", "g1f1", "O-O-O"},
      {"4k3/8/8/8/8/8/8/4RK1R w EH - 0 1", "f1e1", "O-O-O"},
      {"4k3/8/8/8/8/8/8/RKR5 w AC - 0 1", "b1c1", "O-O"},
      {"4k3/8/8/8/8/8/8/1RKR4 w BD - 0 1", "c1d1", "O-O"},
  };
  for (const Case& c : castling960) {
    auto tp = make_position(c.fen, true);
    Move m = find_move(&tp->pos, c.move);
    ASSERT_NE(m, MOVE_NONE) << c.fen << " " << c.move;
    EXPECT_EQ(san_move(&tp->pos, m), c.san) << c.fen;
  }
}

TEST(Pgn, GamesWithoutMovesOrCutShortStillSayWhy) {
  PgnGame g;
  g.white = "engine 1", g.black = "engine 2";
  g.result = RESULT_WHITE_WINS;
  g.end = END_ENGINE_FAILED;
  std::string text = pgn_text(&g);
  EXPECT_NE(text.find("[Termination \"abandoned\"]"), std::string::npos) << text;
  EXPECT_EQ(text.find("[FEN"), std::string::npos) << text;
  EXPECT_NE(text.find("\n\n{Black disconnects} 1-0\n\n"), std::string::npos) << text;
  PgnMove m;
  m.san = "e4", m.scored = true, m.value = -7, m.depth = 3, m.timeMs = 1234, m.nodes = 99, m.seldepth = 4;
  g.moves.push_back(m);
  g.result = RESULT_WHITE_WINS, g.end = END_ILLEGAL_MOVE, g.illegalMove = "e7e4";
  text = pgn_text(&g);
  EXPECT_NE(text.find("\n\n1. e4 {-0.07/3 1.234s, n=99, sd=4, Black makes an illegal move: e7e4} 1-0\n\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("[Termination \"illegal move\"]"), std::string::npos) << text;
}

// The illegal move is whatever an engine sent: no text of it may close the comment it stands in and
// leave the rest (a result, say) to be read as moves.
TEST(Pgn, AnIllegalMoveCannotEndItsComment) {
  for (const char* sent : {"a}1-0", "}", "e7e4}{0-1", "{}}"}) {
    PgnGame g;
    g.result = RESULT_WHITE_WINS, g.end = END_ILLEGAL_MOVE, g.illegalMove = sent;
    const std::string text = pgn_text(&g);
    const size_t open = text.find("\n\n{Black makes an illegal move: ");
    ASSERT_NE(open, std::string::npos) << text;
    const size_t close = text.find('}', open);
    ASSERT_NE(close, std::string::npos) << text;
    EXPECT_EQ(text.substr(close), "} 1-0\n\n") << sent;
  }
}

}  // namespace
