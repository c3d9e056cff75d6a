// The force calculation against physics: trivial modes, counts, the
// force matrix against differences of our own gradients and the
// frequencies against an independent harmonic analysis of energies.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "energy/heat_of_formation.h"
#include "vib/vib_fixtures.h"

namespace quorb::testing {
namespace {

// A row names the reference geometry and method a force job is built from, then the two results
// expected of it. For N atoms genuine is 3N - 6, or 3N - 5 when linear is true, since turning
// about the axis moves nothing: water gives 9 - 6 = 3, carbon dioxide 9 - 5 = 4.
struct Molecule {
    const char* name;
    const char* method;
    int genuine;
    bool linear;
};

// Energies (kcal/mol) of the job's Cartesian variables at x.
double energyAt(Job& job, const std::vector<double>& x) { return COMPFG(job.setup, job.state, job.io, x, true, false); }

// An independent harmonic analysis of the same surface: second
// derivatives of the energy alone, mass weighted, translations and
// rotations projected out, diagonalised by Jacobi rotations (cm^-1).
std::vector<double> energyHarmonicFrequencies(Job& job, const VibrationResults& v) {
    // Coordinates are flattened atom by atom, so index j belongs to atom j / 3 and axis j % 3; the
    // masses and the rotation vectors below rely on this layout.
    const std::size_t n = 3 * v.coordinates.size();
    std::vector<double> x0;
    for (const Cartesian& r : v.coordinates) x0.insert(x0.end(), r.begin(), r.end());
    // The step (A) must stay large enough for the divisions by h * h: 12 * h * h is 3e-4, so an
    // error of 1e-6 kcal/mol in e0, taken 30 times, already shifts a diagonal element by 0.1.
    const double h = 0.005;
    const double e0 = energyAt(job, x0);
    // Works on a copy, so x0 stays the common origin. For i == j the two shifts would add up,
    // hence the diagonal calls pass 0 as the second.
    auto shifted = [&](std::size_t i, double di, std::size_t j, double dj) {
        std::vector<double> x = x0;
        x[i] += di;
        x[j] += dj;
        return energyAt(job, x);
    };
    std::vector<double> H(n * n);
    // Water, n = 9, takes 4 energies for each of 9 diagonal and 36 mixed elements, 180 in all
    // besides e0.
    for (std::size_t i = 0; i < n; ++i) {
        // Five-point second derivative: the weights -1, 16, -30, 16, -1 sum to zero, so the large
        // constant part of the energy cancels, and the error falls with the fourth power of h.
        H[i * n + i] = (-shifted(i, 2 * h, i, 0) + 16 * shifted(i, h, i, 0) - 30 * e0 + 16 * shifted(i, -h, i, 0) -
                        shifted(i, -2 * h, i, 0)) /
                       (12 * h * h);
        // The four corners of a square give the mixed derivative: for an energy x * y they add up
        // to 4 * h * h, hence 1. Both halves are set from one value, so H is exactly symmetric.
        for (std::size_t j = 0; j < i; ++j)
            H[i * n + j] = H[j * n + i] = (shifted(i, h, j, h) - shifted(i, h, j, -h) - shifted(i, -h, j, h) +
                                           shifted(i, -h, j, -h)) /
                                          (4 * h * h);
    }
    std::vector<double> sqrtMass(n);
    // Dividing by the roots of both masses turns the eigenvalues of H into squared angular
    // frequencies while keeping it symmetric.
    for (std::size_t j = 0; j < n; ++j) sqrtMass[j] = std::sqrt(v.masses[j / 3]);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) H[i * n + j] /= sqrtMass[i] * sqrtMass[j];
    // Translations and rotations about the centre of mass, orthonormalised.
    Cartesian centre{};
    // Measured from the centre of mass the mass-weighted positions sum to zero, which makes the
    // rotation vectors orthogonal to the translations from the start.
    double total = 0.0;
    for (std::size_t a = 0; a < v.masses.size(); ++a) {
        total += v.masses[a];
        for (int c = 0; c < 3; ++c) centre[c] += v.masses[a] * v.coordinates[a][c];
    }
    for (double& c : centre) c /= total;
    std::vector<std::vector<double>> basis;
    for (int k = 0; k < 6; ++k) {
        std::vector<double> u(n, 0.0);
        for (std::size_t a = 0; a < v.masses.size(); ++a) {
            const double m = std::sqrt(v.masses[a]);
            const Cartesian r = {v.coordinates[a][0] - centre[0], v.coordinates[a][1] - centre[1],
                                 v.coordinates[a][2] - centre[2]};
            if (k < 3) {
                u[3 * a + k] = m;
            } else {
                // For axis 0, p = 1 and q = 2, which gives (0, -z, y), the cross product of the x
                // axis with r.
                const int axis = k - 3;  // e_axis x r
                const int p = (axis + 1) % 3, q = (axis + 2) % 3;
                u[3 * a + q] = m * r[p];
                u[3 * a + p] = -m * r[q];
            }
        }
        for (const auto& b : basis) {
            double d = 0.0;
            for (std::size_t j = 0; j < n; ++j) d += b[j] * u[j];
            for (std::size_t j = 0; j < n; ++j) u[j] -= d * b[j];
        }
        double norm = 0.0;
        for (double c : u) norm += c * c;
        // Here norm is still the square. In a linear molecule one rotation vector is zero or
        // depends on the others; skipping it leaves 5 vectors and avoids scaling up rounding
        // noise.
        if (norm < 1.0e-8) continue;
        for (double& c : u) c /= std::sqrt(norm);
        basis.push_back(u);
    }
    // P is the unit matrix less the projector on the basis, so it removes the rigid motions and
    // leaves the vibrations untouched.
    std::vector<double> P(n * n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        P[i * n + i] = 1.0;
        for (const auto& b : basis)
            for (std::size_t j = 0; j < n; ++j) P[i * n + j] -= b[i] * b[j];
    }
    // Projecting on both sides keeps the matrix symmetric and moves the rigid motions to
    // eigenvalue zero, even where a small remaining gradient had mixed them into H.
    std::vector<double> PH(n * n, 0.0), PHP(n * n, 0.0);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j)
            for (std::size_t k = 0; k < n; ++k) PH[i * n + j] += P[i * n + k] * H[k * n + j];
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j)
            for (std::size_t k = 0; k < n; ++k) PHP[i * n + j] += PH[i * n + k] * P[k * n + j];
    const std::vector<double> lambda = jacobiEigenvalues(PHP, n);
    // kcal/mol/A^2/amu -> cm^-1 with CODATA constants.
    const double perRootLambda = std::sqrt(4184.0 * 1.0e20 * 1.0e3) / (2 * std::numbers::pi * 2.99792458e10);
    // The first basis.size() eigenvalues are skipped as rigid motions, which relies on ascending
    // order with those zeros lowest, as at a minimum. A negative eigenvalue, an imaginary
    // frequency, is given as a negative wavenumber.
    std::vector<double> nu;
    for (std::size_t k = n - basis.size() > 0 ? basis.size() : 0; k < n; ++k)
        nu.push_back(std::copysign(perRootLambda * std::sqrt(std::abs(lambda[k])), lambda[k]));
    return nu;
}

class ForceMolecules : public ::testing::TestWithParam<Molecule> {};

TEST_P(ForceMolecules, TrivialModesVanishAndFrequenciesMatchAnEnergyOnlyAnalysis) {
    const Molecule m = GetParam();
    ForceJob f = runForceDeck(referenceForceDeck(m.name, m.method, "FORCE LARGE"));
    ASSERT_FALSE(f.run.stopStatus) << f.run.stopMessage;
    const VibrationResults& v = f.vibrations();
    const int n = static_cast<int>(3 * v.coordinates.size());
    EXPECT_EQ(v.genuineVibrationCount, m.genuine);
    EXPECT_EQ(v.linear, m.linear);
    // Fatal, because the loop below indexes up to n - 1; the genuine modes stand first and the
    // trivial ones after them.
    ASSERT_EQ(static_cast<int>(v.frequencies.size()), n);
    // At the peer's minimum (a gradient norm of about 0.1) the translations
    // and rotations stay within a few tens of wavenumbers of zero, and the
    // report prints them.
    for (int k = v.genuineVibrationCount; k < n; ++k) EXPECT_LT(std::abs(v.frequencies[k]), 50.0) << k;
    EXPECT_NE(f.run.report.find("TRIVIAL VIBRATIONS, SHOULD BE ZERO"), std::string::npos);
    // The finished job serves as the energy source, so both analyses share its settings and
    // geometry, yet this one uses no gradient.
    const std::vector<double> reference = energyHarmonicFrequencies(*f.job, v);
    const std::vector<double> ours = genuineFrequencies(v);
    ASSERT_EQ(reference.size(), ours.size());
    // The tolerance is 1 % of the reference and turns negative with it, so an imaginary reference
    // mode fails too.
    for (std::size_t k = 0; k < ours.size(); ++k) EXPECT_NEAR(ours[k], reference[k], 0.01 * reference[k]) << k;
}

// Test names are built as in water_AM1; they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(, ForceMolecules,
                         ::testing::Values(Molecule{"water", "AM1", 3, false}, Molecule{"ammonia", "MNDO", 6, false},
                                           Molecule{"carbon_dioxide", "PM3", 4, true},
                                           Molecule{"ethylene", "AM1", 12, false},
                                           Molecule{"hydrogen_fluoride", "PM3", 1, true}),
                         [](const auto& info) { return std::string(info.param.name) + "_" + info.param.method; });

TEST(ForceMatrix, IsTheSymmetrisedCentralDifferenceOfOurGradients) {
    ForceJob f = runForceDeck(referenceForceDeck("water", "MNDO", "FORCE"));
    ASSERT_FALSE(f.run.stopStatus) << f.run.stopMessage;
    const VibrationResults& v = f.vibrations();
    Job& job = *f.job;
    const std::size_t n = 3 * v.coordinates.size();
    std::vector<double> x0;
    for (const Cartesian& r : v.coordinates) x0.insert(x0.end(), r.begin(), r.end());
    const double h = 1.0 / 120.0;  // half the displacement the force calculation uses
    std::vector<double> H(n * n);  // kcal/mol/A^2, row i = derivative of the gradient along i
    for (std::size_t i = 0; i < n; ++i) {
        std::vector<double> x = x0;
        x[i] += h;
        // Sized before the call, since the gradient is read back from this vector for all n
        // variables.
        job.state.gradientVector.assign(n, 0.0);
        COMPFG(job.setup, job.state, job.io, x, true, true);
        // A copy is needed: the second call writes its gradient to the same vector. Taking 2 * h
        // off then moves x from +h to -h.
        const std::vector<double> plus = job.state.gradientVector;
        x[i] -= 2 * h;
        COMPFG(job.setup, job.state, job.io, x, true, true);
        for (std::size_t j = 0; j < n; ++j) H[i * n + j] = (plus[j] - job.state.gradientVector[j]) / (2 * h);
    }
    double largest = 0.0;
    for (double value : H) largest = std::max(largest, std::abs(value));
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j <= i; ++j) {
            // Our gradients' differences are symmetric ...
            EXPECT_NEAR(H[i * n + j], H[j * n + i], 1.0e-3 * largest) << i << " " << j;
            // ... and the force matrix is half their mean, in millidyne/A.
            const double expected = 0.25 * (H[i * n + j] + H[j * n + i]) * 0.00695125;
            // Only j <= i is looked up, the stored half of the packed matrix. An element equal to
            // largest becomes 0.5 * 0.00695 = 0.0035 of it after conversion, so the tolerance is
            // about 3 parts in 10000 there.
            EXPECT_NEAR(v.forceMatrix[packedIndex(i, j)], expected, 1.0e-6 * largest) << i << " " << j;
        }
}

}  // namespace
}  // namespace quorb::testing

namespace quorb::testing {
namespace {

TEST(ForceConstants, PolymerKeepsItsRotationsAsVibrations) {
    // One HF per cell of a chain: only the three translations are trivial.
    const std::string chain =
        " MNDO FORCE LET\n chain of HF\n\n"
        " F    0.00  0    0.0  0    0.0  0    0  0  0\n"
        " H    0.95  1    0.0  0    0.0  0    1  0  0\n"
        " XX   1.00  0   90.0  0    0.0  0    1  2  0\n"
        " TV   7.5  1   80.0  1    0.0  0    1  3  2\n\n";
    const ForceJob f = runForceDeck(chain);
    ASSERT_FALSE(f.run.stopStatus) << f.run.stopMessage;
    const VibrationResults& v = f.vibrations();
    EXPECT_TRUE(v.polymer);
    // Two atoms have 6 coordinates, and 6 - 3 leaves 3; neither the XX nor the TV line counts as
    // an atom. Rotating the chain against its own translation vector costs energy, so those modes
    // stay genuine.
    EXPECT_EQ(v.genuineVibrationCount, 3);
    for (std::size_t k = 3; k < 6; ++k) EXPECT_LT(std::abs(v.frequencies[k]), 1.0) << k;
    EXPECT_NE(f.run.report.find("THE LAST 3 VIBRATIONS ARE THE TRANSLATION AND ROTATION MODES"), std::string::npos);
}

}  // namespace
}  // namespace quorb::testing

namespace quorb::testing {
namespace {

TEST(ForceConstants, PreciseFourPointDifferencesAgreeWithTheTwoPointOnes) {
    // The second argument tells the two jobs of this one test apart.
    const ForceJob plain = runForceDeck(referenceForceDeck("ammonia", "AM1", "FORCE"), "plain");
    const ForceJob precise = runForceDeck(referenceForceDeck("ammonia", "AM1", "FORCE PRECISE"), "precise");
    ASSERT_FALSE(plain.run.stopStatus || precise.run.stopStatus);
    const std::vector<double> a = genuineFrequencies(plain.vibrations()), b = genuineFrequencies(precise.vibrations());
    // Relative tolerance: a mode at 1000 cm^-1 may differ by 2.
    for (std::size_t k = 0; k < a.size(); ++k) EXPECT_NEAR(b[k], a[k], 2.0e-3 * a[k]) << k;
}

}  // namespace
}  // namespace quorb::testing
