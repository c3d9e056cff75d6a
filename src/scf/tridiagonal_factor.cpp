/*
 * Factors a shifted symmetric tridiagonal matrix by elimination with row interchanges, and solves
 * with the factors in place. The factoring sweep has to run first; it leaves one record per row,
 * which the solve replays on the right-hand side going down before it substitutes back up. Both
 * public functions read the pivot form from the factors once and pass on to a template instance,
 * so the two sweeps agree on how the diagonal is held.
 */
#include "scf/tridiagonal_factor.h"

#include <cmath>

namespace quorb {
namespace {

// The pivot form is fixed per call; as a template parameter it leaves the
// loops free of the choice.
template <PivotForm form>
double stored(double pivot) {
    if constexpr (form == PivotForm::reciprocal)
        return 1.0 / pivot;
    else
        return pivot;
}

template <PivotForm form>
double divided(double x, double storedPivot) {
    if constexpr (form == PivotForm::reciprocal)
        return x * storedPivot;
    else
        return x / storedPivot;
}

template <PivotForm form>
void factor(const double* d, const double* e, int size, double lambda, PivotGuard guard,
            const ShiftedTridiagonalFactors& f) {
    // pivot and right are the diagonal and upper neighbour of the row still to be used; size must
    // be at least 1.
    double pivot = d[0] - lambda;
    double right = size > 1 ? e[0] : 0.0;
    for (int i = 0; i + 1 < size; ++i) {
        const double below = e[i];
        const double nextDiagonal = d[i + 1] - lambda;
        const double nextRight = i + 2 < size ? e[i + 1] : 0.0;
        if (std::abs(below) > std::abs(pivot)) {
            // The next row becomes the pivot row.
            const double mult = pivot / below;
            f.swapped[i] = 1;
            f.main[i] = stored<form>(below);
            f.upper1[i] = nextDiagonal;
            f.upper2[i] = nextRight;
            f.multiplier[i] = mult;
            // Example: pivot 1, right 2 above a row 4, 5, 3 swaps with mult 0.25 and leaves pivot
            // 2 - 0.25 * 5 = 0.75 and right -0.75.
            pivot = right - mult * nextDiagonal;
            right = -mult * nextRight;
        } else {
            // A zero pivot gets here only if below is zero too, so a nonzero zeroPivot leaves mult
            // at 0 and matters only to the division in the solve.
            if (pivot == 0.0) pivot = guard.zeroPivot;
            const double mult = below / pivot;
            f.swapped[i] = 0;
            f.main[i] = stored<form>(pivot);
            f.upper1[i] = right;
            f.upper2[i] = 0.0;
            f.multiplier[i] = mult;
            pivot = nextDiagonal - mult * right;
            right = nextRight;
        }
    }
    if (pivot == 0.0 || std::abs(pivot) < guard.lastPivotFloor) pivot = guard.zeroPivot;
    f.main[size - 1] = stored<form>(pivot);
}

template <PivotForm form>
void solve(const ShiftedTridiagonalFactors& f, int size, double* b) {
    // Selects instead of branches: the interchanges follow no pattern.
    double carried = b[0];
    for (int i = 0; i + 1 < size; ++i) {
        const bool swap = f.swapped[i] != 0;
        const double next = b[i + 1];
        const double pivotRow = swap ? next : carried;
        const double other = swap ? carried : next;
        b[i] = pivotRow;
        carried = other - f.multiplier[i] * pivotRow;
    }
    b[size - 1] = divided<form>(carried, f.main[size - 1]);
    // Row size - 2 stays out of the loop because b[i + 2] would lie past the end.
    if (size > 1) b[size - 2] = divided<form>(b[size - 2] - f.upper1[size - 2] * b[size - 1], f.main[size - 2]);
    for (int i = size - 3; i >= 0; --i)
        b[i] = divided<form>(b[i] - f.upper1[i] * b[i + 1] - f.upper2[i] * b[i + 2], f.main[i]);
}

}  // namespace

void factorShiftedTridiagonal(const double* d, const double* e, int size, double lambda, PivotGuard guard,
                              const ShiftedTridiagonalFactors& factors) {
    if (factors.form == PivotForm::reciprocal)
        factor<PivotForm::reciprocal>(d, e, size, lambda, guard, factors);
    else
        factor<PivotForm::value>(d, e, size, lambda, guard, factors);
}

void solveShiftedTridiagonal(const ShiftedTridiagonalFactors& factors, int size, double* b) {
    if (factors.form == PivotForm::reciprocal)
        solve<PivotForm::reciprocal>(factors, size, b);
    else
        solve<PivotForm::value>(factors, size, b);
}

}  // namespace quorb
