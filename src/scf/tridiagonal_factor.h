#pragma once

// Gaussian elimination with row interchanges of T - lambda I for a symmetric
// tridiagonal T, and the solve with the factors: the kernel of inverse
// iteration.  The factors live in storage the caller owns, so that one
// allocation serves every shift.

namespace quorb {

// How the main diagonal of U is held: the pivots themselves (the solve
// divides) or their reciprocals (the solve multiplies).  The two round
// differently, so each solver keeps the form it was built with.
enum class PivotForm { value, reciprocal };

// Views of `size` elements each.  U has the diagonals main, upper1, upper2;
// the elimination of row i+1 used multiplier[i], after exchanging rows i and
// i+1 when swapped[i] != 0.  Entries size-1 of upper1, upper2, multiplier and
// swapped are left unwritten and never read.
struct ShiftedTridiagonalFactors {
    double* main;
    double* upper1;
    double* upper2;
    double* multiplier;
    unsigned char* swapped;
    PivotForm form;
};

// Where the elimination meets a pivot it cannot divide by.  A zero pivot of
// rows 0 .. size-2 becomes zeroPivot; the last pivot becomes zeroPivot when it
// is zero or smaller in magnitude than lastPivotFloor (0 replaces only zero).
struct PivotGuard {
    double zeroPivot;
    double lastPivotFloor;
};

// d[0 .. size-1] is the diagonal of T, e[i] (i < size-1) couples i and i+1.
void factorShiftedTridiagonal(const double* d, const double* e, int size, double lambda, PivotGuard guard,
                              const ShiftedTridiagonalFactors& factors);

// Overwrites b[0 .. size-1] with (T - lambda I)^-1 b.
void solveShiftedTridiagonal(const ShiftedTridiagonalFactors& factors, int size, double* b);

}  // namespace quorb
