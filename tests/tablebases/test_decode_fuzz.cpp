// Damaged table files: truncated at every kind of place and with random bytes changed, a file must be
// refused as "Corrupted table." or give valid answers; no probe may read outside the file. The loader
// is run both on exact-size heap copies (where the address sanitizer sees any stray read) and through
// the registry on files in a scratch folder.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>

#include "support/tablebases.h"
#include "tablebases/tbcore.h"

namespace {

struct Subject {
  const char* name;
  bool dtz;
  const char* quietFen;  // a position whose probe has to read this very file
};

const Subject Subjects[] = {
    {"KQvK", false, "8/8/8/4k3/8/8/8/KQ6 w - - 0 1"},
    {"KRvKR", false, "r7/8/3k4/8/8/3K4/8/7R w - - 0 1"},
    {"KRvKP", false, "8/8/8/8/2k5/8/5p2/K6R w - - 0 1"},
    {"KPvKP", false, "8/8/3k4/3p4/8/3P4/3K4/8 w - - 0 1"},
    {"KQvK", true, "8/8/8/4k3/8/8/8/KQ6 w - - 0 1"},
    {"KQvKR", true, "8/8/8/3k4/8/5r2/8/KQ6 w - - 0 1"},
    {"KRPvK", true, "8/8/8/8/8/1k6/1P6/K1R5 w - - 0 1"},  // the pawn is blocked: no zeroing win
    {"KRvKP", true, "8/8/8/8/2k5/8/5p2/K6R w - - 0 1"},
};

std::string file_of(const Subject& s) { return std::string(s.name) + (s.dtz ? ".rtbz" : ".rtbw"); }

// Loads bytes from an exact-size heap copy and probes the positions. Returns whether the loader
// accepted the file; every answer must be a value the table can hold.
bool load_and_probe(const Subject& s, const std::vector<uint8_t>& bytes, size_t length,
                    const std::vector<std::unique_ptr<TestPosition>>& positions, TbLayout* layout = nullptr) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[length ? length : 1]);
  std::memcpy(copy.get(), bytes.data(), length);
  const WdlTable* reg = registered_table(s.name);
  if (!reg) {
    ADD_FAILURE() << s.name << " is not registered";
    return false;
  }
  bool ok;
  if (!s.dtz) {
    WdlTable t{};
    tb_copy_head(reg, &t);
    ok = wdl_setup(&t, copy.get(), length, layout);
    if (ok)
      for (const auto& tp : positions) {
        int v = wdl_table_value(&t, &tp->pos);
        EXPECT_TRUE(v >= -1 && v <= 4) << v;
      }
    wdl_release_decoders(&t);
  } else {
    DtzTable t{};
    tb_copy_head(reg, &t);
    ok = dtz_setup(&t, copy.get(), length, layout);
    int wdl = -2;
    if (ok)
      for (const auto& tp : positions) {
        bool other = false;
        int dtz = 0;
        bool answered = dtz_table_value(&t, &tp->pos, wdl, &other, &dtz) && !other;
        EXPECT_TRUE(!answered || std::abs(dtz) <= 101 + 2 * 255) << dtz;
        wdl = wdl == 2 ? -2 : wdl == -1 ? 1 : wdl + 1;
      }
    dtz_release_decoders(&t);
  }
  return ok;
}

std::vector<std::unique_ptr<TestPosition>> positions_of(const Subject& s, std::mt19937_64& rng, int count) {
  std::vector<std::unique_ptr<TestPosition>> positions;
  positions.push_back(make_position(s.quietFen));
  for (int i = 1; i < count; i++) positions.push_back(make_position(random_tb_fen(s.name, rng, rng() & 1).c_str()));
  return positions;
}

// Cut points of every kind: the magic, the headers, the decoders (densely), each table area and the blocks.
std::vector<size_t> cut_points(const TbLayout& l) {
  std::vector<size_t> cuts;
  for (size_t n = 0; n < l.decodersEnd + 8 && n < l.dataEnd; n++) cuts.push_back(n);
  for (size_t start : {l.indexStart, l.sizeStart, l.dataStart})
    for (size_t step = 1; step <= l.dataEnd - start && step <= SIZE_MAX / 7; step *= 7) cuts.push_back(start + step - 1);
  for (int k = 1; k < 16; k++) cuts.push_back(l.indexStart + (l.dataEnd - l.indexStart) * size_t(k) / 16);
  cuts.push_back(l.dataEnd - 1);
  std::vector<size_t> inside;
  for (size_t c : cuts)
    if (c < l.dataEnd) inside.push_back(c);
  return inside;
}

void damage(std::vector<uint8_t>* bytes, std::mt19937_64& rng, size_t hotEnd) {
  int changes = 1 + int(rng() % 4);
  for (int i = 0; i < changes; i++) {
    size_t at = rng() & 1 ? rng() % hotEnd : rng() % bytes->size();
    (*bytes)[at] ^= uint8_t(1 + rng() % 255);
  }
}

class TablebaseFuzz : public testing::Test {
 protected:
  void SetUp() override { tb_init_quiet(tb_dir()); }
  void TearDown() override { TB_init(test_tables(), ""); }
};

}  // namespace

TEST_F(TablebaseFuzz, TruncatedCopiesAreRefused) {
  std::mt19937_64 rng(17);
  for (const Subject& s : Subjects) {
    SCOPED_TRACE(file_of(s));
    std::vector<uint8_t> bytes = tb_read_file(file_of(s));
    auto positions = positions_of(s, rng, 20);
    TbLayout layout{};
    ASSERT_TRUE(load_and_probe(s, bytes, bytes.size(), positions, &layout));
    for (size_t cut : cut_points(layout)) EXPECT_FALSE(load_and_probe(s, bytes, cut, positions)) << "cut at " << cut;
    // Whatever follows the last block is not needed.
    EXPECT_TRUE(load_and_probe(s, bytes, layout.dataEnd, positions));
  }
}

TEST_F(TablebaseFuzz, DamagedCopiesNeverReadOutside) {
  std::mt19937_64 rng(19);
  for (const Subject& s : Subjects) {
    SCOPED_TRACE(file_of(s));
    std::vector<uint8_t> bytes = tb_read_file(file_of(s));
    auto positions = positions_of(s, rng, 24);
    TbLayout layout{};
    ASSERT_TRUE(load_and_probe(s, bytes, bytes.size(), positions, &layout));
    int accepted = 0;
    for (int k = 0; k < 300; k++) {
      std::vector<uint8_t> damaged = bytes;
      damage(&damaged, rng, layout.dataStart);
      accepted += load_and_probe(s, damaged, damaged.size(), positions);
    }
    EXPECT_GT(accepted, 0);  // damage inside the blocks goes unnoticed until a probe reads it
  }
}

// Through the registry: the engine prints "Corrupted table." once and answers no probe from the file,
// or answers every probe with a valid result.
TEST_F(TablebaseFuzz, DamagedFilesInAScratchFolder) {
  ScratchDir dir("fuzz");
  std::string path = dir.str() + ";" + tb_dir();
  std::mt19937_64 rng(23);
  for (const Subject& s : Subjects) {
    SCOPED_TRACE(file_of(s));
    std::vector<uint8_t> bytes = tb_read_file(file_of(s));
    auto positions = positions_of(s, rng, 12);
    TbLayout layout{};
    ASSERT_TRUE(load_and_probe(s, bytes, bytes.size(), positions, &layout));

    struct Variant {
      std::vector<uint8_t> bytes;
      bool mustFail;
    };
    std::vector<Variant> variants;
    for (size_t cut : {size_t(0), size_t(3), size_t(6), layout.headerEnd - 1, (layout.headerEnd + layout.decodersEnd) / 2,
                       layout.indexStart + 3, layout.sizeStart + 1, (layout.dataStart + layout.dataEnd) / 2,
                       layout.dataEnd - 1})
      if (cut < layout.dataEnd) variants.push_back({std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(cut)), true});
    for (int k = 0; k < 30; k++) {
      variants.push_back({bytes, false});
      damage(&variants.back().bytes, rng, layout.dataStart);
    }

    for (const Variant& v : variants) {
      std::ofstream(dir.path / file_of(s), std::ios::binary | std::ios::trunc)
          .write(reinterpret_cast<const char*>(v.bytes.data()), std::streamsize(v.bytes.size()));
      tb_init_quiet(path.c_str());
      testing::internal::CaptureStderr();
      std::vector<int> answers;
      for (int pass = 0; pass < 2; pass++)
        for (const auto& tp : positions) {
          // The probes of a colour-swapped position go through the table's other signature.
          if (tp->pos.st->materialKey != tb_name_key(s.name)) continue;
          int success;
          int value = s.dtz ? TB_probe_dtz(test_tables(), &tp->pos, &success) : TB_probe_wdl(test_tables(), &tp->pos, &success);
          bool valid = s.dtz ? std::abs(value) <= 101 + 2 * 255 : value >= -2 && value <= 2;
          EXPECT_TRUE(!success || valid) << value;
          answers.push_back(success ? value : 1000);
        }
      std::string err = testing::internal::GetCapturedStderr();
      EXPECT_TRUE(err.empty() || err == "Corrupted table.\n") << err;
      EXPECT_TRUE(!v.mustFail || err == "Corrupted table.\n") << "length " << v.bytes.size();
      EXPECT_TRUE(err.empty() || answers[0] == 1000);  // the quiet position needs the refused file
      // The second pass repeats the first: a refused file is not tried again.
      size_t half = answers.size() / 2;
      for (size_t i = 0; i < half; i++) EXPECT_EQ(answers[i], answers[half + i]);
    }
    std::filesystem::remove(dir.path / file_of(s));
  }
}

// A header may list the pieces in another valid order: then the leading pair of the rook ending is a
// king and a rook, which may stand side by side where two kings cannot. With the index granularity
// raised to match the doubled table, such a file fits its size; the index of a king beside its rook
// must still not lead outside the table.
TEST_F(TablebaseFuzz, ReorderedPiecesStayInsideTheTable) {
  std::vector<uint8_t> bytes = tb_read_file("KRRvK.rtbw");
  ASSERT_GT(bytes.size(), 16u);
  // Black to move (the high nibbles) K k R R becomes K R R k; white to move holds a single value.
  ASSERT_EQ(bytes[6], 0xE6);
  const uint8_t codes[4] = {0x66, 0x4E, 0x44, 0xE4};
  std::memcpy(&bytes[6], codes, 4);
  ASSERT_EQ(bytes[10], 0x80);  // white's single value, then black's decoder: its index bits
  bytes[14]++;
  Subject s{"KRRvK", false, "8/8/8/8/8/8/8/KRRk4 b - - 0 1"};  // every later group numbers 0
  std::mt19937_64 rng(29);
  std::vector<std::unique_ptr<TestPosition>> positions;
  positions.push_back(make_position(s.quietFen));
  while (positions.size() < 200) {
    auto tp = make_position(random_tb_fen("KRRvK", rng, false).c_str());
    Square k = king_square(&tp->pos, WHITE);
    if (tp->pos.sideToMove == BLACK && (StepAttacksBB[KING][k] & pieces_cp(&tp->pos, WHITE, ROOK)))
      positions.push_back(std::move(tp));
  }
  EXPECT_TRUE(load_and_probe(s, bytes, bytes.size(), positions));
}
