#include "scf/tridiagonal_factor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace quorb {
namespace {

struct FactorStore {
    std::vector<double> values;
    std::vector<unsigned char> swapped;
    ShiftedTridiagonalFactors factors;
    FactorStore(int n, PivotForm form) : values(4 * n), swapped(n) {
        double* p = values.data();
        factors = {p, p + n, p + 2 * n, p + 3 * n, swapped.data(), form};
    }
};

constexpr PivotForm bothForms[] = {PivotForm::value, PivotForm::reciprocal};

// The path graph (d = 0, e = 1) has eigenvalues 2 cos(k pi / (n+1)) with
// eigenvectors sin(i k pi / (n+1)).  A generic shift must give a solution
// with a backward-stable residual; a shift at an eigenvalue must give, from
// one solve, the eigenvector.  Both shifts below 1 in magnitude force row
// interchanges.
TEST(TridiagonalFactor, SolvesShiftedSystemAndYieldsEigenvectorAtEigenvalue) {
    constexpr int n = 12;
    const std::vector<double> d(n, 0.0), e(n, 1.0);
    const double pi = std::numbers::pi;
    for (PivotForm form : bothForms) {
        FactorStore store(n, form);
        const PivotGuard guard{1.0e-300, 0.0};

        const double lambda = 0.3;
        factorShiftedTridiagonal(d.data(), e.data(), n, lambda, guard, store.factors);
        EXPECT_TRUE(std::any_of(store.swapped.begin(), store.swapped.end() - 1, [](unsigned char s) { return s; }));
        std::vector<double> b(n), x(n);
        for (int i = 0; i < n; ++i) b[i] = x[i] = std::cos(1.7 * i) + 0.1;
        solveShiftedTridiagonal(store.factors, n, x.data());
        const double xMax = std::abs(*std::max_element(x.begin(), x.end(), [](double p, double q) {
            return std::abs(p) < std::abs(q);
        }));
        for (int i = 0; i < n; ++i) {
            const double lhs = (i > 0 ? x[i - 1] : 0.0) - lambda * x[i] + (i + 1 < n ? x[i + 1] : 0.0);
            EXPECT_NEAR(lhs, b[i], 1.0e-14 * (2.0 + lambda) * xMax) << "row " << i;
        }

        const int k = 5;
        const double eigenvalue = 2.0 * std::cos(k * pi / (n + 1));
        factorShiftedTridiagonal(d.data(), e.data(), n, eigenvalue, guard, store.factors);
        std::vector<double> v(n, 1.0);
        solveShiftedTridiagonal(store.factors, n, v.data());
        double vv = 0.0, ww = 0.0, vw = 0.0;
        for (int i = 0; i < n; ++i) {
            const double w = std::sin((i + 1) * k * pi / (n + 1));
            vv += v[i] * v[i];
            ww += w * w;
            vw += v[i] * w;
        }
        EXPECT_NEAR(std::abs(vw) / std::sqrt(vv * ww), 1.0, 1.0e-12);
    }
}

// Decoupled diagonal T: every pivot is d[i] - lambda, so the solution is
// b[i] / pivot with the guard's replacements visible directly.
TEST(TridiagonalFactor, GuardReplacesZeroPivotsAndLastPivotBelowFloor) {
    const std::vector<double> d{1.0, 3.0, 4.0, 3.0 + 1.0e-15}, e(4, 0.0);
    const double lambda = 3.0;
    const double zeroPivot = 1.0e-6;
    struct Case {
        double lastPivotFloor;
        double lastPivot;
    };
    const double last = d[3] - lambda;
    for (const Case c : {Case{0.0, last}, Case{1.0e-14, zeroPivot}})
        for (PivotForm form : bothForms) {
            FactorStore store(4, form);
            factorShiftedTridiagonal(d.data(), e.data(), 4, lambda, {zeroPivot, c.lastPivotFloor}, store.factors);
            std::vector<double> x{1.0, 1.0, 1.0, 1.0};
            solveShiftedTridiagonal(store.factors, 4, x.data());
            EXPECT_DOUBLE_EQ(x[0], -0.5);
            EXPECT_DOUBLE_EQ(x[1], 1.0 / zeroPivot);
            EXPECT_DOUBLE_EQ(x[2], 1.0);
            EXPECT_DOUBLE_EQ(x[3], 1.0 / c.lastPivot);
        }
}

}  // namespace
}  // namespace quorb
