// The picker's stage sequences: every move once, in the promised order, and the table move,
// killers and counter move only when they are playable.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "movegen/movegen.h"
#include "movegen/movepick.h"
#include "support/fen.h"

namespace {

// A node's picker with the tables it reads: fresh histories, two killers and no earlier moves.
struct PickerTest : testing::Test {
  std::unique_ptr<TestPosition> tp;
  std::unique_ptr<CounterMoveHistory[]> cmh = std::make_unique<CounterMoveHistory[]>(1);
  std::unique_ptr<MoveHistory> hist = std::make_unique<MoveHistory>();
  Move killers[2] = {MOVE_NONE, MOVE_NONE};
  const PieceToHistory* conts[3] = {nullptr, nullptr, nullptr};
  MovePicker mp;

  Position* load(const char* fen) {
    tp = make_position(fen);
    *hist = MoveHistory{};
    hist->counterMoveHistory = cmh.get();
    killers[0] = killers[1] = MOVE_NONE;
    return &tp->pos;
  }

  void init(Move ttMove, Depth depth) { mp_init(&mp, &tp->pos, hist.get(), tp->moves, ttMove, depth, killers, SQ_A1, conts); }
  void init_q(Move ttMove, Depth depth, Square recaptureSquare) {
    mp_init_q(&mp, &tp->pos, hist.get(), tp->moves, ttMove, depth, recaptureSquare);
  }
  void init_pc(Move ttMove, Value threshold) { mp_init_pc(&mp, &tp->pos, tp->moves, ttMove, threshold); }

  template <bool CaptureHistory = false>
  std::vector<Move> drain(Position*) {
    std::vector<Move> out;
    for (Move m; (m = next_move<CaptureHistory>(&mp));) out.push_back(m);
    // Once exhausted the picker stays exhausted.
    EXPECT_EQ(next_move<CaptureHistory>(&mp), MOVE_NONE);
    return out;
  }

  static Move mv(Position* pos, const char* text) { return find_move(pos, text); }

  static size_t index_of(const std::vector<Move>& v, Move m) { return size_t(std::find(v.begin(), v.end(), m) - v.begin()); }
};

const char* const Positions[] = {
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 10",
    "rnbqkbnr/ppp1pppp/8/3p4/4P3/8/PPPP1PPP/RNBQKBNR w KQkq d6 0 2",
    "4k3/1P6/8/3pP3/8/8/8/4K2R w K d6 0 1",
    "r3k2r/8/8/8/8/8/8/R3K2q w Qkq - 0 1",  // in check
};

}  // namespace

TEST_F(PickerTest, MainSequenceReturnsEveryPseudoLegalMoveOnce) {
  for (const char* fen : Positions) {
    for (Depth depth : {1, 5}) {
      SCOPED_TRACE(fen);
      Position* pos = load(fen);
      ExtMove list[MAX_MOVES];
      ExtMove* end = checkers(pos) ? generate_evasions(pos, list) : generate_non_evasions(pos, list);
      std::vector<Move> expected;
      for (ExtMove* m = list; m < end; m++) expected.push_back(m->move);

      // A table move, killers and a counter move that are part of the list must not come twice.
      std::vector<Move> quiets;
      for (Move m : expected)
        if (!is_capture_or_promotion(pos, m)) quiets.push_back(m);
      ASSERT_GE(quiets.size(), 3u);
      Move tt = expected[expected.size() / 2];
      killers[0] = quiets[0];
      killers[1] = quiets.back();
      hist->counterMoves[NO_PIECE][SQ_A1] = quiets[quiets.size() / 2];
      init(tt, depth);
      std::vector<Move> got = drain(pos);
      EXPECT_EQ(got.front(), tt);
      std::sort(expected.begin(), expected.end());
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, expected);
    }
  }
}

TEST_F(PickerTest, TableMoveKillersAndOrder) {
  Position* pos = load("r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 10");
  // Not pseudo-legal here: dropped, the sequence starts at the captures.
  init(make_move(SQ_A2, SQ_A5), 5);
  EXPECT_EQ(mp.stage, CAPTURES_INIT);

  Move capture = mv(pos, "d5e6"), killerCapture = mv(pos, "e5f7"), quiet = mv(pos, "a2a3");
  Move losing = mv(pos, "f3f6");  // queen takes a knight defended by the queen and the bishop
  ASSERT_TRUE(capture && killerCapture && quiet && losing);
  killers[0] = killerCapture;  // a capture: not returned as a killer
  killers[1] = quiet;
  init(MOVE_NONE, 5);
  std::vector<Move> got = drain(pos);
  EXPECT_EQ(std::count(got.begin(), got.end(), killerCapture), 1);
  // The quiet killer comes right after the good captures, before the other quiets.
  size_t firstQuiet = got.size();
  for (size_t i = 0; i < got.size(); i++)
    if (!is_capture(pos, got[i]) && type_of_move(got[i]) != PROMOTION) {
      firstQuiet = i;
      break;
    }
  EXPECT_EQ(got[firstQuiet], quiet);
  // A losing capture comes after every quiet move.
  size_t lastQuiet = 0;
  for (size_t i = 0; i < got.size(); i++)
    if (!is_capture(pos, got[i])) lastQuiet = i;
  EXPECT_GT(index_of(got, losing), lastQuiet);
  EXPECT_LT(index_of(got, capture), firstQuiet);
}

// Winning captures come by victim; with a weight, the capture history may put a smaller victim first,
// in the main search's and the quiescence search's sequences alike. Without one, or in a picker of the
// search that keeps no such table, the table is ignored.
TEST_F(PickerTest, CaptureHistoryReordersCapturesOnlyWithAWeight) {
  Position* pos = load("4k3/8/8/3n3r/4P1P1/8/8/4K3 w - - 0 1");
  const Move rook = mv(pos, "g4h5"), knight = mv(pos, "e4d5");
  ASSERT_TRUE(rook && knight);
  *capture_history_entry(hist.get(), pos, knight) = 8000;
  struct Case {
    int weight;
    bool quiescence, withTable;
    Move first;
  } cases[] = {{0, false, true, rook},    {0, true, true, rook},   {128, false, true, knight},
               {128, true, true, knight}, {4, false, true, rook},  {128, false, false, rook},
               {128, true, false, rook}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "weight " << c.weight << (c.quiescence ? ", quiescence" : "")
                                    << (c.withTable ? "" : ", picker without the table"));
    hist->captureOrderWeight = c.weight;
    if (c.quiescence)
      init_q(MOVE_NONE, 0, SQ_A1);
    else
      init(MOVE_NONE, 5);
    const std::vector<Move> got = c.withTable ? drain<true>(pos) : drain<false>(pos);
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[0], c.first);
    EXPECT_EQ(got[1], c.first == rook ? knight : rook);
  }
}

TEST_F(PickerTest, QuietScoresAndStableOrder) {
  Position* pos = load(StartFEN);
  // After a null move there is no slice one ply back: the score is the remaining terms.
  Move nf3 = mv(pos, "g1f3"), e4 = mv(pos, "e2e4");
  hist->history[W_KNIGHT][SQ_F3] = 500;
  hist->fromTo[WHITE][from_to(nf3)] = 70;
  conts[1] = &cmh[0][64 * W_PAWN + SQ_D4];
  cmh[0][64 * W_PAWN + SQ_D4][W_KNIGHT][SQ_F3] = 9;
  init(MOVE_NONE, 5);
  mp.endMoves = generate_quiets(pos, mp.cur);
  score_quiets(&mp);
  for (ExtMove* m = mp.cur; m < mp.endMoves; m++) {
    if (m->move == nf3) {
      EXPECT_EQ(m->value, 579);
    }
    if (m->move == e4) {
      EXPECT_EQ(m->value, 0);
    }
  }

  // All quiets score 0 at depth 3: they come in generation order.
  load(StartFEN);
  pos = &tp->pos;
  conts[1] = nullptr;
  ExtMove list[MAX_MOVES];
  ExtMove* end = generate_quiets(pos, list);
  init(MOVE_NONE, 3);
  std::vector<Move> got = drain(pos);
  ASSERT_EQ(got.size(), size_t(end - list));
  for (size_t i = 0; i < got.size(); i++) EXPECT_EQ(got[i], list[i].move) << i;
}

TEST_F(PickerTest, QuiescenceSequences) {
  // d5 can be taken by the e4 pawn and the c3 knight; a2a4 is a quiet move, Qh5 gives a quiet check.
  Position* pos = load("4k3/8/8/3p4/4P3/2N5/P7/4K2Q w - - 0 1");
  Move exd5 = mv(pos, "e4d5"), nxd5 = mv(pos, "c3d5"), check = mv(pos, "h1h5");
  Move quiet = mv(pos, "a2a4");

  init_q(quiet, DEPTH_QS_CHECKS, SQ_NONE);  // the table move need not be a capture
  std::vector<Move> got = drain(pos);
  ASSERT_GE(got.size(), 4u);
  EXPECT_EQ(got[0], quiet);
  EXPECT_EQ(std::count(got.begin(), got.end(), check), 1);
  EXPECT_LT(index_of(got, exd5), index_of(got, check));

  init_q(MOVE_NONE, DEPTH_QS_NO_CHECKS, SQ_NONE);
  got = drain(pos);
  EXPECT_EQ(got.size(), 2u);  // captures only

  // Deep down only recaptures onto the last move's destination, whatever the table move.
  init_q(quiet, DEPTH_QS_RECAPTURES, SQ_D5);
  got = drain(pos);
  std::sort(got.begin(), got.end());
  std::vector<Move> expected = {exd5, nxd5};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(got, expected);
}

TEST_F(PickerTest, ProbCutReturnsOnlyCapturesThatWinEnough) {
  Position* pos = load("4k3/8/8/3q4/4P3/2N5/8/4K3 w - - 0 1");
  Move exd5 = mv(pos, "e4d5"), nxd5 = mv(pos, "c3d5");
  // Winning a queen clears a threshold of a rook; the table move must pass the same test.
  init_pc(mv(pos, "e1e2"), RookValueMg);
  EXPECT_EQ(mp.stage, PROBCUT_INIT);
  std::vector<Move> got = drain(pos);
  std::sort(got.begin(), got.end());
  std::vector<Move> expected = {exd5, nxd5};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(got, expected);
  init_pc(exd5, QueenValueMg + 1);
  EXPECT_TRUE(drain(pos).empty());
}
