// Two-electron and electron-core integrals: far-field multipole laws,
// one-centre limits, rotation covariance, pair symmetry and store layout.

#include "integrals/two_electron.h"

#include <gtest/gtest.h>

#include <cmath>

#include "integrals/overlap.h"
#include "integrals_fixture.h"

namespace quorb {
namespace {

using namespace integrals_testing;

constexpr double E0 = 27.21;

// Molecular-frame block as a function of orbital indices (0 s, 1..3 p).
struct Block {
    std::array<double, 100> v{};
    int nA = 10, nB = 10;
    static int dist(int i, int j) { return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i; }
    double operator()(int i, int j, int k, int l) const { return v[dist(i, j) * nB + dist(k, l)]; }
};

Block pairBlock(const Job& job, int ni, int nj, const Cartesian& xi, const Cartesian& xj,
                PairIntegralTerms* terms = nullptr) {
    Block b;
    std::size_t next = 0;
    const PairIntegralTerms t = pairIntegrals(job.setup, ni, nj, xi, xj, b.v.data(), next, 1.0e10);
    b.nA = job.setup.parameters.orbitalCount[ni] > 1 ? 10 : 1;
    b.nB = job.setup.parameters.orbitalCount[nj] > 1 ? 10 : 1;
    EXPECT_EQ(next, static_cast<std::size_t>(b.nA * b.nB));
    if (terms) *terms = t;
    return b;
}

class IntegralsTwoElectron : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override { prepareJob(job, GetParam(), {}); }
    Job job;
};

// Far apart, every integral follows the multipole expansion of the point
// charges: monopole e^2/R, the s-p dipole DD and the p-p quadrupole QQ.
TEST_P(IntegralsTwoElectron, FarFieldFollowsTheMultipoleLaws) {
    const Cartesian xa{0.3, -0.1, 0.2};
    const Cartesian u{0.48, -0.6, 0.64};  // unit vector from A to B
    const double R = 40.0, r = R / bohrAngstrom;
    const Cartesian xb{xa[0] + R * u[0], xa[1] + R * u[1], xa[2] + R * u[2]};
    const int A = 6, B = 8;
    const Block X = pairBlock(job, A, B, xa, xb);
    const double DA = job.setup.parameters.DD[A], DB = job.setup.parameters.DD[B], QA = job.setup.parameters.QQ[A];
    const auto near = [](double actual, double expected, const char* what) {
        EXPECT_NEAR(actual, expected, 5e-3 * std::abs(expected) + 1e-9) << what;
    };
    near(X(0, 0, 0, 0), E0 / r, "monopole");
    near(X(0, 0, 0, 0), 14.399 / R, "e^2/R");
    double trace = 0.0;
    for (int a = 0; a < 3; ++a) trace += X(1 + a, 1 + a, 0, 0) / 3.0;
    for (int a = 0; a < 3; ++a) {
        near(X(1 + a, 0, 0, 0), E0 * DA * u[a] / (r * r), "dipole of A");
        near(X(0, 0, 1 + a, 0), -E0 * DB * u[a] / (r * r), "dipole of B");
        near(X(1 + a, 1 + a, 1 + a, 1 + a), E0 / r, "p-p monopole");
        for (int b = 0; b < 3; ++b) {
            const double delta = a == b ? 1.0 : 0.0;
            near(X(1 + a, 1 + b, 0, 0) - delta * trace, E0 * QA * QA * (3 * u[a] * u[b] - delta) / (r * r * r),
                 "quadrupole of A");
            near(X(1 + a, 0, 1 + b, 0), E0 * DA * DB * (delta - 3 * u[a] * u[b]) / (r * r * r), "dipole-dipole");
        }
    }
}

// As R -> 0 between two atoms of one element the model returns the
// one-centre integrals it was fitted to.
TEST_P(IntegralsTwoElectron, CoincidentLimitGivesTheOneCentreIntegrals) {
    for (int z : {6, 7, 8}) {
        const LocalIntegralSet s = localIntegrals(job.setup.parameters, z, z, 1e-7);
        const ParameterSet& p = job.setup.parameters;
        EXPECT_NEAR(s.LI[0], p.GSS[z], 1e-5) << z;
        EXPECT_NEAR(s.LI[5], p.HSP[z], 1e-5) << z;
        // (p_sigma p_pi | p_sigma p_pi): the square quadrupole of the fit.
        EXPECT_NEAR(s.LI[19], 0.5 * (p.GPP[z] - p.GP2[z]), 1e-5) << z;
    }
    EXPECT_NEAR(localIntegrals(job.setup.parameters, 1, 1, 1e-7).LI[0], job.setup.parameters.GSS[1], 1e-5);
}

// The block of an arbitrarily oriented pair is the tensor transform of the
// block along z.
TEST_P(IntegralsTwoElectron, RotatingThePairRotatesTheIntegrals) {
    const double R = 1.4;
    const Block Z = pairBlock(job, 7, 6, {0, 0, 0}, {0, 0, R});
    // Rotation by 0.9 rad about (1, 2, 2)/3 (Rodrigues).
    const Cartesian k{1.0 / 3, 2.0 / 3, 2.0 / 3};
    const double c = std::cos(0.9), s = std::sin(0.9);
    std::array<std::array<double, 3>, 3> Q{};
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) {
            const double cross = (a == b) ? 0.0 : ((b - a + 3) % 3 == 1 ? -k[3 - a - b] : k[3 - a - b]);
            Q[a][b] = c * (a == b) + (1 - c) * k[a] * k[b] + s * cross;
        }
    const Cartesian xb{Q[0][2] * R, Q[1][2] * R, Q[2][2] * R};
    const Block X = pairBlock(job, 7, 6, {0, 0, 0}, xb);
    std::array<std::array<double, 4>, 4> T{};
    T[0][0] = 1.0;
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) T[1 + a][1 + b] = Q[a][b];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j <= i; ++j)
            for (int kk = 0; kk < 4; ++kk)
                for (int l = 0; l <= kk; ++l) {
                    double expected = 0.0;
                    for (int i2 = 0; i2 < 4; ++i2)
                        for (int j2 = 0; j2 < 4; ++j2)
                            for (int k2 = 0; k2 < 4; ++k2)
                                for (int l2 = 0; l2 < 4; ++l2)
                                    expected += T[i][i2] * T[j][j2] * T[kk][k2] * T[l][l2] * Z(i2, j2, k2, l2);
                    EXPECT_NEAR(X(i, j, kk, l), expected, 1e-11) << i << j << kk << l;
                }
    // Along z the local integrals appear unmixed.
    const LocalIntegralSet local = localIntegrals(job.setup.parameters, 7, 6, R);
    EXPECT_NEAR(Z(1, 1, 1, 1), local.LI[18], 1e-12);
    EXPECT_NEAR(Z(1, 1, 2, 2), local.LI[20], 1e-12);
    EXPECT_NEAR(Z(2, 1, 2, 1), local.LI[21], 1e-12);
    EXPECT_NEAR(Z(3, 3, 3, 3), local.LI[15], 1e-12);
}

// (A distributions | B distributions) read the same with the atoms swapped,
// and the core of an atom attracts like its s-s distribution repels.
TEST_P(IntegralsTwoElectron, SwappedPairsTransposeAndCoresActLikeSDistributions) {
    const Cartesian xc{0.1, 0.2, 0.3}, xo{1.0, -0.4, 0.9}, xh{-0.7, 0.6, -0.5};
    PairIntegralTerms co, oc, ch, hc;
    const Block CO = pairBlock(job, 6, 8, xc, xo, &co), OC = pairBlock(job, 8, 6, xo, xc, &oc);
    for (int k = 0; k < 10; ++k)
        for (int l = 0; l < 10; ++l) EXPECT_NEAR(CO.v[k * 10 + l], OC.v[l * 10 + k], 1e-12);
    for (int k = 0; k < 10; ++k) {
        EXPECT_NEAR(co.coreA[k], oc.coreB[k], 1e-12);
        EXPECT_NEAR(co.coreB[k], oc.coreA[k], 1e-12);
    }
    EXPECT_NEAR(co.coreRepulsion, oc.coreRepulsion, 1e-12);

    const Block CH = pairBlock(job, 6, 1, xc, xh, &ch), HC = pairBlock(job, 1, 6, xh, xc, &hc);
    ASSERT_EQ(CH.nB, 1);
    ASSERT_EQ(HC.nA, 1);
    for (int k = 0; k < 10; ++k) {
        EXPECT_NEAR(CH.v[k], HC.v[k], 1e-12);
        EXPECT_NEAR(ch.coreA[k], -job.setup.parameters.coreCharge[1] * CH.v[k], 1e-12);
        EXPECT_NEAR(hc.coreB[k], -job.setup.parameters.coreCharge[1] * HC.v[k], 1e-12);
    }
    EXPECT_NEAR(ch.coreB[0], -job.setup.parameters.coreCharge[6] * CH.v[0], 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Methods, IntegralsTwoElectron, ::testing::Values("MNDO", "AM1", "PM3"));

TEST(IntegralsTwoElectronForms, MindoCoulombIntegralLimits) {
    Job job;
    prepareJob(job, "MINDO", {});
    const ParameterSet& p = job.setup.parameters;
    double store[2] = {};
    std::size_t next = 0;
    // Near coincidence: the one-centre gamma; far: e^2/R.
    pairIntegrals(job.setup, 6, 6, {0, 0, 0}, {0.05, 0, 0}, store, next, 1e10);
    EXPECT_EQ(next, 1u);
    EXPECT_NEAR(store[0], p.mindoGamma[6], 2e-3 * p.mindoGamma[6]);
    // The distance cut-off of polymers (60 A) leaves the MINDO/3 integral at
    // the true separation; only the multipole model is held at the cut-off.
    for (const double cutoff : {1e10, 60.0}) {
        next = 0;
        const PairIntegralTerms far = pairIntegrals(job.setup, 8, 1, {0, 0, 0}, {0, 0, 300.0}, store, next, cutoff);
        EXPECT_NEAR(store[0], 14.399 / 300.0, 1e-6) << cutoff;
        EXPECT_NEAR(far.coreRepulsion, 6 * 14.399 / 300.0, 1e-4 * 6 * 14.399 / 300.0) << cutoff;
    }
    Job mndo;
    prepareJob(mndo, "MNDO", {});
    double mndoStore[10] = {};
    next = 0;
    pairIntegrals(mndo.setup, 8, 1, {0, 0, 0}, {0, 0, 300.0}, mndoStore, next, 60.0);
    EXPECT_NEAR(mndoStore[0], 14.399 / 60.0, 1e-3 * 14.399 / 60.0);
    next = 0;
    const PairIntegralTerms t = pairIntegrals(job.setup, 8, 1, {0, 0, 0}, {0, 0, 300.0}, store, next, 1e10);
    for (int k = 0; k < 10; ++k) {
        const bool diagonal = k == 0 || k == 2 || k == 5 || k == 9;
        EXPECT_DOUBLE_EQ(t.coreA[k], diagonal ? -p.coreCharge[1] * store[0] : 0.0) << k;
    }
    EXPECT_DOUBLE_EQ(t.coreB[0], -p.coreCharge[8] * store[0]);
}

// Atoms almost on top of each other keep their whole pair: a finite block
// in its own place in the store, and integrals and core repulsion that go
// on growing as the atoms close in, below the (ss|ss) limit E0/(rhoA+rhoB)
// of coinciding charge clouds.
TEST(IntegralsTwoElectronForms, CloseAtomsKeepTheirWholeBlockOfTheFullLength) {
    Job job;
    prepareJob(job, "AM1", {});
    const ParameterSet& p = job.setup.parameters;
    const double limit = E0 / (0.5 / p.AM[6] + 0.5 / p.AM[8]);
    double previousSs = 0.0, previousRepulsion = 0.0;
    for (double R : {0.1, 0.045, 0.03, minimumPairSeparationAngstrom}) {
        std::array<double, 101> store;
        store.fill(7.0);
        std::size_t next = 0;
        const PairIntegralTerms t = pairIntegrals(job.setup, 6, 8, {1, 1, 1}, {1, 1, 1 + R}, store.data(), next, 1e10);
        EXPECT_EQ(next, 100u);
        for (int k = 0; k < 100; ++k) EXPECT_TRUE(std::isfinite(store[k])) << R << " " << k;
        EXPECT_EQ(store[100], 7.0);
        EXPECT_GT(store[0], previousSs) << R;
        EXPECT_LT(store[0], limit * (1.0 + 1e-3)) << R;
        EXPECT_GT(t.coreRepulsion, previousRepulsion) << R;
        EXPECT_LT(t.coreA[0], 0.0) << R;
        previousSs = store[0];
        previousRepulsion = t.coreRepulsion;
    }
}

// A polymer atom meets its own images but not itself: the self pair is the
// sum of the two neighbouring images, with half their core repulsion and no
// exchange block.
TEST(IntegralsTwoElectronForms, PolymerSelfPairSumsTheNeighbouringImages) {
    Job job;
    prepareJob(job, "PM3", {});
    const IntegralMethod method{false, true, false};
    const IntegralAtom C = integralAtom(job.setup.parameters, 6);
    const std::array<std::array<double, 3>, 3> T{{{2.5, 0.3, 0.0}, {}, {}}};
    const Cartesian x{0.2, 0.1, -0.4};
    std::array<double, 100> coulomb{}, exchange{};
    PairIntegralTerms terms;
    EXPECT_EQ(periodicPairIntegrals(method, job.setup.parameters, C, C, x, x, T, 1, coulomb, exchange, terms, 60.0), 100);
    std::array<double, 100> plus{}, minus{};
    std::size_t n1 = 0, n2 = 0;
    const PairIntegralTerms tp = pairIntegrals(method, job.setup.parameters, C, C, x, {x[0] + 2.5, x[1] + 0.3, x[2]},
                                               plus.data(), n1, 60.0);
    const PairIntegralTerms tm = pairIntegrals(method, job.setup.parameters, C, C, x, {x[0] - 2.5, x[1] - 0.3, x[2]},
                                               minus.data(), n2, 60.0);
    for (int k = 0; k < 100; ++k) {
        EXPECT_NEAR(coulomb[k], plus[k] + minus[k], 1e-12);
        EXPECT_EQ(exchange[k], 0.0);
    }
    EXPECT_NEAR(terms.coreRepulsion, 0.5 * (tp.coreRepulsion + tm.coreRepulsion), 1e-12);
    EXPECT_NEAR(terms.coreA[0], tp.coreA[0] + tm.coreA[0], 1e-12);

    // A pair of different atoms keeps the nearest image as its exchange block.
    const Cartesian y{x[0] + 2.2, x[1] + 0.2, x[2]};
    periodicPairIntegrals(method, job.setup.parameters, C, C, x, y, T, 1, coulomb, exchange, terms, 60.0);
    std::array<double, 100> nearest{};
    std::size_t n3 = 0;
    pairIntegrals(method, job.setup.parameters, C, C, x, {y[0] - 2.5, y[1] - 0.3, y[2]}, nearest.data(), n3, 60.0);
    for (int k = 0; k < 100; ++k) EXPECT_NEAR(exchange[k], nearest[k], 1e-12);
}

}  // namespace
}  // namespace quorb
