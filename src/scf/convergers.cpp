/*
 * Convergence aids for an SCF iteration: damping and extrapolating the density, mixing stored Fock
 * matrices, and searching for an energy minimum along an orbital rotation. The two density
 * routines share one DensityHistory, so either can follow the other from one iteration to the
 * next. PULAY keeps a ring of Fock matrices with their commutator errors and replaces F by the mix
 * whose combined error is smallest. INTERP is a state machine over calls: it pairs new orbitals
 * with saved ones, feeds energies and slopes to spline, and may hand back orbitals at a predicted
 * point, which the caller must evaluate before calling again. The helpers in the unnamed namespace
 * do the linear algebra for these two.
 */
#include "scf/convergers.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "common/physical_constants.h"
#include "common/output_layout.h"
#include "scf/dense_linear_algebra.h"
#include "scf/eigen_solvers.h"

namespace quorb {

namespace {

// Applied only to printed energies; the search itself works in the units of E and F as passed, so
// slopes and energies stay consistent.
constexpr double eVToKcal = kcalPerEv;
constexpr double interpDegreesPerRadian = 57.29578;

// The lower triangle of the commutator FP - PF = FP - (FP)^T, FP by BLAS.
void commutatorError(const PackedMatrix& F, const PackedMatrix& P, int n, double* error) {
    const std::size_t N = static_cast<std::size_t>(n);
    std::vector<double> f(N * N), p(N * N), fp(N * N);
    unpackSymmetric(F.values.data(), n, f.data());
    unpackSymmetric(P.values.data(), n, p.data());
    squareTimes(f.data(), p.data(), n, fp.data());
    // F and P are symmetric, so PF is the transpose of FP and one product is enough. The result is
    // antisymmetric: its diagonal is zero and the lower triangle holds all of it, in packed order.
    std::size_t at = 0;
    for (std::size_t i = 0; i < N; ++i)
        for (std::size_t j = 0; j <= i; ++j) error[at++] = fp[i + j * N] - fp[j + i * N];
}

// Gauss-Jordan inversion with complete pivoting of the m x m row-major
// matrix a; returns the product of the pivots, 0 when a pivot falls below 1e-8.
double invertWithCompletePivoting(std::vector<double>& a, int m) {
    std::vector<int> rowOf(m), columnOf(m);
    std::vector<bool> used(m, false);
    double determinant = 1.0;
    for (int step = 0; step < m; ++step) {
        // Starting below zero lets an all-zero remainder still select an unused row and column, so
        // the pivot test below sees the zero and reports a singular matrix.
        double biggest = -1.0;
        int pivotRow = 0, pivotColumn = 0;
        for (int r = 0; r < m; ++r) {
            if (used[r]) continue;
            for (int c = 0; c < m; ++c)
                if (!used[c] && std::abs(a[r * m + c]) > biggest) {
                    biggest = std::abs(a[r * m + c]);
                    pivotRow = r;
                    pivotColumn = c;
                }
        }
        // One flag serves rows and columns, because the swap below moves the pivot row to the
        // index of its column.
        used[pivotColumn] = true;
        if (pivotRow != pivotColumn) {
            for (int c = 0; c < m; ++c) std::swap(a[pivotRow * m + c], a[pivotColumn * m + c]);
            // Each row exchange flips the sign of the determinant.
            determinant = -determinant;
        }
        rowOf[step] = pivotRow;
        columnOf[step] = pivotColumn;
        const double pivot = a[pivotColumn * m + pivotColumn];
        // The early return leaves a partly reduced, so its contents are usable only when the
        // result is nonzero.
        if (std::abs(pivot) < 1.0e-8) return 0.0;
        determinant *= pivot;
        // The inverse is built in place: the pivot column becomes the matching column of the unit
        // matrix before the row is divided, and the same is done with the zero in the other rows
        // below.
        a[pivotColumn * m + pivotColumn] = 1.0;
        for (int c = 0; c < m; ++c) a[pivotColumn * m + c] /= pivot;
        for (int r = 0; r < m; ++r) {
            if (r == pivotColumn) continue;
            const double factor = a[r * m + pivotColumn];
            a[r * m + pivotColumn] = 0.0;
            for (int c = 0; c < m; ++c) a[r * m + c] -= a[pivotColumn * m + c] * factor;
        }
    }
    // Row exchanges made before the inversion appear as column exchanges in the inverse, so they
    // are undone on columns, last one first.
    for (int step = m - 1; step >= 0; --step)
        if (rowOf[step] != columnOf[step])
            for (int r = 0; r < m; ++r) std::swap(a[r * m + rowOf[step]], a[r * m + columnOf[step]]);
    return determinant;
}

double* column(std::vector<double>& C, int n, int k) { return C.data() + static_cast<std::size_t>(k) * n; }
const double* column(const std::vector<double>& C, int n, int k) {
    return C.data() + static_cast<std::size_t>(k) * n;
}

double dot(const double* a, const double* b, int n) {
    double s = 0.0;
    for (int i = 0; i < n; ++i) s += a[i] * b[i];
    return s;
}

// v^T F w for a packed symmetric F.
double fockCoupling(const PackedMatrix& F, const double* v, const double* w, int n) {
    double s = 0.0;
    for (int i = 0; i < n; ++i) {
        double row = 0.0;
        for (int j = 0; j < n; ++j) row += F(i, j) * w[j];
        s += v[i] * row;
    }
    return s;
}

// Removes from v its components along the given orthonormal vectors and
// normalises it; false when too little of it is left.
bool orthonormaliseAgainst(double* v, int length, const std::vector<const double*>& basis) {
    // The second pass removes the components that rounding leaves after the first, which matters
    // when v lies almost inside the span of the basis.
    for (int pass = 0; pass < 2; ++pass)
        for (const double* b : basis) {
            const double s = dot(v, b, length);
            for (int i = 0; i < length; ++i) v[i] -= s * b[i];
        }
    const double norm = std::sqrt(dot(v, v, length));
    // On failure v holds the unnormalised remainder; gramSchmidt overwrites it later.
    if (norm < 1.0e-6) return false;
    for (int i = 0; i < length; ++i) v[i] /= norm;
    return true;
}

// Orthonormal columns in the given slot order; a slot whose vector has
// (almost) nothing independent left is filled from the unit vectors.
void gramSchmidt(std::vector<double>& vectors, int length, int count, bool lastToFirst) {
    // These point into vectors, which must not be resized while they are in use.
    std::vector<const double*> done;
    std::vector<int> failed;
    for (int step = 0; step < count; ++step) {
        const int k = lastToFirst ? count - 1 - step : step;
        double* v = vectors.data() + static_cast<std::size_t>(k) * length;
        if (orthonormaliseAgainst(v, length, done))
            done.push_back(v);
        else
            failed.push_back(k);
    }
    // Failed slots are filled only after every good vector is in done, so the fillers are
    // orthogonal to all of them. The counter never goes back: the span only grows, so a unit
    // vector rejected once would be rejected again.
    int unit = 0;
    for (int k : failed) {
        double* v = vectors.data() + static_cast<std::size_t>(k) * length;
        for (;; ++unit) {
            std::fill(v, v + length, 0.0);
            v[unit] = 1.0;
            if (orthonormaliseAgainst(v, length, done)) break;
        }
        ++unit;
        done.push_back(v);
    }
}

// Energy slope dE/dX of the orbitals of state rotated to x, in F:
// -w * sum theta_k (occupied_k(x))^T F virtual_k(x), w = 4 restricted, 2 per spin.
double rotationSlope(const CampKingState& state, const std::vector<double>& rotated, const PackedMatrix& F, int n,
                     int nOcc, double electronsPerOrbital) {
    double s = 0.0;
    for (std::size_t k = 0; k < state.angles.size(); ++k)
        s += state.angles[k] * fockCoupling(F, column(rotated, n, static_cast<int>(k)),
                                            column(rotated, n, nOcc + static_cast<int>(k)), n);
    // By rotatePairs, the derivative of occupied column k with respect to x is -theta_k times
    // virtual column k. The 2 comes from the orbital standing on both sides of its energy term.
    return -2.0 * electronsPerOrbital * s;
}

// The saved corresponding pairs rotated by x theta_k, as a full set of columns.
void rotatePairs(const CampKingState& state, double x, int n, int nOcc, std::vector<double>& out) {
    // Rotation starts from the saved pairs each time, so x is an absolute position and not an
    // increment. Columns without a partner are copied unchanged.
    out = state.savedVectors;
    for (std::size_t k = 0; k < state.angles.size(); ++k) {
        const double c = std::cos(x * state.angles[k]), s = std::sin(x * state.angles[k]);
        const double* o = column(state.savedVectors, n, static_cast<int>(k));
        const double* v = column(state.savedVectors, n, nOcc + static_cast<int>(k));
        double* ro = column(out, n, static_cast<int>(k));
        double* rv = column(out, n, nOcc + static_cast<int>(k));
        for (int i = 0; i < n; ++i) {
            ro[i] = c * o[i] - s * v[i];
            rv[i] = s * o[i] + c * v[i];
        }
    }
}

// Corresponding orbitals of the current orbitals C relative to the saved
// (reference) ones: principal angles between the two occupied spaces.
// Leaves the pairs in state.savedVectors (X = 0 is C's occupied space,
// X = 1 the reference's) and the angles, largest first, in state.angles.
void correspondingOrbitals(CampKingState& state, const std::vector<double>& C, int n, int nOcc, int nVir) {
    // S(m, i) = c_m . saved_i for every current orbital m and saved occupied i.
    std::vector<double> S(static_cast<std::size_t>(n) * nOcc);
    // Plain dot products serve as overlaps, which requires both orbital sets to be orthonormal in
    // this basis.
    for (int i = 0; i < nOcc; ++i)
        for (int m = 0; m < n; ++m) S[i * n + m] = dot(column(C, n, m), column(state.savedVectors, n, i), n);

    // A = Sov^T Sov over the current virtual rows; eigenvalues sin^2(theta).
    std::vector<double> A(packedSize(nOcc));
    for (int i = 0; i < nOcc; ++i)
        for (int j = 0; j <= i; ++j) {
            double s = 0.0;
            for (int a = nOcc; a < n; ++a) s += S[i * n + a] * S[j * n + a];
            A[packedIndex(i, j)] = s;
        }
    std::vector<double> lambda, u;
    HQRII(A, nOcc, nOcc, lambda, u);

    const int pairCount = std::min(nOcc, nVir);
    // Eigenvectors from the largest eigenvalue down.
    std::vector<int> order(nOcc);
    for (int k = 0; k < nOcc; ++k) order[k] = nOcc - 1 - k;
    state.angles.assign(pairCount, 0.0);
    // Rounding can push an eigenvalue slightly outside 0 to 1, where the root or arcsine would
    // give NaN. An eigenvalue of 0.25 gives asin(0.5), about 0.524 radians.
    for (int k = 0; k < pairCount; ++k)
        state.angles[k] = std::asin(std::sqrt(std::clamp(lambda[order[k]], 0.0, 1.0)));

    // Coordinates over the current orbitals: occupied parts S_oo u_k, virtual parts S_vo u_k.
    std::vector<double> occ(static_cast<std::size_t>(nOcc) * nOcc, 0.0);
    std::vector<double> vir(static_cast<std::size_t>(nVir) * nVir, 0.0);
    for (int k = 0; k < nOcc; ++k) {
        const double* uk = u.data() + static_cast<std::size_t>(order[k]) * nOcc;
        for (int i = 0; i < nOcc; ++i) {
            for (int m = 0; m < nOcc; ++m) occ[k * nOcc + m] += S[i * n + m] * uk[i];
            // The minus sign matches rotatePairs, which forms cos * occupied - sin * virtual: with
            // it, x = 1 lands on the reference space instead of turning the opposite way.
            if (k < pairCount)
                for (int a = 0; a < nVir; ++a) vir[k * nVir + a] -= S[i * n + nOcc + a] * uk[i];
        }
    }
    // Before normalisation the occupied parts have length cos(theta) and the virtual parts
    // sin(theta). Each set therefore starts with its longest, best determined vectors: the
    // smallest angles, which come last, for occupied and the largest, which come first, for
    // virtual.
    gramSchmidt(occ, nOcc, nOcc, true);
    gramSchmidt(vir, nVir, nVir, false);

    // The old saved orbitals are no longer needed once S is formed, so the pairs can replace them,
    // expanded from coordinates over C back to the basis.
    state.savedVectors.assign(static_cast<std::size_t>(n) * n, 0.0);
    for (int k = 0; k < nOcc; ++k) {
        double* out = column(state.savedVectors, n, k);
        for (int m = 0; m < nOcc; ++m) {
            const double w = occ[k * nOcc + m];
            const double* cm = column(C, n, m);
            for (int i = 0; i < n; ++i) out[i] += w * cm[i];
        }
    }
    for (int k = 0; k < nVir; ++k) {
        double* out = column(state.savedVectors, n, nOcc + k);
        for (int a = 0; a < nVir; ++a) {
            const double w = vir[k * nVir + a];
            const double* ca = column(C, n, nOcc + a);
            for (int i = 0; i < n; ++i) out[i] += w * ca[i];
        }
    }
}

// Value and slope of c0 + c1 t + c2 t^2 + c3 t^3.
struct Cubic {
    double c0, c1, c2, c3;
    double value(double t) const { return c0 + t * (c1 + t * (c2 + t * c3)); }
    double slope(double t) const { return c1 + t * (2.0 * c2 + 3.0 * t * c3); }
};

}  // namespace

// Replaces Pnew by a damped or extrapolated density and stores the same values as the next call's
// previous density. maxChange reports the largest diagonal change before any of this adjustment.
void extrapolateDensity(double largest, PackedMatrix& Pnew, DensityHistory& history, int n, int iterationCount,
                        double& maxChange) {
    PackedMatrix& Pold = history.previous;
    std::vector<double>& twoBack = history.twoBackDiagonal;
    // Without a previous density of this size the new one stands in for it, so the first reported
    // change is zero.
    if (Pold.order != static_cast<std::size_t>(n)) Pold = Pnew;
    if (twoBack.size() != static_cast<std::size_t>(n)) twoBack.assign(n, 0.0);

    maxChange = 0.0;
    // The limit is effectively off for the first three iterations; after that a diagonal element
    // may move by at most 0.05 without being cut back.
    const double dampingLimit = iterationCount <= 3 ? 1.0e10 : 0.05;
    const bool sampleCurvature = iterationCount % 3 == 0;
    double newTrace = 0.0, spreadSum = 0.0, curvatureSum = 0.0;
    for (int i = 0; i < n; ++i) {
        const std::size_t ii = packedIndex(i, i);
        newTrace += Pnew.values[ii];
        const double change = std::abs(Pnew.values[ii] - Pold.values[ii]);
        maxChange = std::max(maxChange, change);
        if (sampleCurvature) {
            spreadSum += change * change;
            // The second difference needs the value from two iterations back, so it must be taken
            // before twoBack is overwritten below.
            const double curvature = Pnew.values[ii] - 2.0 * Pold.values[ii] + twoBack[i];
            curvatureSum += curvature * curvature;
        }
        // From here on twoBack holds the previous diagonal and Pold the new one; the next loop
        // relies on this when it measures the step from twoBack.
        twoBack[i] = Pold.values[ii];
        Pold.values[ii] = Pnew.values[ii];
    }
    // Step length from the ratio of first to second differences: sums of 0.04 and 0.01 give a
    // factor of 2. The test keeps the factor below 10, and it is zero in iterations that do not
    // sample curvature, leaving off-diagonal elements as they came.
    const double factor =
        curvatureSum > 0.0 && spreadSum < 100.0 * curvatureSum ? std::sqrt(spreadSum / curvatureSum) : 0.0;

    double clampedTrace = 0.0;
    std::size_t k = 0;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < i; ++j, ++k) {
            const double v = Pnew.values[k] + factor * (Pnew.values[k] - Pold.values[k]);
            Pnew.values[k] = Pold.values[k] = v;
        }
        const double D = Pnew.values[k] - twoBack[i];
        // Too large a step is cut to the limit in its own direction: from 1.0 to 1.2 with a limit
        // of 0.05 becomes 1.05, with no extrapolation added.
        double v = std::abs(D) <= dampingLimit ? Pnew.values[k] + factor * D
                                               : twoBack[i] + std::copysign(dampingLimit, D);
        v = std::clamp(v, 0.0, largest);
        Pnew.values[k] = Pold.values[k] = v;
        clampedTrace += v;
        ++k;
    }

    // Restore the trace on the elements that are not at the upper bound.
    if (clampedTrace <= 0.0) return;
    double R = newTrace / clampedTrace;
    // Elements scaled past the bound are pinned there and the rest share what remains. With
    // largest 2, diagonal 2, 1, 0.5 and trace 3.8, the first pass pins the 2 and leaves 1.8 for
    // the others; the second brings them to 1.2 and 0.6, and R becomes 1.
    for (int pass = 0; pass < 100 && std::abs(R - 1.0) > 1.0e-5; ++pass) {
        double target = newTrace, freeSum = 0.0;
        for (int i = 0; i < n; ++i) {
            const std::size_t ii = packedIndex(i, i);
            double d = std::max(0.0, R * Pnew.values[ii] + 1.0e-20);
            if (d > largest) {
                d = largest;
                target -= largest;
            } else {
                freeSum += d;
            }
            Pnew.values[ii] = Pold.values[ii] = d;
        }
        // With nothing left to scale, R would divide by zero.
        if (freeSum <= 0.0) break;
        R = target / freeSum;
    }
}

// Updates the same history as extrapolateDensity but leaves P untouched. Without a previous
// density of this order the change is reported as zero.
void trackDensityChange(const PackedMatrix& P, DensityHistory& history, int n, double& maxChange) {
    PackedMatrix& Pold = history.previous;
    std::vector<double>& twoBack = history.twoBackDiagonal;
    maxChange = 0.0;
    if (Pold.order == static_cast<std::size_t>(n)) {
        if (twoBack.size() != static_cast<std::size_t>(n)) twoBack.assign(n, 0.0);
        for (int i = 0; i < n; ++i) {
            const std::size_t ii = packedIndex(i, i);
            maxChange = std::max(maxChange, std::abs(P.values[ii] - Pold.values[ii]));
            twoBack[i] = Pold.values[ii];
        }
    }
    Pold = P;
}

// F comes back mixed only when at least two entries are stored and the equations are well
// conditioned; otherwise it is unchanged. measure is the mean squared commutator element over the
// packed triangle. n must stay the same until start is set again, since the stores are sized at
// the start.
void PULAY(std::ostream& report, bool debug, PackedMatrix& F, const PackedMatrix& P, int n, PulayHistory& h,
           double& measure) {
    const int L = static_cast<int>(packedSize(n));
    constexpr int B = PulayHistory::innerProductOrder;

    if (h.start) {
        h.historyCapacity = pulayHistoryLength;
        if (debug) writeRecords(report, "(' MAXIMUM SIZE:',I5)", {h.historyCapacity});
        h.historyCount = 1;
        h.lastSlot = 0;
        h.start = false;
        h.fockStore.assign(static_cast<std::size_t>(h.historyCapacity) * L, 0.0);
        h.errorStore.assign(static_cast<std::size_t>(h.historyCapacity) * L, 0.0);
    } else {
        h.historyCount = std::min(h.historyCount + 1, h.historyCapacity);
        // Once the ring is full, the next slot holds the oldest entry and is overwritten. Until
        // then slots 0 to historyCount - 1 are the filled ones.
        h.lastSlot = (h.lastSlot + 1) % h.historyCapacity;
    }

    double* fockSlot = h.fockStore.data() + static_cast<std::size_t>(h.lastSlot) * L;
    double* errorSlot = h.errorStore.data() + static_cast<std::size_t>(h.lastSlot) * L;
    // The Fock matrix is stored before mixing, so later mixtures combine matrices as received and
    // not earlier mixtures.
    std::copy(F.values.begin(), F.values.end(), fockSlot);
    commutatorError(F, P, n, errorSlot);

    const int count = h.historyCount, last = h.lastSlot;
    for (int i = 0; i < count; ++i) {
        const double s = dot(h.errorStore.data() + static_cast<std::size_t>(i) * L, errorSlot, L);
        // Only the newest entry's row and column change; the other products are kept from earlier
        // calls. B is a fixed stride, so they stay in place as the count grows.
        h.innerProducts[i * B + last] = h.innerProducts[last * B + i] = s;
    }
    // The border of -1 enforces that the coefficients add up to 1. It moves outward as the history
    // grows, and the row it held is then overwritten by the new entry's products.
    for (int i = 0; i < count; ++i) h.innerProducts[count * B + i] = h.innerProducts[i * B + count] = -1.0;
    h.innerProducts[count * B + count] = 0.0;

    const double newest = h.innerProducts[last * B + last];
    measure = newest / L;
    if (newest <= 0.0) return;  // F commutes with P: nothing to extrapolate

    const int m = count + 1;
    std::vector<double> e(static_cast<std::size_t>(m) * m);
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < m; ++j)
            e[i * m + j] = h.innerProducts[i * B + j] * (i < count && j < count ? 1.0 / newest : 1.0);
    if (debug) {
        writeRecords(report, "(' EMAT')");
        FormatItems items;
        appendItems(items, e);
        writeRecords(report, "(6E13.6)", items);
    }

    const double determinant = invertWithCompletePivoting(e, m);
    // Nearly dependent errors make the coefficients meaningless, so F is kept as it is and the
    // next call begins a new history.
    if (std::abs(determinant) < 1.0e-6) {
        h.start = true;
        return;
    }
    if (count < 2) return;

    std::vector<double> c(count);
    // The right-hand side is zero except for -1 in the last place, so the solution is minus the
    // last column of the inverse. Two orthogonal errors of equal size give 0.5 and 0.5.
    for (int i = 0; i < count; ++i) c[i] = -e[i * m + count];
    if (debug) {
        writeRecords(report, "(' EVEC')");
        FormatItems items;
        appendItems(items, c);
        writeRecords(report, "(6F12.6)", items);
        writeRecords(report, "('    LAGRANGIAN MULTIPLIER (ERROR) =',F13.6)", {e[count * m + count]});
    }
    std::fill(F.values.begin(), F.values.end(), 0.0);
    for (int i = 0; i < count; ++i) {
        const double* stored = h.fockStore.data() + static_cast<std::size_t>(i) * L;
        for (int k = 0; k < L; ++k) F.values[k] += c[i] * stored[k];
    }
}

// Adds a point with energy f and slope df, then sets bestX, bestEnergy and bestSlope to the lowest
// point found on the cubics through the table. That minimum is usually a prediction, not a
// computed energy.
void spline(CampKingState& s, double x, double f, double df) {
    // Insert into the X-sorted table (the oldest point gives way when full).
    int N = s.splinePointCount;
    if (N >= CampKingState::splineCapacity) N = CampKingState::splineCapacity - 1;
    int at = N;
    // A point with an equal x goes after the existing one; the zero-width interval this makes is
    // skipped below.
    while (at > 0 && s.splineX[at - 1] > x) {
        s.splineX[at] = s.splineX[at - 1];
        s.splineF[at] = s.splineF[at - 1];
        s.splineDF[at] = s.splineDF[at - 1];
        --at;
    }
    s.splineX[at] = x;
    s.splineF[at] = f;
    s.splineDF[at] = df;
    N += 1;
    s.splinePointCount = N;
    // The new point is the first candidate and, while it is alone in the table, also the answer.
    s.bestX = x;
    s.bestEnergy = f;
    s.bestSlope = df;
    if (N < 2) return;

    const auto& X = s.splineX;
    const auto& F = s.splineF;
    const auto& DF = s.splineDF;
    // The search may leave the table by one end interval, or by two where the slope says the
    // energy falls outward, but not beyond lowerX and upperX. With points at 0 and 1 and a
    // positive slope at 0, the left limit is -2 before that bound.
    const double left = std::max(s.lowerX, X[0] - (X[1] - X[0]) * (DF[0] > 0.0 ? 2.0 : 1.0));
    const double right = std::min(s.upperX, X[N - 1] + (X[N - 1] - X[N - 2]) * (DF[N - 1] > 0.0 ? 1.0 : 2.0));

    const auto consider = [&](double xk, const Cubic& p, double t) {
        const double value = p.value(t);
        if (value <= s.bestEnergy) {
            s.bestEnergy = value;
            s.bestX = xk + t;
            s.bestSlope = p.slope(t);
        }
    };
    for (int k = 0; k < N; ++k) {
        if (F[k] < s.bestEnergy) {
            s.bestX = X[k];
            s.bestEnergy = F[k];
            s.bestSlope = DF[k];
        }
        if (k == N - 1) break;
        const double h = X[k + 1] - X[k];
        if (h < 1.0e-8f) continue;
        const double secant = (F[k + 1] - F[k]) / h;
        // Cubic matching energy and slope at both ends. Energies 0.25 and 0.25 with slopes -1 and
        // 1 over a unit interval give c2 = 1 and c3 = 0, hence a minimum of 0 at t = 0.5.
        const Cubic p{F[k], DF[k], (3.0 * secant - 2.0 * DF[k] - DF[k + 1]) / h,
                      (DF[k] + DF[k + 1] - 2.0 * secant) / (h * h)};
        const bool first = k == 0, lastInterval = k == N - 2;
        // Only the outermost intervals reach beyond their own points, using their cubic to
        // extrapolate.
        const double lo = first ? left - X[0] : 0.0;
        const double hi = lastInterval ? right - X[k] : h;

        const double disc = p.c2 * p.c2 - 3.0 * p.c3 * p.c1;
        bool haveRoot = false;
        double t = 0.0;
        if (disc >= 0.0) {
            // When the cubic term is weak, the root formula subtracts nearly equal numbers and
            // divides by a tiny c3. This series in r gives the same root without either, and
            // reduces to -c1 / (2 c2) at c3 = 0.
            if (p.c2 > 0.0 && p.c2 * p.c2 > 500.0 * std::abs(3.0 * p.c3 * p.c1)) {
                const double r = 3.0 * p.c3 * p.c1 / (p.c2 * p.c2);
                t = -(p.c1 / p.c2) * (0.5 + r * (0.125 + r * (0.0625 + 0.0390625 * r)));
                haveRoot = true;
            } else if (!(p.c2 <= 0.0 && std::abs(p.c3) * 1.0e10 < std::abs(p.c2)) && p.c3 != 0.0) {
                // Of the two stationary points this is the minimum, since the second derivative
                // there is 2 sqrt(disc).
                t = (std::sqrt(disc) - p.c2) / (3.0 * p.c3);
                haveRoot = true;
            }
        }
        if (haveRoot && t >= lo && t <= hi) {
            consider(X[k], p, t);
        } else {
            // Without a minimum inside, only the outer limits are new candidates; inner ends are
            // table points already compared.
            if (first) consider(X[k], p, lo);
            if (lastInterval) consider(X[k], p, hi);
        }
    }
}

// Mode 1 stores a reference, mode 2 starts a search from new orbitals, and mode 3 continues one. E
// and F must belong to the orbitals in C, which in mode 3 are those written by the previous call
// at currentX.
void INTERP(std::ostream& report, bool debug, int n, int nOcc, int nVir, CampKingState& state, double E,
            const PackedMatrix& F, std::vector<double>& C, bool restricted) {
    const double electronsPerOrbital = restricted ? 2.0 : 1.0;
    const int pairCount = std::min(nOcc, nVir);

    // With no occupied or no virtual orbitals there is nothing to rotate, so the reference is
    // simply refreshed.
    if (state.mode == 1 || pairCount < 1) {
        state.savedVectors = C;
        state.referenceFock = F;
        state.previousHeat = E;
        state.currentX = 1.0;
        state.mode = 2;
        return;
    }

    const bool calledInMode3 = state.mode == 3;
    std::vector<double> rotated;
    if (state.mode == 2) {
        correspondingOrbitals(state, C, n, nOcc, nVir);
        const double largestAngle = state.angles.empty() ? 0.0 : state.angles[0];
        if (largestAngle < 1.0e-8) {
            // The occupied space has not moved: nothing to interpolate.
            state.referenceFock = F;
            state.previousHeat = E;
            return;
        }
        rotatePairs(state, 1.0, n, nOcc, rotated);
        state.referenceSlope = rotationSlope(state, rotated, state.referenceFock, n, nOcc, electronsPerOrbital);
        state.splinePointCount = 0;
        // The limit puts the largest angle at a quarter turn: for 0.5 radians upperX is about 3.14
        // and lowerX about -1.57.
        state.upperX = 1.5708 / largestAngle;
        state.lowerX = -state.upperX / 2.0;
        // The table starts with the reference at x = 1; the new orbitals are added at x = 0 below,
        // so the first cubic spans both.
        spline(state, 1.0, state.previousHeat, state.referenceSlope);
        state.currentX = 0.0;
    } else if (debug) {
        writeRecords(report, "('   INTERPOLATED ENERGY:',F13.6)", {E * eVToKcal});
    }

    rotatePairs(state, state.currentX, n, nOcc, rotated);
    const double currentSlope = rotationSlope(state, rotated, F, n, nOcc, electronsPerOrbital);
    spline(state, state.currentX, E, currentSlope);

    // Goes on while at most 90% of the predicted drop is achieved. From -10.0 with a predicted
    // -11.0, an energy of -10.5 continues and -10.95 is accepted. The point count bounds the
    // number of attempts.
    if (state.splinePointCount < 11 && state.previousHeat - E <= 0.9 * (state.previousHeat - state.bestEnergy)) {
        state.currentX = state.bestX;
        rotatePairs(state, state.currentX, n, nOcc, C);
        if (debug)
            for (double theta : state.angles)
                writeRecords(report, "(' ROTATION ANGLE:',F12.4)",
                             {interpDegreesPerRadian * std::sin(state.currentX * theta)});
        // The reference energy and Fock matrix stay as they are, because the next call still
        // measures against the same starting point.
        state.mode = 3;
        return;
    }

    // After a continued search the saved pairs still describe its starting point, so C must
    // replace them. In mode 2 they already span the occupied space of C at x = 0.
    if (calledInMode3) {
        state.savedVectors = C;
        state.mode = 2;
    }
    if (debug) {
        const double theta1 = state.angles[0] * interpDegreesPerRadian;
        writeRecords(report,
                     "(/,14X,' X ',10X,' F(X) ',9X,' DF/DX ','   ROTATION (DEGREES)',/,'      OLD ',F10.5,3F15.10,/,"
                     "'  CURRENT ',F10.5,3F15.10,/,' PREDICTED',F10.5,3F15.10,/)",
                     {1.0, state.previousHeat * eVToKcal, state.referenceSlope, theta1, state.currentX,
                      E * eVToKcal, currentSlope, state.currentX * theta1, state.bestX,
                      state.bestEnergy * eVToKcal, state.bestSlope, state.bestX * theta1});
    }
    // The accepted point becomes the reference for the next search.
    state.referenceFock = F;
    state.previousHeat = E;
}

}  // namespace quorb
