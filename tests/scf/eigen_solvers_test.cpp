#include "scf/eigen_solvers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/job_stop.h"

namespace quorb {
namespace {

constexpr double machineEps = 2.220446049250313e-16;

PackedMatrix randomSymmetric(int n, unsigned seed) {
    std::mt19937_64 engine(seed);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    PackedMatrix m(n);
    for (double& v : m.values) v = uniform(engine);
    return m;
}

// Q diag(spectrum) Q^T with Q = I - 2 w w^T / |w|^2 for a fixed w: an exactly
// known spectrum on a dense matrix.
PackedMatrix withSpectrum(const std::vector<double>& spectrum) {
    const int n = static_cast<int>(spectrum.size());
    std::vector<double> w(n);
    for (int i = 0; i < n; ++i) w[i] = 1.0 + 0.37 * i - 0.05 * i * i;
    double ww = 0.0;
    for (double x : w) ww += x * x;
    auto q = [&](int i, int j) { return (i == j ? 1.0 : 0.0) - 2.0 * w[i] * w[j] / ww; };
    PackedMatrix m(n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) {
            double sum = 0.0;
            for (int k = 0; k < n; ++k) sum += q(i, k) * spectrum[k] * q(j, k);
            m(i, j) = sum;
        }
    return m;
}

PackedMatrix secondDifference(int n) {
    PackedMatrix m(n);
    for (int i = 0; i < n; ++i) {
        m(i, i) = 2.0;
        if (i > 0) m(i, i - 1) = -1.0;
    }
    return m;
}

double largestMagnitude(const std::vector<double>& values, int count) {
    double big = 0.0;
    for (int k = 0; k < count; ++k) big = std::max(big, std::abs(values[k]));
    return std::max(big, 1.0e-300);
}

// max_k |A v_k - lambda_k v_k| over the first `count` vectors (leading dimension n).
double residual(const PackedMatrix& A, const std::vector<double>& values, const std::vector<double>& vectors,
                int count) {
    const int n = static_cast<int>(A.order);
    double worst = 0.0;
    for (int k = 0; k < count; ++k) {
        const double* v = vectors.data() + static_cast<std::size_t>(k) * n;
        for (int i = 0; i < n; ++i) {
            double sum = -values[k] * v[i];
            for (int j = 0; j < n; ++j) sum += A(i, j) * v[j];
            worst = std::max(worst, std::abs(sum));
        }
    }
    return worst;
}

// max |V^T V - I| over the first `count` vectors of length n, stored `ld` apart.
double orthonormalityError(const std::vector<double>& vectors, int n, int count, int ld) {
    double worst = 0.0;
    for (int a = 0; a < count; ++a)
        for (int b = 0; b <= a; ++b) {
            double dot = 0.0;
            for (int i = 0; i < n; ++i) dot += vectors[a * ld + i] * vectors[b * ld + i];
            worst = std::max(worst, std::abs(dot - (a == b ? 1.0 : 0.0)));
        }
    return worst;
}

struct Solution {
    std::vector<double> values, vectors;
};

Solution solve(const PackedMatrix& A, bool wantVectors = true) {
    Solution s;
    std::vector<double> work = A.values;
    diagonalize(work, static_cast<int>(A.order), wantVectors, s.values, s.vectors);
    return s;
}

TEST(MachinePrecision, FindsTheDoubleUnitRoundoffAndSmallNumber) {
    const MachinePrecision p = machinePrecision();
    EXPECT_EQ(p.eps, std::ldexp(1.0, -52));
    EXPECT_EQ(p.eta, std::ldexp(1.0, -127));
}

// A v = lambda v, orthonormal vectors, ascending values, and the invariants
// trace = sum lambda and |A|_F^2 = sum lambda^2, for random matrices.
TEST(Diagonalize, SolvesRandomSymmetricMatrices) {
    struct Case {
        int n;
        unsigned seed;
    };
    for (const Case c : {Case{1, 1}, Case{2, 2}, Case{3, 3}, Case{10, 4}, Case{10, 5}, Case{170, 6}}) {
        SCOPED_TRACE("n = " + std::to_string(c.n));
        const PackedMatrix A = randomSymmetric(c.n, c.seed);
        const Solution s = solve(A);
        ASSERT_EQ(s.values.size(), static_cast<std::size_t>(c.n));
        const double scale = largestMagnitude(s.values, c.n);
        EXPECT_LT(residual(A, s.values, s.vectors, c.n), 20.0 * c.n * machineEps * scale);
        EXPECT_LT(orthonormalityError(s.vectors, c.n, c.n, c.n), 20.0 * c.n * machineEps);
        EXPECT_TRUE(std::is_sorted(s.values.begin(), s.values.end()));

        double trace = 0.0, frobenius = 0.0, sum = 0.0, sumSquares = 0.0;
        for (int i = 0; i < c.n; ++i)
            for (int j = 0; j < c.n; ++j) {
                frobenius += A(i, j) * A(i, j);
                if (i == j) trace += A(i, i);
            }
        for (double v : s.values) {
            sum += v;
            sumSquares += v * v;
        }
        EXPECT_NEAR(sum, trace, 20.0 * c.n * machineEps * scale);
        EXPECT_NEAR(sumSquares, frobenius, 20.0 * c.n * machineEps * frobenius);

        // The eigenvalue-only path (rational QL) gives the same spectrum.
        const Solution valuesOnly = solve(A, false);
        for (int k = 0; k < c.n; ++k) EXPECT_NEAR(valuesOnly.values[k], s.values[k], 20.0 * c.n * machineEps * scale);
    }
}

// The 2, -1 second-difference matrix: lambda_k = 2 - 2 cos(k pi / (n+1)),
// v_k(j) = sqrt(2/(n+1)) sin(j k pi / (n+1)).
TEST(Diagonalize, ReproducesTheSecondDifferenceSpectrum) {
    for (int n : {1, 2, 7, 60, 215}) {
        SCOPED_TRACE("n = " + std::to_string(n));
        const PackedMatrix A = secondDifference(n);
        const Solution s = solve(A);
        const Solution valuesOnly = solve(A, false);
        const double angle = std::numbers::pi / (n + 1);
        for (int k = 0; k < n; ++k) {
            const double exact = 2.0 - 2.0 * std::cos((k + 1) * angle);
            EXPECT_NEAR(s.values[k], exact, 1.0e-13);
            EXPECT_NEAR(valuesOnly.values[k], exact, 1.0e-13);
            const double* v = s.vectors.data() + static_cast<std::size_t>(k) * n;
            const double sign = v[0] > 0.0 ? 1.0 : -1.0;
            for (int j = 0; j < n; ++j)
                EXPECT_NEAR(sign * v[j], std::sqrt(2.0 / (n + 1)) * std::sin((j + 1) * (k + 1) * angle), 1.0e-11);
        }
    }
}

// Repeated eigenvalues: the values come back exactly, the vectors stay an
// orthonormal set spanning each eigenspace (checked through A v = lambda v).
TEST(Diagonalize, HandlesDegenerateSpectra) {
    PackedMatrix identity(6);
    for (int i = 0; i < 6; ++i) identity(i, i) = 1.0;

    // The same random 4 x 4 block twice on the diagonal: every value doubles.
    const PackedMatrix block = randomSymmetric(4, 11);
    PackedMatrix repeated(8);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j <= i; ++j) repeated(i, j) = repeated(i + 4, j + 4) = block(i, j);

    const PackedMatrix prescribed = withSpectrum({-3.0, 1.5, 1.5, 1.5, 2.0, 2.0, 7.0});
    const PackedMatrix zero(5);

    // Wilkinson's W21+: d = |10 - i|, couplings 1; its top eigenvalues come
    // in pairs that agree to about 1e-14.
    PackedMatrix wilkinson(21);
    for (int i = 0; i < 21; ++i) {
        wilkinson(i, i) = std::abs(10 - i);
        if (i > 0) wilkinson(i, i - 1) = 1.0;
    }

    // A dense order-120 matrix with quadruply degenerate levels, each split
    // by 1e-12: clusters of close eigenvalues inside one unreduced block.
    const int order = 120;
    std::vector<double> levels(order);
    for (int k = 0; k < order; ++k) levels[k] = 0.25 * (k / 4) - 3.0 + 1.0e-12 * (k % 4);
    PackedMatrix clustered(order);
    {
        const Solution basis = solve(randomSymmetric(order, 12));
        for (int i = 0; i < order; ++i)
            for (int j = 0; j <= i; ++j) {
                double sum = 0.0;
                for (int k = 0; k < order; ++k)
                    sum += basis.vectors[k * order + i] * levels[k] * basis.vectors[k * order + j];
                clustered(i, j) = sum;
            }
    }

    for (const PackedMatrix* A :
         std::vector<const PackedMatrix*>{&identity, &repeated, &prescribed, &zero, &wilkinson, &clustered}) {
        const int n = static_cast<int>(A->order);
        SCOPED_TRACE("n = " + std::to_string(n));
        const Solution s = solve(*A);
        const double scale = std::max(1.0, largestMagnitude(s.values, n));
        EXPECT_LT(residual(*A, s.values, s.vectors, n), 20.0 * n * machineEps * scale);
        EXPECT_LT(orthonormalityError(s.vectors, n, n, n), 20.0 * n * machineEps);
        EXPECT_TRUE(std::is_sorted(s.values.begin(), s.values.end()));
    }
    const Solution s = solve(prescribed);
    const std::vector<double> expected{-3.0, 1.5, 1.5, 1.5, 2.0, 2.0, 7.0};
    for (int k = 0; k < 7; ++k) EXPECT_NEAR(s.values[k], expected[k], 1.0e-13);
    const Solution pairs = solve(repeated);
    for (int k = 0; k < 8; k += 2) EXPECT_NEAR(pairs.values[k], pairs.values[k + 1], 1.0e-14);
    for (double v : solve(identity).values) EXPECT_NEAR(v, 1.0, 1.0e-15);
}

// A diagonal matrix: values sorted ascending, unit vectors permuted with them.
TEST(Diagonalize, SortsADiagonalMatrixWithItsUnitVectors) {
    const std::vector<double> diagonal{4.0, -1.0, 2.5, -7.0, 0.0};
    PackedMatrix A(5);
    for (int i = 0; i < 5; ++i) A(i, i) = diagonal[i];
    const Solution s = solve(A);
    const std::vector<int> source{3, 1, 4, 2, 0};
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(s.values[k], diagonal[source[k]]);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(std::abs(s.vectors[k * 5 + i]), i == source[k] ? 1.0 : 0.0) << "k=" << k << " i=" << i;
    }
}

// One workspace serving matrices of different orders must not carry stale
// rotations or reflections from one call into the next.
TEST(Diagonalize, ReusedWorkspaceGivesFreshResults) {
    EigenWorkspace work;
    for (int n : {12, 3, 30, 1, 12}) {
        SCOPED_TRACE("n = " + std::to_string(n));
        const PackedMatrix A = randomSymmetric(n, 100 + n);
        std::vector<double> a = A.values, values, vectors;
        diagonalize(a, n, true, values, vectors, work);
        const double scale = largestMagnitude(values, n);
        EXPECT_LT(residual(A, values, vectors, n), 20.0 * n * machineEps * scale);
        EXPECT_LT(orthonormalityError(vectors, n, n, n), 20.0 * n * machineEps);
    }
}

// Orders beyond the 215 orbitals of a fixed store are solved, not skipped.
TEST(Diagonalize, SolvesOrdersBeyondTwoHundredFifteen) {
    for (int n : {216, 500}) {
        SCOPED_TRACE("n = " + std::to_string(n));
        const Solution s = solve(secondDifference(n));
        const double angle = std::numbers::pi / (n + 1);
        for (int k = 0; k < n; ++k) {
            EXPECT_NEAR(s.values[k], 2.0 - 2.0 * std::cos((k + 1) * angle), 1.0e-12);
            const double* v = s.vectors.data() + static_cast<std::size_t>(k) * n;
            const double sign = v[0] > 0.0 ? 1.0 : -1.0;
            for (int j = 0; j < n; j += 7)
                EXPECT_NEAR(sign * v[j], std::sqrt(2.0 / (n + 1)) * std::sin((j + 1) * (k + 1) * angle), 1.0e-10);
        }
    }
}

// HQRII's lowest m pairs agree with the general solver; vectors of one
// degenerate eigenspace come out orthonormal.
TEST(HQRII, AgreesWithDiagonalizeOnTheLowestPairs) {
    const PackedMatrix block = randomSymmetric(5, 21);
    PackedMatrix repeated(10);
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j <= i; ++j) repeated(i, j) = repeated(i + 5, j + 5) = block(i, j);
    PackedMatrix identity(4);
    for (int i = 0; i < 4; ++i) identity(i, i) = 1.0;
    const PackedMatrix r2 = randomSymmetric(2, 22), r6 = randomSymmetric(6, 23), r40 = randomSymmetric(40, 24);
    const PackedMatrix prescribed = withSpectrum({0.3, 0.3, 0.3, 1.0, 1.02, 5.0});
    const PackedMatrix tridiagonal = secondDifference(30);
    // A small-valued matrix: the accuracy must be relative to its own scale.
    PackedMatrix small = r40;
    for (double& v : small.values) v *= 1.0e-6;

    struct Case {
        const PackedMatrix* A;
        int m;
    };
    for (const Case c : {Case{&r2, 2}, Case{&r6, 3}, Case{&r6, 1}, Case{&r40, 40}, Case{&r40, 7}, Case{&repeated, 10},
                         Case{&identity, 4}, Case{&prescribed, 6}, Case{&tridiagonal, 12}, Case{&small, 40}}) {
        const int n = static_cast<int>(c.A->order);
        SCOPED_TRACE("n = " + std::to_string(n) + " m = " + std::to_string(c.m));
        const Solution reference = solve(*c.A);
        std::vector<double> a = c.A->values, values, vectors;
        HQRII(a, n, c.m, values, vectors);
        ASSERT_GE(values.size(), static_cast<std::size_t>(c.m));
        ASSERT_GE(vectors.size(), static_cast<std::size_t>(n * c.m));
        const double scale = largestMagnitude(reference.values, n);
        for (int k = 0; k < c.m; ++k) EXPECT_NEAR(values[k], reference.values[k], 1.0e-9 * scale) << "k=" << k;
        EXPECT_LT(residual(*c.A, values, vectors, c.m), 1.0e-8 * scale);
        EXPECT_LT(orthonormalityError(vectors, n, c.m, n), 1.0e-10);
    }
}

TEST(HQRII, OneByOneReturnsTheElement) {
    std::vector<double> a{-2.5}, values, vectors;
    HQRII(a, 1, 1, values, vectors);
    EXPECT_EQ(values[0], -2.5);
    EXPECT_EQ(vectors[0], 1.0);
}

TEST(HQRII, StopsTheJobWhenTheRequestDoesNotFitTheOrder) {
    struct Case {
        int n, m;
        const char* message;
    };
    for (const Case c : {Case{3, 5, "IN HQRII, N =   3 M =   5"}, Case{4, 0, "IN HQRII, N =   4 M =   0"}}) {
        std::ostringstream report;
        std::vector<double> a(packedSize(c.n), 1.0), values, vectors;
        EXPECT_THROW(HQRII(report, a, c.n, c.m, values, vectors), JobStop);
        EXPECT_EQ(report.str(), std::string("\n\n\n\n          ") + c.message + "\n");
        EXPECT_THROW(HQRII(a, c.n, c.m, values, vectors), JobStop);
    }
}

// The occupied-virtual coupling of F in the basis of `vectors`.
double largestCoupling(const PackedMatrix& F, const std::vector<double>& vectors, int nOcc, int ld) {
    const int n = static_cast<int>(F.order);
    double worst = 0.0;
    for (int i = 0; i < nOcc; ++i)
        for (int j = nOcc; j < n; ++j) {
            double sum = 0.0;
            for (int r = 0; r < n; ++r)
                for (int s = 0; s < n; ++s) sum += vectors[i * ld + r] * F(r, s) * vectors[j * ld + s];
            worst = std::max(worst, std::abs(sum));
        }
    return worst;
}

// For a 2 x 2 problem in the basis of its own diagonal one rotation is the
// exact Jacobi rotation: the coupling vanishes whatever the order of the
// diagonal elements and the sign of the coupling.
TEST(PseudoDiagonalize, OneRotationSolvesATwoByTwoProblem) {
    struct Case {
        double occupied, virtualLevel, coupling;
    };
    for (const Case c : {Case{-10.0, 2.0, 0.7}, Case{-10.0, 2.0, -0.7}, Case{-1.0, -0.5, 3.0}, Case{4.0, 1.0, 0.2},
                         Case{4.0, 1.0, -0.2}, Case{1.0, 1.0, 0.5}}) {
        SCOPED_TRACE(std::to_string(c.occupied) + " " + std::to_string(c.virtualLevel) + " " +
                     std::to_string(c.coupling));
        PackedMatrix F(2);
        F(0, 0) = c.occupied;
        F(1, 1) = c.virtualLevel;
        F(1, 0) = c.coupling;
        std::vector<double> vectors{1.0, 0.0, 0.0, 1.0};
        pseudoDiagonalize(F, vectors, 1, {c.occupied, c.virtualLevel}, 2, 2);
        EXPECT_LT(largestCoupling(F, vectors, 1, 2), 1.0e-14 * (std::abs(c.occupied) + std::abs(c.coupling)));
        EXPECT_LT(orthonormalityError(vectors, 2, 2, 2), 1.0e-15);
    }
}

// Rotates every occupied vector with every virtual one, in turn, by a
// random angle within +-largestAngle (the same angles for the same seed).
void rotateBetweenSpaces(std::vector<double>& vectors, int n, int nOcc, double largestAngle, unsigned seed) {
    std::mt19937_64 engine(seed);
    std::uniform_real_distribution<double> angle(-largestAngle, largestAngle);
    for (int i = 0; i < nOcc; ++i)
        for (int j = nOcc; j < n; ++j) {
            const double t = angle(engine), c = std::cos(t), s = std::sin(t);
            for (int r = 0; r < n; ++r) {
                const double x = vectors[i * n + r], y = vectors[j * n + r];
                vectors[i * n + r] = c * x + s * y;
                vectors[j * n + r] = c * y - s * x;
            }
        }
}

// Starting from exact eigenvectors rotated slightly between occupied and
// virtual orbitals, repeated calls drive the coupling down to the rotation
// threshold and restore the occupied space, keeping the set orthonormal.
TEST(PseudoDiagonalize, ConvergesFromRotatedEigenvectors) {
    const int n = 30, nOcc = 11;
    // Well separated occupied and virtual levels, as in a closed-shell SCF.
    std::vector<double> spectrum(n);
    for (int k = 0; k < n; ++k) spectrum[k] = k < nOcc ? -20.0 + 1.3 * k : 1.0 + 0.9 * (k - nOcc);
    PackedMatrix F = randomSymmetric(n, 31);
    {
        // F = V diag(spectrum) V^T from the eigenvectors V of a random matrix.
        const Solution basis = solve(F);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j <= i; ++j) {
                double sum = 0.0;
                for (int k = 0; k < n; ++k) sum += basis.vectors[k * n + i] * spectrum[k] * basis.vectors[k * n + j];
                F(i, j) = sum;
            }
    }
    const Solution exact = solve(F);
    std::vector<double> vectors = exact.vectors;
    rotateBetweenSpaces(vectors, n, nOcc, 0.03, 32);

    auto projectorError = [&]() {
        double worst = 0.0;
        for (int r = 0; r < n; ++r)
            for (int s = 0; s < n; ++s) {
                double p = 0.0, q = 0.0;
                for (int i = 0; i < nOcc; ++i) {
                    p += vectors[i * n + r] * vectors[i * n + s];
                    q += exact.vectors[i * n + r] * exact.vectors[i * n + s];
                }
                worst = std::max(worst, std::abs(p - q));
            }
        return worst;
    };
    const double initialCoupling = largestCoupling(F, vectors, nOcc, n);
    ASSERT_GT(initialCoupling, 0.1);
    double coupling = initialCoupling;
    EigenWorkspace work;
    for (int call = 0; call < 12; ++call) {
        pseudoDiagonalize(F, vectors, nOcc, exact.values, n, n, work);
        EXPECT_LT(orthonormalityError(vectors, n, n, n), 1.0e-13);
        coupling = largestCoupling(F, vectors, nOcc, n);
    }
    // Floor: rotations stop once |f / D| < 10 sqrt(eps), D at most ~35 here.
    EXPECT_LT(coupling, 10.0 * std::sqrt(machineEps) * 40.0);
    EXPECT_LT(projectorError(), 1.0e-6);
    // Each vector returns to its exact counterpart to second order in the angles.
    for (int k = 0; k < n; ++k) {
        double dot = 0.0;
        for (int r = 0; r < n; ++r) dot += vectors[k * n + r] * exact.vectors[k * n + r];
        EXPECT_GT(std::abs(dot), 1.0 - 0.01) << "k=" << k;
    }
    // Without the floor the couplings go on falling to round-off, and the
    // occupied space with them.
    for (int call = 0; call < 8; ++call) pseudoDiagonalize(F, vectors, nOcc, exact.values, n, n, work, 0.0);
    EXPECT_LT(largestCoupling(F, vectors, nOcc, n), 1.0e-12);
    EXPECT_LT(projectorError(), 1.0e-13);
    EXPECT_LT(orthonormalityError(vectors, n, n, n), 1.0e-13);
}

// With a store of its steps the pseudo-diagonalisation takes its level gaps
// from F itself (the eigenvalues passed are not read: zeros here) and its
// extrapolated rotations still lead to the eigenvectors of a fixed F, the
// set staying orthonormal; a cleared store starts again from the plain step.
TEST(PseudoDiagonalize, ExtrapolatedRotationsReachTheEigenvectors) {
    const int n = 24, nOcc = 9;
    std::vector<double> spectrum(n);
    for (int k = 0; k < n; ++k) spectrum[k] = k < nOcc ? -18.0 + 1.1 * k : 0.5 + 0.8 * (k - nOcc);
    const PackedMatrix F = withSpectrum(spectrum);
    const Solution exact = solve(F);
    std::vector<double> vectors = exact.vectors;
    rotateBetweenSpaces(vectors, n, nOcc, 0.08, 41);
    ASSERT_GT(largestCoupling(F, vectors, nOcc, n), 0.3);
    const std::vector<double> notRead(n, 0.0);
    EigenWorkspace work;
    RotationHistory history;
    for (int call = 0; call < 20; ++call) {
        if (call == 10) clearRotationHistory(history);
        pseudoDiagonalize(F, vectors, nOcc, notRead, n, n, work, 0.0, &history);
        EXPECT_LT(orthonormalityError(vectors, n, n, n), 1.0e-13);
    }
    EXPECT_LT(largestCoupling(F, vectors, nOcc, n), 1.0e-10);
    for (int k = 0; k < nOcc; ++k) {
        // Occupied vectors span the exact occupied space.
        double inside = 0.0;
        for (int i = 0; i < nOcc; ++i) {
            double dot = 0.0;
            for (int r = 0; r < n; ++r) dot += vectors[k * n + r] * exact.vectors[i * n + r];
            inside += dot * dot;
        }
        EXPECT_NEAR(inside, 1.0, 1.0e-12) << "k=" << k;
    }
}

// Mixes the vectors within the occupied and within the virtual space by a
// random orthogonal matrix of each (the eigenvalues stay, the vectors are
// no longer eigenvectors): the orbitals of a converged SCF before the final
// diagonalisation.
void mixWithinSpaces(std::vector<double>& vectors, int n, int nOcc, unsigned seed) {
    const int firsts[2] = {0, nOcc}, counts[2] = {nOcc, n - nOcc};
    for (int space = 0; space < 2; ++space) {
        const Solution q = solve(randomSymmetric(counts[space], seed + space));
        std::vector<double> mixed(static_cast<std::size_t>(n) * counts[space], 0.0);
        for (int k = 0; k < counts[space]; ++k)
            for (int l = 0; l < counts[space]; ++l)
                for (int r = 0; r < n; ++r)
                    mixed[k * n + r] += vectors[(firsts[space] + l) * n + r] * q.vectors[k * counts[space] + l];
        std::copy(mixed.begin(), mixed.end(), vectors.begin() + firsts[space] * n);
    }
}

// Orbitals whose occupied vectors span F's occupied space give F's
// eigenpairs by diagonalisation within each space: the eigenvalues of the
// whole matrix to rounding, and vectors that are its eigenvectors.
TEST(DiagonalizeWithinSpaces, GivesTheEigenpairsOfTheWholeMatrix) {
    const int n = 70;
    for (const int nOcc : {1, 29, 69}) {
        SCOPED_TRACE("nOcc=" + std::to_string(nOcc));
        std::vector<double> spectrum(n);
        for (int k = 0; k < n; ++k) spectrum[k] = k < nOcc ? -25.0 + 0.3 * k : 0.7 + 0.25 * (k - nOcc);
        const PackedMatrix F = withSpectrum(spectrum);
        const Solution exact = solve(F);
        std::vector<double> vectors = exact.vectors;
        mixWithinSpaces(vectors, n, nOcc, 7);
        ASSERT_GT(residual(F, exact.values, vectors, n), 0.1);
        std::vector<double> values;
        EigenWorkspace work;
        ASSERT_TRUE(diagonalizeWithinSpaces(F, n, nOcc, vectors, values, work));
        ASSERT_EQ(values.size(), static_cast<std::size_t>(n));
        for (int k = 0; k < n; ++k) EXPECT_NEAR(values[k], exact.values[k], 1.0e-12) << "k=" << k;
        EXPECT_LT(residual(F, values, vectors, n), 1.0e-11);
        EXPECT_LT(orthonormalityError(vectors, n, n, n), 1.0e-13);
    }
}

// Occupied vectors that are not F's lowest (an occupied and a virtual
// eigenvector exchanged) are refused, and the orbitals left as they were.
TEST(DiagonalizeWithinSpaces, RefusesOccupiedVectorsAboveVirtualOnes) {
    const int n = 12, nOcc = 5;
    std::vector<double> spectrum(n);
    for (int k = 0; k < n; ++k) spectrum[k] = -6.0 + 1.1 * k;
    const PackedMatrix F = withSpectrum(spectrum);
    std::vector<double> vectors = solve(F).vectors;
    std::swap_ranges(vectors.begin() + 2 * n, vectors.begin() + 3 * n, vectors.begin() + 8 * n);
    const std::vector<double> before = vectors;
    std::vector<double> values(n, 99.0);
    EigenWorkspace work;
    EXPECT_FALSE(diagonalizeWithinSpaces(F, n, nOcc, vectors, values, work));
    EXPECT_EQ(vectors, before);
    EXPECT_EQ(values, std::vector<double>(n, 99.0));
}

// Couplings below 0.04 of the largest, or below the rotation threshold
// relative to their level gap, are left alone: those vectors stay bit for bit.
TEST(PseudoDiagonalize, LeavesWeakCouplingsAlone) {
    const int n = 6, nOcc = 3, ld = 8;  // columns padded to check the leading dimension
    const std::vector<double> levels{-9.0, -7.0, -5.0, 1.0, 2.0, 4.0};
    struct Coupling {
        int virtualOrbital, occupiedOrbital;
        double value;
    };
    struct Case {
        std::vector<Coupling> couplings;
        std::vector<int> moving;
        double rotationFloor = defaultRotationFloor();
    };
    const std::vector<Case> cases{
        // 0.015 is below 0.04 * 0.5: only orbitals 0 and 3 rotate.
        {{{3, 0, 0.5}, {4, 1, 0.015}}, {0, 3}},
        // The largest coupling itself is below 10 sqrt(eps) |D| = 1.3e-6.
        {{{5, 2, 1.0e-7}}, {}},
        // Without the floor it is rotated away like any other.
        {{{5, 2, 1.0e-7}}, {2, 5}, 0.0},
    };
    for (const Case& c : cases) {
        PackedMatrix F(n);
        for (int i = 0; i < n; ++i) F(i, i) = levels[i];
        for (const Coupling& k : c.couplings) F(k.virtualOrbital, k.occupiedOrbital) = k.value;
        std::vector<double> vectors(n * ld, -42.0);
        for (int k = 0; k < n; ++k)
            for (int r = 0; r < n; ++r) vectors[k * ld + r] = r == k ? 1.0 : 0.0;
        const std::vector<double> before = vectors;
        pseudoDiagonalize(F, vectors, nOcc, levels, ld, n, c.rotationFloor);
        for (int k = 0; k < n; ++k) {
            const bool moves = std::find(c.moving.begin(), c.moving.end(), k) != c.moving.end();
            for (int r = 0; r < ld; ++r) {
                if (!moves || r >= n) {
                    EXPECT_EQ(vectors[k * ld + r], before[k * ld + r]) << "k=" << k << " r=" << r;
                }
            }
            if (moves) {
                EXPECT_NE(vectors[k * ld + k], 1.0) << "k=" << k;
            }
        }
        EXPECT_LT(orthonormalityError(vectors, n, n, ld), 1.0e-15);
    }

    // Exact eigenvectors: every coupling is round-off, nothing moves.
    const PackedMatrix A = randomSymmetric(9, 41);
    Solution exact = solve(A);
    const std::vector<double> converged = exact.vectors;
    pseudoDiagonalize(A, exact.vectors, 4, exact.values, 9, 9);
    EXPECT_EQ(exact.vectors, converged);
}

}  // namespace
}  // namespace quorb
