// Material hash entries: game phase, the imbalance polynomial, and the selection of specialised
// endgame evaluation and scaling functions by material signature or by material rules.
#include "eval/material.h"

#include <cstring>
#include <initializer_list>

const char* const endgame_codes[16] = {
    "KPk",  "KNNk",  "KBNk",  "KRkp",  "KRkb",  "KRkn",   "KQkp",   "KQkr",
    "KNPk", "KNPkb", "KRPkr", "KRPkb", "KBPkb", "KBPkn", "KBPPkb", "KRPPkrp"};

Key endgame_keys[32];

namespace {

// Endgame function indices chosen by material rules rather than by signature.
constexpr int EvalKXK = 9;
constexpr int ScaleKBPsK = 18;
constexpr int ScaleKQKRPs = 19;
constexpr int ScaleKPsK = 20;
constexpr int ScaleKPKP = 21;

// Imbalance coefficients by [piece scored][other piece], both in the order bishop pair, pawn,
// knight, bishop, rook, queen; only the lower triangle is read.
const int ImbalanceOwn[6][6] = {
    {1667},
    {40, 0},
    {32, 255, -3},
    {0, 104, 4, 0},
    {-26, -2, 47, 105, -149},
    {-185, 24, 122, 137, -134, 0}};

const int ImbalanceOpp[6][6] = {
    {0},
    {36, 0},
    {9, 63, 0},
    {59, 65, 42, 0},
    {46, 39, 24, -24, 0},
    {101, 100, -37, 141, 268, 0}};

// Bonus by the number of own pawns.
const int PawnsSet[9] = {24, -32, 107, -51, 117, -9, -126, -21, 31};

// Piece counts straight from the material signature: four bits per colour and type.
int key_count(Key key, Color c, PieceType pt) { return int((key >> (8 + 4 * (pt - 1) + 20 * c)) & 15); }

}  // namespace

void endgames_init() {
  for (int i = 0; i < 16; i++) {
    Key strongWhite = 0, strongBlack = 0;
    for (const char* p = endgame_codes[i]; *p; p++) {
      const char* at = std::strchr(PieceToChar, *p);
      Piece pc = Piece(at - PieceToChar);
      strongWhite += mat_key[pc];
      strongBlack += mat_key[pc ^ 8];
    }
    endgame_keys[2 * i] = strongWhite;
    endgame_keys[2 * i + 1] = strongBlack;
  }
}

int game_phase(const Position* pos) {
  int npm = non_pawn_material_total(pos);
  npm = npm < 3915 ? 3915 : npm > 15258 ? 15258 : npm;
  return (npm - 3915) * PhaseMidgame / 11343;
}

int imbalance(const int counts[2][6], Color us) {
  const Color them = opposite(us);
  int bonus = PawnsSet[counts[us][PAWN]];
  for (int t1 = 0; t1 <= QUEEN; t1++) {
    if (!counts[us][t1]) continue;
    int v = 0;
    for (int t2 = 0; t2 <= t1; t2++) v += ImbalanceOwn[t1][t2] * counts[us][t2] + ImbalanceOpp[t1][t2] * counts[them][t2];
    bonus += counts[us][t1] * v;
  }
  return bonus;
}

void material_entry_fill(const Position* pos, MaterialEntry* e) {
  const Key key = pos->st->materialKey;
  *e = MaterialEntry{};
  e->key = key;
  e->factor[WHITE] = e->factor[BLACK] = ScaleNormal;
  e->gamePhase = game_phase(pos);

  for (int i = 0; i < 8; i++)
    for (Color c : {WHITE, BLACK})
      if (key == endgame_keys[2 * i + c]) {
        e->evalFunc = uint8_t(i + 1);
        e->evalFuncSide = uint8_t(c);
        return;
      }

  const Value npm[2] = {non_pawn_material(pos, WHITE), non_pawn_material(pos, BLACK)};
  const int pawns[2] = {key_count(key, WHITE, PAWN), key_count(key, BLACK, PAWN)};

  // A bare king against enough material to mate.
  for (Color c : {WHITE, BLACK})
    if (!pawns[opposite(c)] && !npm[opposite(c)] && npm[c] >= RookValueMg) {
      e->evalFunc = EvalKXK;
      e->evalFuncSide = uint8_t(c);
      return;
    }

  for (int i = 0; i < 8; i++)
    for (Color c : {WHITE, BLACK})
      if (key == endgame_keys[16 + 2 * i + c]) {
        e->scalFunc[c] = uint8_t(10 + i);
        return;
      }

  for (Color c : {WHITE, BLACK}) {
    const Color them = opposite(c);
    if (npm[c] == BishopValueMg && key_count(key, c, BISHOP) && pawns[c])
      e->scalFunc[c] = ScaleKBPsK;
    else if (!pawns[c] && npm[c] == QueenValueMg && key_count(key, c, QUEEN) && key_count(key, them, ROOK) == 1 &&
             pawns[them])
      e->scalFunc[c] = ScaleKQKRPs;
  }

  if (!npm[WHITE] && !npm[BLACK] && (pawns[WHITE] || pawns[BLACK])) {
    if (!pawns[BLACK])
      e->scalFunc[WHITE] = ScaleKPsK;
    else if (!pawns[WHITE])
      e->scalFunc[BLACK] = ScaleKPsK;
    else if (pawns[WHITE] == 1 && pawns[BLACK] == 1)
      e->scalFunc[WHITE] = e->scalFunc[BLACK] = ScaleKPKP;
  }

  // Without pawns a small material edge rarely wins; with a single pawn it wins less often.
  for (Color c : {WHITE, BLACK}) {
    const Color them = opposite(c);
    if (!pawns[c] && npm[c] - npm[them] <= BishopValueMg)
      e->factor[c] = uint8_t(npm[c] < RookValueMg ? ScaleDraw : npm[them] <= BishopValueMg ? 4 : 14);
  }
  for (Color c : {WHITE, BLACK})
    if (pawns[c] == 1 && npm[c] - npm[opposite(c)] <= BishopValueMg) e->factor[c] = ScaleOnePawn;

  int counts[2][6];
  for (Color c : {WHITE, BLACK}) {
    counts[c][0] = key_count(key, c, BISHOP) > 1;
    for (PieceType pt = PAWN; pt <= QUEEN; pt++) counts[c][pt] = key_count(key, c, pt);
  }
  e->value = int16_t((imbalance(counts, WHITE) - imbalance(counts, BLACK)) / 16);
}
