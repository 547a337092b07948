// Which tables exist: the directories of the path, the fixed list of table names, the registry of
// tables by material signature, and the mapping of a table's file on its first use.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>

#include "tablebases/tbcore.h"
#include "tablebases/tbprobe.h"

namespace {

// Turns a search path into a set of known material signatures, then maps table files as probes ask
// for them. TB_init splits the path and passes the names built at compile time to init_tb, which
// records a table under its signature and, when different, the colour-swapped one, without reading
// the file. A probe looks up the slot with tb_hash_find and hands it to tb_load_wdl, which decodes
// under the registry's lock and sets ready last; tb_load_dtz takes no lock. TB_init and TB_free
// must not run during a probe, because they unmap memory that the decoders point into.
constexpr char PieceLetters[] = "QRBNP";
// Read with the same index as LetterTypes, so the two orders must match. prt_str also depends on
// this order to spell a side's pieces the way build_names does.
const char TypeLetters[] = "KQRBNP";
const PieceType LetterTypes[] = {KING, QUEEN, ROOK, BISHOP, KNIGHT, PAWN};

// The names in registration order: each family of piece counts in lexicographic order of its letters,
// the side with more pieces (or with the stronger letters) first.
struct TbNameList {
  // The longest names, such as KQQvKQQ, have seven characters and a terminator, which fills the
  // eight bytes exactly.
  char names[TB_NAME_COUNT][8];
};

constexpr void put_name(TbNameList& list, int& n, const int* white, int nw, const int* black, int nb) {
  char* s = list.names[n++];
  int k = 0;
  s[k++] = 'K';
  for (int i = 0; i < nw; i++) s[k++] = PieceLetters[white[i]];
  s[k++] = 'v';
  s[k++] = 'K';
  for (int i = 0; i < nb; i++) s[k++] = PieceLetters[black[i]];
  s[k] = 0;
}

// The loops yield 5 + 15 + 15 + 75 + 35 + 120 + 175 + 70 = 510 names, which is TB_NAME_COUNT.
// Since this runs at compile time, writing past the array would stop the build.
constexpr TbNameList build_names() {
  TbNameList list{};
  int n = 0;
  for (int a = 0; a < 5; a++) {
    int w[] = {a};
    put_name(list, n, w, 1, nullptr, 0);
  }
  // Starting b at a keeps one of each mirrored pair: KQvKR is listed and KRvKQ is not, since
  // init_tb also registers the colour-swapped signature.
  for (int a = 0; a < 5; a++)
    for (int b = a; b < 5; b++) {
      int w[] = {a}, bl[] = {b};
      put_name(list, n, w, 1, bl, 1);
    }
  for (int a = 0; a < 5; a++)
    for (int b = a; b < 5; b++) {
      int w[] = {a, b};
      put_name(list, n, w, 2, nullptr, 0);
    }
  for (int a = 0; a < 5; a++)
    for (int b = a; b < 5; b++)
      for (int c = 0; c < 5; c++) {
        int w[] = {a, b}, bl[] = {c};
        put_name(list, n, w, 2, bl, 1);
      }
  for (int a = 0; a < 5; a++)
    for (int b = a; b < 5; b++)
      for (int c = b; c < 5; c++) {
        int w[] = {a, b, c};
        put_name(list, n, w, 3, nullptr, 0);
      }
  for (int a = 0; a < 5; a++)
    for (int b = a; b < 5; b++)
      for (int c = a; c < 5; c++)
        for (int d = c; d < 5; d++) {
          // Drops pairings already listed with the sides exchanged: QR against QQ (a=0, b=1, c=0,
          // d=0) is skipped because QQ against QR came earlier.
          if (c == a && d < b) continue;
          int w[] = {a, b}, bl[] = {c, d};
          put_name(list, n, w, 2, bl, 2);
        }
  for (int a = 0; a < 5; a++)
    for (int b = a; b < 5; b++)
      for (int c = b; c < 5; c++)
        for (int d = 0; d < 5; d++) {
          int w[] = {a, b, c}, bl[] = {d};
          put_name(list, n, w, 3, bl, 1);
        }
  for (int a = 0; a < 5; a++)
    for (int b = a; b < 5; b++)
      for (int c = b; c < 5; c++)
        for (int d = c; d < 5; d++) {
          int w[] = {a, b, c, d};
          put_name(list, n, w, 4, nullptr, 0);
        }
  return list;
}

constexpr TbNameList TbNames = build_names();

// snprintf returns the length the full path would need, so a result equal to size already means
// truncation. Such a directory is passed over instead of being tested under a cut-off name.
bool build_path(char* buf, size_t size, const char* dir, const char* name, const char* ext) {
  int n = std::snprintf(buf, size, "%s/%s%s", dir, name, ext);
  return n > 0 && size_t(n) < size;
}

// The first directory of the path holding name + ext, written into buf.
bool open_tb(const TbRegistry* reg, const char* name, const char* ext, char* buf, size_t size) {
  for (int i = 0; i < reg->numPaths; i++)
    if (build_path(buf, size, reg->paths[i], name, ext) && file_exists(buf)) return true;
  return false;
}

// The top ten bits of the signature choose the bucket. A slot counts as free by its null table,
// not by its key, because a failed load clears the key while the table pointer stays.
void add_to_hash(TbRegistry* reg, WdlTable* t, Key key) {
  TbHashEntry* bucket = reg->hash[key >> (64 - TB_HASHBITS)];
  for (int i = 0; i < HSHMAX; i++)
    if (!bucket[i].table) {
      bucket[i].key.store(key, std::memory_order_relaxed);
      bucket[i].table = t;
      return;
    }
  std::fprintf(stderr, "HSHMAX too low!\n");
  std::exit(1);
}

// Registers a table if its .rtbw file exists in the path; otherwise the name leaves no trace. The
// .rtbz file is not looked for here, so a registered table may still lack distances.
void init_tb(TbRegistry* reg, const char* name) {
  char file[4096];
  if (!open_tb(reg, name, ".rtbw", file, sizeof file)) return;

  int counts[16] = {};
  Color color = WHITE;
  for (const char* s = name; *s; s++) {
    if (*s == 'v') color = BLACK;
    for (int i = 0; i < 6; i++)
      if (*s == TypeLetters[i]) counts[make_piece(color, LetterTypes[i])]++;
  }
  Key key = 0, key2 = 0;
  // The range also crosses codes that stand for no piece; their counts are zero, so they add
  // nothing. XOR with 8 swaps the colour, making key2 the signature of the same material with
  // sides exchanged.
  for (Piece pc = W_PAWN; pc <= B_KING; pc++) {
    key += Key(counts[pc]) * mat_key[pc];
    key2 += Key(counts[pc]) * mat_key[pc ^ 8];
  }

  bool hasPawns = counts[W_PAWN] + counts[B_PAWN] > 0;
  WdlTable* t;
  if (hasPawns) {
    // The limits fit the name list exactly: 254 of the 510 names have no pawn and 256 have one, so
    // extending the list means raising them too.
    if (reg->numPawn == TBMAX_PAWN) {
      std::fprintf(stderr, "TBMAX_PAWN limit too low!\n");
      std::exit(1);
    }
    t = &reg->pawn[reg->numPawn++];
  } else {
    if (reg->numPiece == TBMAX_PIECE) {
      std::fprintf(stderr, "TBMAX_PIECE limit too low!\n");
      std::exit(1);
    }
    t = &reg->piece[reg->numPiece++];
  }

  // Array entries are reused after TB_free, so every field a probe reads is set again, including
  // the decoders of both sides and all four pawn files.
  t->file = MappedFile{};
  t->key = key;
  t->ready.store(0);
  int num = 0;
  for (int c : counts) num += c;
  t->num = uint8_t(num);
  t->symmetric = key == key2;
  t->hasPawns = hasPawns;
  for (auto& file : t->coder)
    for (TbCoder& c : file) c = TbCoder{};
  if (num > reg->maxCardinality) reg->maxCardinality = num;

  if (!hasPawns) {
    // The leading group: three single pieces when there are, else the two kings (with one more piece
    // kind of the smallest repeated count otherwise).
    int singles = 0, smallest = 16;
    for (int c : counts) {
      if (c == 1) singles++;
      else if (c > 1 && c < smallest) smallest = c;
    }
    // KRvK has three piece codes that occur once and gets 0; in KQQvK only the kings are single,
    // so it gets 2.
    t->encType = uint8_t(singles >= 3 ? 0 : singles == 2 ? 2 : 1 + smallest);
    t->pawnCount[0] = t->pawnCount[1] = 0;
  } else {
    int w = counts[W_PAWN], b = counts[B_PAWN];
    // The leading colour has the fewer pawns, but at least one.
    bool swap = b > 0 && (w == 0 || b < w);
    // KPPvKP gives w=2, b=1, so Black leads and the counts become {1, 2}. KPvKP is a tie and keeps
    // White first.
    t->pawnCount[0] = uint8_t(swap ? b : w);
    t->pawnCount[1] = uint8_t(swap ? w : b);
    t->encType = 0;
  }

  add_to_hash(reg, t, key);
  // A symmetric table such as KQvKQ has equal keys and takes one slot; a second would be a
  // duplicate in the same bucket.
  if (key2 != key) add_to_hash(reg, t, key2);
}

// Also runs for registered tables that were never loaded, whose mapping is empty and whose
// decoders are null.
void free_wdl_entry(WdlTable* t) {
  unmap_file(&t->file);
  wdl_release_decoders(t);
  t->ready.store(0);
}

}  // namespace

void tb_table_name(int i, char* out) { std::memcpy(out, TbNames.names[i], sizeof TbNames.names[i]); }

// Reads four-bit counts from the signature, Black's fields lying 20 bits above White's: pawns are
// at bits 8 and 28, queens at 24 and 44. Kings are not read but set to one each.
void tb_material_counts(Key key, int counts[16]) {
  for (int pc = 0; pc < 16; pc++) counts[pc] = 0;
  counts[W_KING] = counts[B_KING] = 1;
  const int shift[] = {0, 8, 12, 16, 20, 24};
  for (PieceType pt = PAWN; pt <= QUEEN; pt++) {
    counts[make_piece(WHITE, pt)] = int(key >> shift[pt]) & 0xF;
    counts[make_piece(BLACK, pt)] = int(key >> (shift[pt] + 20)) & 0xF;
  }
}

// With mirror set, Black's pieces are counted under White's codes and the reverse, giving the key
// of the colour-swapped position.
Key calc_key(const Position* pos, int mirror) {
  Color c = mirror ? BLACK : WHITE;
  Key key = 0;
  for (PieceType pt = PAWN; pt <= KING; pt++) {
    key += Key(popcount(pieces_cp(pos, c, pt))) * mat_key[make_piece(WHITE, pt)];
    key += Key(popcount(pieces_cp(pos, opposite(c), pt))) * mat_key[make_piece(BLACK, pt)];
  }
  return key;
}

// For a bare white king against king and queen, mirror 0 writes KvKQ and mirror 1 writes KQvK, the
// form used for file names.
void prt_str(const Position* pos, char* out, int mirror) {
  Color c = mirror ? BLACK : WHITE;
  for (int side = 0; side < 2; side++, c = opposite(c)) {
    for (int i = 0; i < 6; i++)
      for (int n = popcount(pieces_cp(pos, c, LetterTypes[i])); n > 0; n--) *out++ = TypeLetters[i];
    if (side == 0) *out++ = 'v';
  }
  *out = 0;
}

// Keys are atomic because a failed load may clear one while other threads search. Table pointers
// can stay plain, as they change only in TB_init and TB_free.
TbHashEntry* tb_hash_find(TbRegistry* reg, Key key) {
  TbHashEntry* bucket = reg->hash[key >> (64 - TB_HASHBITS)];
  for (int i = 0; i < HSHMAX; i++)
    if (bucket[i].key.load(std::memory_order_relaxed) == key) return &bucket[i];
  return nullptr;
}

// When this returns false, *exists separates the two causes: false for no such file, true for an
// empty one. A non-empty file that cannot be mapped ends the process.
bool map_tb_file(const TbRegistry* reg, const char* name, const char* ext, MappedFile* out, bool* exists) {
  char file[4096];
  *exists = open_tb(reg, name, ext, file, sizeof file);
  if (!*exists) return false;
  if (map_file(file, out)) return true;
  // An empty file is a damaged table; any other failure to map an existing file leaves the engine
  // unable to go on.
  int err = errno;
  // The size query may itself change errno, which is why the mapping error was saved first.
  std::error_code ec;
  if (std::filesystem::file_size(file, ec) == 0 && !ec) return false;
  std::fprintf(stderr, "MapViewOfFile() failed, name = %s%s, error = %lu.\n", name, ext, (unsigned long)err);
  std::exit(1);
}

bool tb_load_wdl(TbRegistry* reg, WdlTable* t, const Position* pos, TbHashEntry* slot) {
  std::lock_guard<OsMutex> lock(reg->mutex);
  if (t->ready.load(std::memory_order_acquire)) return true;
  // Another thread failed to load through this slot while this one waited.
  if (!slot->key.load(std::memory_order_relaxed)) return false;

  char name[16];
  // Files are named in the registered orientation, so a position whose key differs from the
  // table's is spelled with Black first.
  prt_str(pos, name, pos->st->materialKey != t->key);
  bool exists;
  if (!map_tb_file(reg, name, ".rtbw", &t->file, &exists)) {
    if (exists) std::fprintf(stderr, "Corrupted table.\n");
    else std::fprintf(stderr, "Could not find %s.rtbw", name);
    // Later lookups of this key now miss and the probe fails without touching the disk again. The
    // slot of the colour-swapped key is left alone.
    slot->key.store(0, std::memory_order_relaxed);
    return false;
  }
  if (!wdl_setup(t, t->file.data, t->file.size, nullptr)) {
    std::fprintf(stderr, "Corrupted table.\n");
    // wdl_setup has already released its decoders on failure, so only the mapping remains to be
    // undone.
    unmap_file(&t->file);
    slot->key.store(0, std::memory_order_relaxed);
    return false;
  }
  // Must come after all decoding: the release store pairs with the acquire load that probes do
  // without the lock, so a thread that sees 1 also sees complete decoders.
  t->ready.store(1, std::memory_order_release);
  return true;
}

DtzTable* tb_load_dtz(const TbRegistry* tables, const WdlTable* reg, const Position* pos) {
  // Zeroed memory leaves each decoder pointer null, which dtz_table_value takes as a side that is
  // not stored. The head must be copied before dtz_setup, which relies on it.
  DtzTable* t = static_cast<DtzTable*>(std::calloc(1, sizeof(DtzTable)));
  if (!t) return nullptr;
  tb_copy_head(reg, t);

  char name[16];
  prt_str(pos, name, pos->st->materialKey != reg->key);
  bool exists;
  if (!map_tb_file(tables, name, ".rtbz", &t->file, &exists)) {
    // A missing distance file is passed over silently, since registration never checked for it;
    // only a damaged one is reported.
    if (exists) std::fprintf(stderr, "Corrupted table.\n");
    std::free(t);
    return nullptr;
  }
  if (!dtz_setup(t, t->file.data, t->file.size, nullptr)) {
    std::fprintf(stderr, "Corrupted table.\n");
    free_dtz_entry(t);
    return nullptr;
  }
  return t;
}

// Accepts null because cache slots hold it when they are empty or when their material has no
// usable file.
void free_dtz_entry(DtzTable* t) {
  if (!t) return;
  unmap_file(&t->file);
  dtz_release_decoders(t);
  std::free(t);
}

// The empty parentheses zero the whole object before the member initialisers run, so hash and
// cache pointers start null. Returns null when memory runs out.
TbRegistry* TB_create() { return new (std::nothrow) TbRegistry(); }

void TB_destroy(TbRegistry* reg) {
  if (!reg) return;
  TB_free(reg);
  delete reg;
}

int TB_max_cardinality(const TbRegistry* reg) { return reg ? reg->maxCardinality : 0; }

// Leaves the registry as if newly created, ready for another TB_init. The table counts bound the
// first two loops, so they are reset only afterwards.
void TB_free(TbRegistry* reg) {
  for (int i = 0; i < reg->numPiece; i++) free_wdl_entry(&reg->piece[i]);
  for (int i = 0; i < reg->numPawn; i++) free_wdl_entry(&reg->pawn[i]);
  for (DtzCacheEntry& e : reg->dtz) {
    free_dtz_entry(e.table);
    e = DtzCacheEntry{};
  }
  // Clearing the table pointers is what frees the slots for add_to_hash; stale ones would fill the
  // buckets on the next TB_init.
  for (auto& bucket : reg->hash)
    for (TbHashEntry& e : bucket) {
      e.key.store(0, std::memory_order_relaxed);
      e.table = nullptr;
    }
  reg->numPiece = reg->numPawn = 0;
  reg->maxCardinality = 0;
  std::free(reg->pathString);
  // The array's entries point into pathString, so they need no freeing of their own.
  std::free(reg->paths);
  reg->pathString = nullptr;
  reg->paths = nullptr;
  reg->numPaths = 0;
}

int TB_init(TbRegistry* reg, const char* path) {
  TB_free(reg);
  if (!path || !*path || !std::strcmp(path, "<empty>")) return 0;

  size_t len = std::strlen(path);
  reg->pathString = static_cast<char*>(std::malloc(len + 1));
  // Each non-empty name needs a character and, except the last, a separator, so len / 2 + 1
  // pointers suffice: "a;b;c" has length 5 and 3 names.
  reg->paths = static_cast<char**>(std::malloc(sizeof(char*) * (len / 2 + 1)));
  if (!reg->pathString || !reg->paths) {
    std::fprintf(stderr, "Out of memory for the tablebase path.\n");
    std::exit(1);
  }
  std::memcpy(reg->pathString, path, len + 1);
  // Split in place; empty names between separators are dropped.
  for (char* s = reg->pathString; *s;) {
    char* e = std::strchr(s, ';');
    if (e) *e = 0;
    // The separator is already overwritten, so an empty name shows as a zero byte here; "x;;y"
    // stores just x and y.
    if (*s) reg->paths[reg->numPaths++] = s;
    if (!e) break;
    s = e + 1;
  }

  for (int i = 0; i < TB_NAME_COUNT; i++) init_tb(reg, TbNames.names[i]);
  return reg->numPiece + reg->numPawn;
}
