// Helpers for the tablebase tests: the folders of real table files (the repository's own three- and
// four-piece tables, and the optional five-piece set), scratch folders under the build tree, random legal
// positions of a table's material, and the registry the tests use.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/fen.h"
#include "support/material_fen.h"
#include "tablebases/tbcore.h"
#include "tablebases/tbprobe.h"

// The three- and four-piece tables carried by the repository (tests/data/tablebases): 35 tables, each
// with its ".rtbw" and ".rtbz" file. Every default test reads these.
inline const char* tb_dir() { return VIREO_TABLEBASE_DIR; }
constexpr int TbRepoTables = 35;

// Number of pieces, kings included, of a table name such as "KRPvKR".
inline int tb_name_pieces(const std::string& name) { return int(name.size()) - (name.find('v') != std::string::npos); }

// Whether a folder holds at least one five-piece ".rtbw" file.
inline bool tb_has_five_piece_tables(const std::string& dir) {
  std::error_code ec;
  if (dir.empty() || !std::filesystem::is_directory(dir, ec)) return false;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".rtbw" && tb_name_pieces(it->path().stem().string()) == 5) return true;
  return false;
}

// The folders searched for the five-piece tables, in order: $VIREO_TABLEBASES, then ../shared/tablebases
// beside the source tree.
inline std::vector<std::string> tb_five_piece_candidates() {
  std::vector<std::string> dirs;
  if (const char* env = std::getenv("VIREO_TABLEBASES"); env && *env) dirs.push_back(env);
  dirs.push_back(std::filesystem::path(VIREO_SHARED_TABLEBASE_DIR).lexically_normal().string());
  return dirs;
}

// The first candidate folder that holds five-piece tables, or an empty text.
inline std::string tb_five_piece_dir() {
  for (const std::string& d : tb_five_piece_candidates())
    if (tb_has_five_piece_tables(d)) return d;
  return "";
}

inline std::string tb_five_piece_missing() {
  std::string looked;
  for (const std::string& d : tb_five_piece_candidates()) looked += (looked.empty() ? "" : ", ") + d;
  return "no five-piece tablebases (looked in " + looked + "); set VIREO_TABLEBASES to their folder to run this test";
}

// Skips the current test, with the reason, unless the five-piece tables are found; otherwise declares
// `var` holding their folder.
#define TB_REQUIRE_FIVE_PIECE(var)                 \
  const std::string var = tb_five_piece_dir();     \
  if (var.empty()) GTEST_SKIP() << tb_five_piece_missing()

// Material signature of a table name such as "KRPvKR", the first side White (or Black with swapColours).
inline Key tb_name_key(const std::string& name, bool swapColours = false) {
  Key key = 0;
  Color c = swapColours ? BLACK : WHITE;
  for (char ch : name) {
    if (ch == 'v') {
      c = opposite(c);
      continue;
    }
    PieceType pt = ch == 'K' ? KING : ch == 'Q' ? QUEEN : ch == 'R' ? ROOK : ch == 'B' ? BISHOP : ch == 'N' ? KNIGHT : PAWN;
    key += mat_key[make_piece(c, pt)];
  }
  return key;
}

// The registry the tablebase tests of this process register their tables into.
inline TbRegistry* test_tables() {
  static TbRegistry* reg = TB_create();
  return reg;
}

// The registered table of a name such as "KBvK", or none.
inline const WdlTable* registered_table(const std::string& name) {
  TbHashEntry* e = tb_hash_find(test_tables(), tb_name_key(name));
  return e ? e->table : nullptr;
}

// The bytes of a table file; empty when the file cannot be read.
inline std::vector<uint8_t> tb_read_file(const std::string& file, const std::string& dir = tb_dir()) {
  std::vector<uint8_t> bytes;
  if (FILE* f = std::fopen((std::filesystem::path(dir) / file).string().c_str(), "rb")) {
    uint8_t buf[1 << 16];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
  }
  return bytes;
}

// The table names of a folder that have a file with the given extension, sorted; none for a missing folder.
inline std::vector<std::string> tb_files(const char* ext, const std::string& dir = tb_dir()) {
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ext) names.push_back(it->path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Registers the tables of path into the test registry; returns how many were found.
inline int tb_init_quiet(const char* path) { return TB_init(test_tables(), path); }

// A folder of the build tree (the tests' working directory) that is removed again at the end.
struct ScratchDir {
  std::filesystem::path path;
  explicit ScratchDir(const std::string& tag) {
    path = std::filesystem::current_path() / ("tb-scratch-" + tag + "-" + std::to_string(std::random_device{}()));
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string str() const { return path.string(); }
  void copy_in(const std::string& file) const {
    std::error_code ec;
    std::filesystem::copy_file(std::filesystem::path(tb_dir()) / file, path / file,
                               std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) {
      ADD_FAILURE() << "cannot copy " << file << " from " << tb_dir() << ": " << ec.message();
      return;
    }
    std::filesystem::permissions(path / file, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
  }
};

