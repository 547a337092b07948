// Piece values and the piece-square tables, built once at start-up from a half-board of bonuses
// mirrored about the centre files.
#include "position/psqt.h"

// Combines material and placement into one signed score per piece and square, White positive and
// Black negative, so that adding entries gives a balance from White's side. The constants here
// cover only White's pieces. psqt_init derives Black's values, the packed non-pawn material and
// the full tables from them, so it must run before anything reads those. Kings have no initializer
// and stay at zero, which leaves their table entries as placement bonus alone.
Value PieceValue[2][16] = {
    {0, PawnValueMg, KnightValueMg, BishopValueMg, RookValueMg, QueenValueMg},
    {0, PawnValueEg, KnightValueEg, BishopValueEg, RookValueEg, QueenValueEg}};
// White's values sit in the low 16 bits and Black's in the high 16, so one 32-bit sum can hold
// both sides' totals while White's stays below 65536. Pawn and king entries remain zero.
uint32_t NonPawnPieceValue[16];
Score psqt[16][64];

namespace {

// Undefined again after the table, so the short name does not leak into later code.
#define S(mg, eg) make_score(mg, eg)

// Bonus[pt][rank][file distance from the a- or h-file], from White's side.
const Score Bonus[7][8][4] = {
    {},
    {// Pawn
     {},
     {S(-11, 7), S(6, -4), S(7, 8), S(3, -2)},
     {S(-18, -4), S(-2, -5), S(19, 5), S(24, 4)},
     {S(-17, 3), S(-9, 3), S(20, -8), S(35, -3)},
     {S(-6, 8), S(5, 9), S(3, 7), S(21, -6)},
     {S(-6, 8), S(-8, -5), S(-6, 2), S(-2, 4)},
     {S(-4, 3), S(20, -9), S(-8, 1), S(-4, 18)},
     {}},
    {// Knight
     {S(-144, -98), S(-96, -82), S(-80, -46), S(-73, -14)},
     {S(-83, -69), S(-43, -54), S(-21, -17), S(-10, 9)},
     {S(-71, -50), S(-22, -39), S(0, -7), S(9, 28)},
     {S(-25, -41), S(18, -25), S(43, 6), S(47, 38)},
     {S(-26, -46), S(16, -25), S(38, 3), S(50, 40)},
     {S(-11, -54), S(37, -38), S(56, -7), S(65, 27)},
     {S(-62, -65), S(-17, -50), S(5, -24), S(14, 13)},
     {S(-194, -109), S(-66, -89), S(-42, -50), S(-29, -13)}},
    {// Bishop
     {S(-44, -58), S(-13, -31), S(-25, -37), S(-34, -19)},
     {S(-20, -34), S(20, -9), S(12, -14), S(1, 4)},
     {S(-9, -23), S(27, 0), S(21, -3), S(11, 16)},
     {S(-11, -26), S(28, -3), S(21, -5), S(10, 16)},
     {S(-11, -26), S(24, -4), S(16, -7), S(9, 14)},
     {S(-17, -24), S(16, -2), S(12, 0), S(2, 13)},
     {S(-23, -34), S(17, -10), S(6, -12), S(-2, 6)},
     {S(-35, -55), S(-11, -32), S(-19, -36), S(-29, -17)}},
    {// Rook
     {S(-25, 0), S(-16, 0), S(-16, 0), S(-9, 0)},
     {S(-21, 0), S(-8, 0), S(-3, 0), S(0, 0)},
     {S(-21, 0), S(-9, 0), S(-4, 0), S(2, 0)},
     {S(-22, 0), S(-6, 0), S(-1, 0), S(2, 0)},
     {S(-22, 0), S(-7, 0), S(0, 0), S(1, 0)},
     {S(-21, 0), S(-7, 0), S(0, 0), S(2, 0)},
     {S(-12, 0), S(4, 0), S(8, 0), S(12, 0)},
     {S(-23, 0), S(-15, 0), S(-11, 0), S(-5, 0)}},
    {// Queen
     {S(0, -71), S(-4, -56), S(-3, -42), S(-1, -29)},
     {S(-4, -56), S(6, -30), S(9, -21), S(8, -5)},
     {S(-2, -39), S(6, -17), S(9, -8), S(9, 5)},
     {S(-1, -29), S(8, -5), S(10, 9), S(7, 19)},
     {S(-3, -27), S(9, -5), S(8, 10), S(7, 21)},
     {S(-2, -40), S(6, -16), S(8, -10), S(10, 3)},
     {S(-2, -55), S(7, -30), S(7, -21), S(6, -6)},
     {S(-1, -74), S(-4, -55), S(-1, -43), S(0, -30)}},
    {// King
     {S(267, 0), S(320, 48), S(270, 75), S(195, 84)},
     {S(264, 43), S(304, 92), S(238, 143), S(180, 132)},
     {S(200, 83), S(245, 138), S(176, 167), S(110, 165)},
     {S(177, 106), S(185, 169), S(148, 169), S(110, 179)},
     {S(149, 108), S(177, 163), S(115, 200), S(66, 203)},
     {S(118, 95), S(159, 155), S(84, 176), S(41, 174)},
     {S(86, 50), S(128, 99), S(63, 122), S(18, 139)},
     {S(63, 9), S(89, 55), S(47, 80), S(0, 90)}},
};

#undef S

}  // namespace

// Every entry is assigned rather than accumulated, so a repeated call gives the same tables.
void psqt_init() {
  for (PieceType pt = PAWN; pt <= KING; pt++) {
    PieceValue[MG][make_piece(BLACK, pt)] = PieceValue[MG][pt];
    PieceValue[EG][make_piece(BLACK, pt)] = PieceValue[EG][pt];
    Score v = make_score(PieceValue[MG][pt], PieceValue[EG][pt]);
    for (Square s = SQ_A1; s <= SQ_H8; s++) {
      // Files e to h fold onto d to a: a knight on g1 has file 6, giving 7 - 6 = 1, and reads
      // S(-96, -82), the same as on b1.
      File f = file_of(s) < FILE_E ? file_of(s) : FILE_H - file_of(s);
      psqt[pt][s] = v + Bonus[pt][rank_of(s)][f];
      // XOR with 56 flips the rank and keeps the file, so g1 (6) becomes g8 (62). This reads the
      // White entry written just above, so the order matters.
      psqt[make_piece(BLACK, pt)][s ^ 56] = -psqt[pt][s];
    }
  }
  for (PieceType pt = KNIGHT; pt <= QUEEN; pt++) {
    NonPawnPieceValue[make_piece(WHITE, pt)] = uint32_t(PieceValue[MG][pt]);
    // The cast comes before the shift, so the shift is done on an unsigned value.
    NonPawnPieceValue[make_piece(BLACK, pt)] = uint32_t(PieceValue[MG][pt]) << 16;
  }
}
