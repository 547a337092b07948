// Fuzz target for the tablebase loader: the first byte picks a table (its material and whether the
// file is read as a WDL or a DTZ file), the remaining bytes are the file. The loader decodes them from
// an exact-size heap copy, so that the address sanitizer sees any read outside the file, and a file it
// accepts is probed for fixed positions of that material (both colourings); every answer must be a
// value such a table can hold.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/startup.h"
#include "support/material_fen.h"
#include "tablebases/tbcore.h"
#include "tablebases/tbprobe.h"

namespace {
TbRegistry* test_tables() {
  static TbRegistry* reg = TB_create();
  return reg;
}
}  // namespace

namespace {

// The repository's tables; the seed files of the corpus name them by index.
const char* const Names[] = {
    "KBBvK", "KBNvK", "KBPvK", "KBvK",  "KBvKB", "KBvKN", "KBvKP", "KNNvK", "KNPvK", "KNvK",  "KNvKN", "KNvKP",
    "KPPvK", "KPvK",  "KPvKP", "KQBvK", "KQNvK", "KQPvK", "KQQvK", "KQRvK", "KQvK",  "KQvKB", "KQvKN", "KQvKP",
    "KQvKQ", "KQvKR", "KRBvK", "KRNvK", "KRPvK", "KRRvK", "KRvK",  "KRvKB", "KRvKN", "KRvKP", "KRvKR",
};
constexpr int NameCount = int(sizeof Names / sizeof Names[0]);
constexpr int PositionsPerTable = 16;

struct ProbePosition {
  Position pos{};
  BoardState states[STATE_STACK_SIZE]{};
};

struct Subject {
  const WdlTable* reg = nullptr;
  std::vector<std::unique_ptr<ProbePosition>> positions;
};
Subject Subjects[NameCount];

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  engine_init_tables();
  // Registering the tables gives each name its material, symmetry and encoding; no file is loaded.
  (void)!std::freopen("/dev/null", "w", stdout);
  TB_init(test_tables(), VIREO_TABLEBASE_DIR);
  std::mt19937_64 rng(41);
  for (int i = 0; i < NameCount; i++) {
    TbHashEntry* e = nullptr;
    Subject& s = Subjects[i];
    for (int k = 0; k < PositionsPerTable; k++) {
      auto p = std::make_unique<ProbePosition>();
      p->pos.st = &p->states[5];
      pos_set(&p->pos, random_tb_fen(Names[i], rng, k & 1).c_str(), 0);
      if (!e) e = tb_hash_find(test_tables(), p->pos.st->materialKey);
      s.positions.push_back(std::move(p));
    }
    if (!e || !e->table) {
      std::fprintf(stderr, "table %s is not registered from %s\n", Names[i], VIREO_TABLEBASE_DIR);
      std::abort();
    }
    s.reg = e->table;
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const Subject& s = Subjects[data[0] % NameCount];
  bool dtz = (data[0] / NameCount) & 1;
  size_t length = size - 1;
  std::unique_ptr<uint8_t[]> file(new uint8_t[length ? length : 1]);
  if (length) std::memcpy(file.get(), data + 1, length);

  if (!dtz) {
    WdlTable t{};
    tb_copy_head(s.reg, &t);
    if (wdl_setup(&t, file.get(), length, nullptr))
      for (const auto& p : s.positions) {
        int v = wdl_table_value(&t, &p->pos);
        if (v < -1 || v > 4) std::abort();
      }
    wdl_release_decoders(&t);
  } else {
    DtzTable t{};
    tb_copy_head(s.reg, &t);
    if (dtz_setup(&t, file.get(), length, nullptr)) {
      int wdl = -2;
      for (const auto& p : s.positions) {
        bool other = false;
        int value = 0;
        if (dtz_table_value(&t, &p->pos, wdl, &other, &value) && !other && std::abs(value) > 101 + 2 * 255) std::abort();
        wdl = wdl == 2 ? -2 : wdl == -1 ? 1 : wdl + 1;  // every nonzero result in turn
      }
    }
    dtz_release_decoders(&t);
  }
  return 0;
}
