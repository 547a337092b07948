// Material: the per-thread material hash entry (game phase, imbalance, the choice of a specialised
// endgame evaluation or scaling function, default scale factors) and the endgame registry behind it.
#pragma once

#include "position/position.h"

struct MaterialEntry {
  Key key;
  int32_t gamePhase;
  int16_t value;
  uint8_t evalFunc;
  uint8_t evalFuncSide;
  uint8_t scalFunc[2];
  uint8_t factor[2];
};

constexpr int MaterialTableSize = 8192;
constexpr int PhaseMidgame = 128;

// Material codes of the specialised endgames: upper case the strong side, lower case the weak side.
// The first eight name evaluation functions, the last eight scaling functions.
extern const char* const endgame_codes[16];
// endgame_keys[2 * i + c]: material key of code i with colour c as the strong side.
extern Key endgame_keys[32];

void endgames_init();

int game_phase(const Position* pos);
// Imbalance sum of colour us; counts[c] holds (bishop pair, pawns, knights, bishops, rooks, queens).
int imbalance(const int counts[2][6], Color us);
void material_entry_fill(const Position* pos, MaterialEntry* entry);

// The entry of pos in a material hash table of MaterialTableSize entries, filled when it held another.
inline MaterialEntry* material_probe(const Position* pos, MaterialEntry* table) {
  MaterialEntry* e = &table[pos->st->materialKey >> 51];
  if (e->key != pos->st->materialKey) material_entry_fill(pos, e);
  return e;
}
