// Reading the real table files: every file loads, its areas follow each other inside the file, and a
// side that holds a single value gives it for every position.
#include <gtest/gtest.h>

#include "support/tablebases.h"
#include "tablebases/tbcore.h"

namespace {

class TablebaseDecode : public testing::Test {
 protected:
  void SetUp() override { tb_init_quiet(tb_dir()); }
  void TearDown() override { TB_init(test_tables(), ""); }
};

void expect_ordered(const TbLayout& l, size_t size) {
  EXPECT_LE(l.headerEnd, l.decodersEnd);
  EXPECT_LE(l.decodersEnd, l.indexStart);
  EXPECT_LE(l.indexStart, l.sizeStart);
  EXPECT_LE(l.sizeStart, l.dataStart);
  EXPECT_EQ(l.dataStart % 64, 0u);
  EXPECT_LE(l.dataStart, l.dataEnd);
  EXPECT_LE(l.dataEnd, size);
}

// Sets up the decoders of every file of a folder from the registered table of its name; returns the
// number of files read.
int load_every_file(const std::string& dir) {
  int files = 0;
  for (const char* ext : {".rtbw", ".rtbz"})
    for (const std::string& name : tb_files(ext, dir)) {
      SCOPED_TRACE(dir + "/" + name + ext);
      const WdlTable* reg = registered_table(name);
      if (!reg) {
        ADD_FAILURE() << "not registered";
        continue;
      }
      std::vector<uint8_t> bytes = tb_read_file(name + ext, dir);
      if (bytes.empty()) {
        ADD_FAILURE() << "cannot read the file";
        continue;
      }
      TbLayout layout{};
      if (ext[4] == 'w') {
        WdlTable t{};
        tb_copy_head(reg, &t);
        EXPECT_TRUE(wdl_setup(&t, bytes.data(), bytes.size(), &layout));
        wdl_release_decoders(&t);
      } else {
        DtzTable t{};
        tb_copy_head(reg, &t);
        EXPECT_TRUE(dtz_setup(&t, bytes.data(), bytes.size(), &layout));
        dtz_release_decoders(&t);
      }
      expect_ordered(layout, bytes.size());
      files++;
    }
  return files;
}

}  // namespace

TEST_F(TablebaseDecode, EveryRealFileLoads) {
  EXPECT_EQ(TB_max_cardinality(test_tables()), 4);
  EXPECT_EQ(load_every_file(tb_dir()), 2 * TbRepoTables);
}

TEST_F(TablebaseDecode, EveryFivePieceFileLoads) {
  TB_REQUIRE_FIVE_PIECE(dir);
  EXPECT_EQ(tb_init_quiet(dir.c_str()), 81);
  EXPECT_EQ(TB_max_cardinality(test_tables()), 5);
  EXPECT_EQ(load_every_file(dir), 81 + 72);
}

TEST_F(TablebaseDecode, SingleValueSidesAnswerEveryPosition) {
  // Bishop against bare king: both sides to move are stored as one value, a draw.
  const WdlTable* reg = registered_table("KBvK");
  ASSERT_TRUE(reg);
  std::vector<uint8_t> bytes = tb_read_file("KBvK.rtbw");
  ASSERT_FALSE(bytes.empty());
  WdlTable t{};
  tb_copy_head(reg, &t);
  ASSERT_TRUE(wdl_setup(&t, bytes.data(), bytes.size(), nullptr));
  for (const TbCoder* c : {&t.coder[0][0], &t.coder[0][1]}) {
    ASSERT_TRUE(c->pairs);
    EXPECT_EQ(c->pairs->idxBits, 0);
    for (uint64_t idx : {uint64_t(0), uint64_t(12345), c->pairs->tableSize - 1}) EXPECT_EQ(decompress_pairs(c->pairs, idx), 2);
  }
  std::mt19937_64 rng(3);
  for (int k = 0; k < 200; k++) {
    std::string fen = random_tb_fen("KBvK", rng, rng() & 1);
    auto tp = make_position(fen.c_str());
    EXPECT_EQ(wdl_table_value(&t, &tp->pos), 2) << fen;
  }
  wdl_release_decoders(&t);
}
