// The engine's vocabulary: squares, colours, pieces, moves, values, packed scores and depths.
// Everything is a plain integer with small constexpr operations; tables elsewhere are laid out by these codes.
#pragma once

#include <cstddef>
#include <cstdint>

using Bitboard = uint64_t;
using Key = uint64_t;
using Color = int;
using Square = int;
using File = int;
using Rank = int;
using PieceType = int;
using Piece = int;
using Move = uint32_t;
using Value = int;
using Score = int32_t;
using Depth = int;
using CastlingRight = int;

constexpr int MAX_MOVES = 256;
constexpr int MAX_PLY = 128;
constexpr int MAX_THREADS = 128;

enum : Color { WHITE = 0, BLACK = 1 };

enum : Square {
  SQ_A1, SQ_B1, SQ_C1, SQ_D1, SQ_E1, SQ_F1, SQ_G1, SQ_H1,
  SQ_A2, SQ_B2, SQ_C2, SQ_D2, SQ_E2, SQ_F2, SQ_G2, SQ_H2,
  SQ_A3, SQ_B3, SQ_C3, SQ_D3, SQ_E3, SQ_F3, SQ_G3, SQ_H3,
  SQ_A4, SQ_B4, SQ_C4, SQ_D4, SQ_E4, SQ_F4, SQ_G4, SQ_H4,
  SQ_A5, SQ_B5, SQ_C5, SQ_D5, SQ_E5, SQ_F5, SQ_G5, SQ_H5,
  SQ_A6, SQ_B6, SQ_C6, SQ_D6, SQ_E6, SQ_F6, SQ_G6, SQ_H6,
  SQ_A7, SQ_B7, SQ_C7, SQ_D7, SQ_E7, SQ_F7, SQ_G7, SQ_H7,
  SQ_A8, SQ_B8, SQ_C8, SQ_D8, SQ_E8, SQ_F8, SQ_G8, SQ_H8,
  SQ_NONE = 64
};

enum : File { FILE_A, FILE_B, FILE_C, FILE_D, FILE_E, FILE_F, FILE_G, FILE_H };
enum : Rank { RANK_1, RANK_2, RANK_3, RANK_4, RANK_5, RANK_6, RANK_7, RANK_8 };

enum : PieceType { NO_PIECE_TYPE = 0, PAWN = 1, KNIGHT = 2, BISHOP = 3, ROOK = 4, QUEEN = 5, KING = 6 };

enum : Piece {
  NO_PIECE = 0,
  W_PAWN = 1, W_KNIGHT, W_BISHOP, W_ROOK, W_QUEEN, W_KING,
  B_PAWN = 9, B_KNIGHT, B_BISHOP, B_ROOK, B_QUEEN, B_KING
};

enum : CastlingRight {
  NO_CASTLING = 0, WHITE_OO = 1, WHITE_OOO = 2, BLACK_OO = 4, BLACK_OOO = 8,
  ANY_CASTLING = 15
};

// Move types live in bits 14-15 of a move.
enum : uint32_t { NORMAL = 0, PROMOTION = 1 << 14, ENPASSANT = 2 << 14, CASTLING = 3 << 14 };

constexpr Move MOVE_NONE = 0;
constexpr Move MOVE_NULL = 65;

enum : Value {
  VALUE_ZERO = 0,
  VALUE_DRAW = 0,
  VALUE_KNOWN_WIN = 10000,
  VALUE_MATE = 32000,
  VALUE_INFINITE = 32001,
  VALUE_NONE = 32002,
  VALUE_MATE_IN_MAX_PLY = VALUE_MATE - 2 * MAX_PLY,
  VALUE_MATED_IN_MAX_PLY = -VALUE_MATE + 2 * MAX_PLY,

  PawnValueMg = 188, PawnValueEg = 248,
  KnightValueMg = 753, KnightValueEg = 832,
  BishopValueMg = 814, BishopValueEg = 890,
  RookValueMg = 1285, RookValueEg = 1371,
  QueenValueMg = 2513, QueenValueEg = 2648,
};

enum : int { MG = 0, EG = 1 };

enum : Depth {
  DEPTH_ZERO = 0,
  DEPTH_QS_CHECKS = 0,
  DEPTH_QS_NO_CHECKS = -1,
  DEPTH_QS_RECAPTURES = -5,
  DEPTH_NONE = -6,
};

// Scale factors of the evaluation, in 1/64 units.
enum : int { ScaleDraw = 0, ScaleOnePawn = 48, ScaleNormal = 64, ScaleMax = 128, ScaleNone = 255 };

struct ExtMove {
  Move move;
  int value;
};
static_assert(sizeof(ExtMove) == 8);

// Piece letters by piece code; FEN reading and writing and the board display use it.
inline constexpr char PieceToChar[] = " PNBRQK  pnbrqk";

// Piece values by phase and piece code; the black half is filled at start-up.
extern Value PieceValue[2][16];
// Middlegame value of each non-pawn piece, in the low 16 bits for White and the high 16 bits for Black.
extern uint32_t NonPawnPieceValue[16];

constexpr Color opposite(Color c) { return c ^ 1; }

constexpr Piece make_piece(Color c, PieceType pt) { return 8 * c + pt; }
constexpr PieceType type_of(Piece pc) { return pc & 7; }
constexpr Color color_of(Piece pc) { return pc >> 3; }

constexpr File file_of(Square s) { return s & 7; }
constexpr Rank rank_of(Square s) { return s >> 3; }
constexpr Square make_square(File f, Rank r) { return 8 * r + f; }
constexpr Square relative_square(Color c, Square s) { return s ^ (56 * c); }
constexpr Rank relative_rank(Color c, Rank r) { return r ^ (7 * c); }
constexpr Rank relative_rank_of(Color c, Square s) { return relative_rank(c, rank_of(s)); }
constexpr int pawn_push(Color c) { return c == WHITE ? 8 : -8; }
constexpr bool is_ok_square(Square s) { return s >= SQ_A1 && s <= SQ_H8; }
constexpr bool opposite_colors(Square s1, Square s2) {
  int s = s1 ^ s2;
  return ((s >> 3) ^ s) & 1;
}

constexpr Square from_sq(Move m) { return (m >> 6) & 0x3F; }
constexpr Square to_sq(Move m) { return m & 0x3F; }
constexpr uint32_t type_of_move(Move m) { return m & (3 << 14); }
constexpr PieceType promotion_type(Move m) { return ((m >> 12) & 3) + KNIGHT; }
constexpr int from_to(Move m) { return m & 0xFFF; }
constexpr bool move_is_ok(Move m) { return from_sq(m) != to_sq(m); }
constexpr Move make_move(Square from, Square to) { return Move(to + 64 * from); }
constexpr Move make_move(Square from, Square to, uint32_t type, PieceType promo = KNIGHT) {
  return Move(to + 64 * from + 4096 * (promo - KNIGHT) + type);
}

constexpr Value mate_in(int ply) { return VALUE_MATE - ply; }
constexpr Value mated_in(int ply) { return ply - VALUE_MATE; }

// A Score packs (middlegame, endgame) as eg * 65536 + mg; both halves add in one operation.
constexpr Score make_score(int mg, int eg) {
  return Score(uint32_t(eg) << 16) + mg;
}
constexpr Value mg_value(Score s) { return int16_t(uint16_t(uint32_t(s))); }
constexpr Value eg_value(Score s) { return int16_t(uint16_t((uint32_t(s) + 0x8000u) >> 16)); }

// Multiplying a packed score by a small integer scales both halves.
constexpr Score score_mul(Score s, int k) { return Score(uint32_t(s) * uint32_t(k)); }
