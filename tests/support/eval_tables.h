// A test position with its own zero-filled pawn and material hash tables, as a search thread has.
#pragma once

#include <memory>
#include <string>

#include "eval/evaluate.h"
#include "support/fen.h"

struct EvalTables {
  std::unique_ptr<PawnEntry[]> pawns = std::make_unique<PawnEntry[]>(PawnTableSize);
  std::unique_ptr<MaterialEntry[]> material = std::make_unique<MaterialEntry[]>(MaterialTableSize);
};

// The result holds bare pointers into tables, so it is usable only while that EvalTables is alive.
inline EvalCaches eval_caches_of(EvalTables* tables) { return {tables->pawns.get(), tables->material.get()}; }

// Moving an EvalPosition keeps cacheRefs right: the tables live on the heap, and moving the
// unique_ptr does not change their address. The position stays null until make_eval_position sets
// it, and pos() must not be called before that.
struct EvalPosition {
  std::unique_ptr<TestPosition> tp = nullptr;
  std::unique_ptr<EvalTables> tables = std::make_unique<EvalTables>();
  // Initialised from tables, so it has to be declared after it.
  EvalCaches cacheRefs = eval_caches_of(tables.get());
  Position* pos() const { return &tp->pos; }
  const EvalCaches* caches() const { return &cacheRefs; }
  PawnEntry* pawns() const { return cacheRefs.pawnTable; }
  MaterialEntry* material() const { return cacheRefs.materialTable; }
};

inline EvalPosition make_eval_position(const char* fen, bool chess960 = false) {
  EvalPosition ep;
  ep.tp = make_position(fen, chess960);
  return ep;
}

// The colour-flipped FEN: ranks mirrored, colours, side to move and castling rights exchanged.
inline std::string flip_fen(const std::string& fen) {
  std::string board = fen.substr(0, fen.find(' '));
  std::string rest = fen.substr(fen.find(' ') + 1);
  std::string flipped;
  // Takes the ranks from the last to the first: end is one past the current rank, and the slash
  // before it marks its start. "4k3/8/4P3" becomes "4P3/8/4k3", before the letters change case.
  for (size_t end = board.size();;) {
    size_t start = board.rfind('/', end - 1);
    size_t from = start == std::string::npos ? 0 : start + 1;
    flipped += board.substr(from, end - from);
    if (start == std::string::npos) break;
    flipped += '/';
    end = start;
  }
  auto swap_case = [](char c) {
    return char(c >= 'a' && c <= 'z' ? c - 32 : c >= 'A' && c <= 'Z' ? c + 32 : c);
  };
  for (char& c : flipped) c = swap_case(c);
  std::string out = flipped + (rest[0] == 'w' ? " b " : " w ");
  size_t at = 2;
  std::string castling = rest.substr(at, rest.find(' ', at) - at);
  // Black's old rights become White's and are written first.
  std::string newWhite, newBlack;
  // The swapped letter decides the owner: "Kq" gives "Q" for White and "k" for Black, written
  // "Qk".
  for (char c : castling) (c >= 'a' && c <= 'z' ? newWhite : newBlack) += swap_case(c);
  out += castling == "-" ? std::string("-") : newWhite + newBlack;
  // Keeps its leading space, and with it both move counters unchanged.
  std::string tail = rest.substr(rest.find(' ', at));
  // En passant: rank 3 <-> rank 6.
  size_t ep = tail.find_first_not_of(' ');
  // Only the rank digit changes, so "e3" becomes "e6".
  if (tail[ep] != '-') tail[ep + 1] = tail[ep + 1] == '3' ? '6' : '3';
  return out + tail;
}
