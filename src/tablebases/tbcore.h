// Internals of the tablebase module shared by its files and its tests: the table records, the registry,
// the index tables, the decoders and the DTZ cache. Nothing outside src/tablebases and its tests uses it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/platform.h"
#include "position/position.h"

constexpr int TB_PIECES = 6;  // kings included
constexpr int TBMAX_PIECE = 254;
constexpr int TBMAX_PAWN = 256;
constexpr int TB_HASHBITS = 10;
constexpr int HSHMAX = 5;
constexpr int DTZ_ENTRIES = 64;
constexpr int TB_NAME_COUNT = 510;

// ---- Index tables ----------------------------------------------------------------------------------

struct TbIndexTables {
  int8_t offdiag[64];
  uint8_t triangle[64];
  uint8_t flipdiag[64];
  uint8_t lower[64];
  uint8_t diag[64];
  uint8_t flap[64];
  uint8_t invflap[24];
  uint8_t ptwist[64];
  uint8_t file_to_file[8];
  int16_t KK_idx[10][64];
  uint64_t binomial[5][64];  // binomial[k][n]: ways to choose k + 1 of n
  uint64_t pawnidx[5][24];
  uint64_t pfactor[5][4];
};
extern const TbIndexTables TbIdx;
constexpr uint64_t pivfac[3] = {31332, 28056, 462};

// ---- Decoders --------------------------------------------------------------------------------------

// One compressed value stream (a side to move, of a pawn file). Every pointer lies inside the mapping;
// the counts bound what a lookup may touch.
struct PairsInfo {
  const uint8_t* indexTable;  // 6-byte entries: 32-bit block, 16-bit offset
  const uint8_t* sizeTable;   // 16-bit entries: values in the block minus 1
  const uint8_t* blockData;
  const uint8_t* offset;      // 16-bit first symbol per code length, from the shortest length
  const uint8_t* symPat;      // 3 bytes per symbol
  const uint8_t* fileEnd;
  uint8_t* symLen;            // values a symbol expands to, minus 1
  uint64_t tableSize;         // number of values
  uint32_t numSyms;
  uint32_t realNumBlocks;
  uint32_t sizeEntries;
  int blockSize;
  int idxBits;  // 0 for a side that holds one single value
  int minLen;   // the value itself for a single-value side
  int maxLen;
  uint64_t base[32];          // smallest left-aligned code of each length, from the shortest
};

// The per-side (and per-pawn-file) index layout.
struct TbCoder {
  PairsInfo* pairs;  // none when the side is not stored
  uint64_t factors[TB_PIECES];
  uint8_t pieceOrder[TB_PIECES];
  uint8_t groupSize[TB_PIECES];
};

struct WdlTable {
  MappedFile file;
  Key key;  // signature with the first side of the name as White
  std::atomic<uint8_t> ready;
  uint8_t num;
  uint8_t symmetric;
  uint8_t hasPawns;
  uint8_t encType;       // tables without pawns
  uint8_t pawnCount[2];  // tables with pawns: leading colour first
  TbCoder coder[4][2];   // [pawn file][side]; tables without pawns use file 0
};

struct DtzTable {
  MappedFile file;
  Key key;
  uint8_t num;
  uint8_t symmetric;
  uint8_t hasPawns;
  uint8_t encType;
  uint8_t pawnCount[2];
  TbCoder coder[4];  // one stored side per pawn file
  uint8_t flags[4];
  uint16_t mapStart[4][4];  // first value byte of each value map, relative to valueMap
  uint8_t mapLen[4][4];
  const uint8_t* valueMap;
};

// Offsets of the areas of a file, reported by the loader (the loader fuzz test cuts files there).
struct TbLayout {
  size_t headerEnd;    // after the piece or pawn headers
  size_t decodersEnd;  // after the decoder headers (and value maps)
  size_t indexStart;
  size_t sizeStart;
  size_t dataStart;
  size_t dataEnd;      // end of the last block area
};

// Checks and decodes a mapped file into the table's decoders; false (with every decoder released) when
// any offset or length it holds does not fit the file. The table's head (key, num, ...) must be set.
bool wdl_setup(WdlTable* t, const uint8_t* data, size_t size, TbLayout* layout);
bool dtz_setup(DtzTable* t, const uint8_t* data, size_t size, TbLayout* layout);
void wdl_release_decoders(WdlTable* t);
void dtz_release_decoders(DtzTable* t);

// The value stored at idx, or -1 when the index or the stream it leads to lies outside the decoder's
// bounds (only a damaged file does that).
int decompress_pairs(const PairsInfo* d, uint64_t idx);

// Indexing.
void set_norm_piece(const uint8_t* pieceOrder, int num, int encType, uint8_t* groupSize);
void set_norm_pawn(const uint8_t* pieceOrder, int num, const uint8_t* pawnCount, uint8_t* groupSize);
uint64_t calc_factors_piece(uint64_t* factors, int num, int order, const uint8_t* groupSize, int encType);
uint64_t calc_factors_pawn(uint64_t* factors, int num, int order, int order2, const uint8_t* groupSize,
                           int file);
uint64_t encode_piece(int num, int encType, const uint8_t* groupSize, int* p, const uint64_t* factors);
uint64_t encode_pawn(int num, const uint8_t* pawnCount, const uint8_t* groupSize, int* p,
                     const uint64_t* factors);

// ---- Registry --------------------------------------------------------------------------------------

struct TbHashEntry {
  std::atomic<Key> key;  // cleared when a load through this slot failed
  WdlTable* table;
};

struct DtzCacheEntry {
  Key key1, key2;
  DtzTable* table;
};

// One engine's tables: the directories of its path, the tables found there by material signature
// (each file mapped on its first use, under the lock), and the cache of loaded distance tables, which
// only the thread that ranks root moves (or answers "d") touches.
struct TbRegistry {
  WdlTable piece[TBMAX_PIECE];
  WdlTable pawn[TBMAX_PAWN];
  int numPiece = 0, numPawn = 0;
  int maxCardinality = 0;
  TbHashEntry hash[1 << TB_HASHBITS][HSHMAX];
  OsMutex mutex;
  DtzCacheEntry dtz[DTZ_ENTRIES];
  char* pathString = nullptr;
  char** paths = nullptr;
  int numPaths = 0;
};

// The i-th table name in registration order (i < TB_NAME_COUNT), into out (at least 16 bytes).
void tb_table_name(int i, char* out);
Key calc_key(const Position* pos, int mirror);
// Table name of the position's material, black as the first side when mirror is 1 (out: 16 bytes).
void prt_str(const Position* pos, char* out, int mirror);
// Per piece code, how many the signature of a table holds.
void tb_material_counts(Key key, int counts[16]);
// The slot of the registry's hash holding key, or none.
TbHashEntry* tb_hash_find(TbRegistry* reg, Key key);
// Maps name + ext from the first directory of the registry's path that holds it.
bool map_tb_file(const TbRegistry* reg, const char* name, const char* ext, MappedFile* out, bool* exists);
// Maps and decodes the table on first use (double-checked under the registry's lock); false when it
// cannot be used.
bool tb_load_wdl(TbRegistry* reg, WdlTable* t, const Position* pos, TbHashEntry* slot);
// A table being loaded takes the identity of its registered table: material, symmetry, encoding.
template <typename Table>
inline void tb_copy_head(const WdlTable* reg, Table* t) {
  t->key = reg->key;
  t->num = reg->num;
  t->symmetric = reg->symmetric;
  t->hasPawns = reg->hasPawns;
  t->encType = reg->encType;
  t->pawnCount[0] = reg->pawnCount[0];
  t->pawnCount[1] = reg->pawnCount[1];
}
// A loaded DTZ table for the registered table of the material, or none (missing or corrupt file).
DtzTable* tb_load_dtz(const TbRegistry* tables, const WdlTable* reg, const Position* pos);
void free_dtz_entry(DtzTable* t);

// ---- Probing internals -----------------------------------------------------------------------------

// Value (0..4) stored in a loaded WDL table for pos, or -1 when the table cannot answer.
int wdl_table_value(const WdlTable* t, const Position* pos);
// Distance to zeroing stored in a loaded DTZ table for pos, whose WDL value is wdl (not 0). Sets
// *otherSide (and leaves *dtz alone) when the table holds only the other side to move. False when the
// table cannot answer.
bool dtz_table_value(const DtzTable* t, const Position* pos, int wdl, bool* otherSide, int* dtz);
