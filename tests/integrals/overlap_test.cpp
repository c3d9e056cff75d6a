// Overlap integrals against closed forms, numerical quadrature of the
// orbitals' definitions, and their symmetries.

#include "integrals/overlap.h"

#include <gtest/gtest.h>

#include <cmath>

#include "common/job.h"
#include "common/job_stop.h"
#include "integrals/gaussian_overlap.h"
#include "integrals_fixture.h"
#include "slater_quadrature.h"

namespace quorb {
namespace {

using namespace integrals_testing;

TEST(IntegralsAuxiliary, MatchTheirDefiningIntegrals) {
    // The reference is B_k(x), the integral of t^k e^(-xt) over t from -1 to 1, which is also the
    // range of the rule. At x = 0 it is 2/(k+1) for even k and zero for odd k.
    const QuadratureRule rule = gaussLegendre(64);
    // Both sides of every switch between series and recurrence, both signs.
    for (double x : {0.0, 1.0e-7, 0.3, 0.9, 2.5, 2.999, 3.001, 7.0, -0.7, -4.0, 12.0}) {
        // Orders 0 to 12 inclusive, hence 13 elements.
        double B[13];
        auxiliaryIntegralsB(x, 12, B);
        for (int k = 0; k <= 12; ++k) {
            double exact = 0.0;
            for (std::size_t i = 0; i < rule.nodes.size(); ++i)
                exact += rule.weights[i] * std::pow(rule.nodes[i], k) * std::exp(-x * rule.nodes[i]);
            // The tolerance is absolute for small values and relative for large ones. B0(12) is
            // about 13600, which allows an error near 1.4e-8.
            EXPECT_NEAR(B[k], exact, 1e-12 * std::max(1.0, std::abs(exact))) << "B" << k << "(" << x << ")";
        }
    }
    // A_k(x) = e^-x sum_j k!/(k-j)! / x^(j+1).
    for (double x : {0.05, 1.0, 5.0, 30.0}) {
        double A[13];
        auxiliaryIntegralsA(x, 12, A);
        for (int k = 0; k <= 12; ++k) {
            // falling holds k!/(k-j)! and is updated after use. For k = 2 it runs 1, 2, 2, giving
            // e^-x (1/x + 2/x^2 + 2/x^3).
            double sum = 0.0, falling = 1.0;
            for (int j = 0; j <= k; ++j) {
                sum += falling / std::pow(x, j + 1);
                falling *= k - j;
            }
            // Purely relative, since all terms are positive and the values become tiny: A0(30) is
            // about 3e-15, which an absolute tolerance would let pass whatever its value.
            EXPECT_NEAR(A[k], std::exp(-x) * sum, 1e-13 * std::exp(-x) * sum) << "A" << k << "(" << x << ")";
        }
    }
}

TEST(IntegralsOverlap, OneSOneSMatchesItsClosedForm) {
    for (double zeta : {0.8, 1.3}) {
        for (double R : {0.2, 1.4, 3.0, 8.0}) {
            // This expression holds only for equal exponents, so the same zeta goes in for both
            // atoms. R is in bohr here, unlike the positions given to the pair routines. The
            // products range from 0.16 to 10.4.
            const double p = zeta * R;
            const double exact = std::exp(-p) * (1.0 + p + p * p / 3.0);
            EXPECT_NEAR(closedFormOverlap(1, 1, 0, 0, 0, zeta, zeta, R), exact, 1e-13);
            EXPECT_NEAR(generalOverlap(1, 1, 0, 0, 0, zeta, zeta, R), exact, 1e-13);
        }
    }
}

// At zero separation two orbitals of the same n and l overlap as
// (2 sqrt(za zb) / (za + zb))^(2n+1), which is 1 for equal exponents.
TEST(IntegralsOverlap, CoincidentCentresGiveTheOneCentreOverlap) {
    struct Case {
        int n, l, m;
        double za, zb;
    };
    const Case cases[] = {{1, 0, 0, 1.2, 1.2}, {2, 0, 0, 1.8, 1.8}, {2, 1, 0, 1.6, 1.6}, {2, 1, 1, 1.6, 1.6},
                          {3, 1, 1, 1.1, 1.1}, {3, 2, 0, 0.9, 0.9}, {4, 2, 2, 1.3, 1.3}, {6, 1, 1, 2.0, 2.0},
                          {2, 0, 0, 1.2, 2.1}, {3, 1, 0, 1.0, 1.7}, {5, 2, 1, 1.1, 1.9}};
    // A small separation in place of zero. Overlaps of equal l differ from their limit only in
    // order R^2, well within 1e-6, but an s-p overlap grows linearly with R, which is why the
    // orthogonality check at the end allows 1e-4.
    const double R = 1.0e-4;
    for (const Case& c : cases) {
        // For 2s orbitals with exponents 1.2 and 2.1 the base is 2 * 1.587 / 3.3 = 0.962, and its
        // fifth power is about 0.824.
        const double expected = std::pow(2.0 * std::sqrt(c.za * c.zb) / (c.za + c.zb), 2 * c.n + 1);
        EXPECT_NEAR(generalOverlap(c.n, c.n, c.l, c.l, c.m, c.za, c.zb, R), expected, 1e-6)
            << c.n << c.l << c.m;
        // The closed forms are compared only for n up to 3 with s and p orbitals; the remaining
        // cases go through the general expansion alone.
        if (c.n <= 3 && c.l <= 1) {
            EXPECT_NEAR(closedFormOverlap(c.n, c.n, c.l, c.l, c.m, c.za, c.zb, R), expected, 1e-6) << c.n << c.l;
        }
    }
    // Different l on the same centre are orthogonal.
    EXPECT_NEAR(generalOverlap(2, 2, 0, 1, 0, 1.5, 1.5, R), 0.0, 1e-4);
}

// The molecular-frame blocks against a numerical integration of the
// orbitals as defined, for an oblique pair axis.
TEST(IntegralsOverlap, MolecularBlocksMatchNumericalQuadrature) {
    struct Case {
        OverlapAtom a, b;
        bool closedForm;
    };
    // Each atom is given as principal quantum number, number of shells and one exponent per shell,
    // with 0 for shells that are absent. The P-S pair and the steep F-F pair appear twice so that
    // both routes meet the same reference.
    const Case cases[] = {
        {{1, 1, {1.2, 0, 0}}, {2, 2, {1.8, 1.6, 0}}, true},          // H-C
        {{2, 2, {1.8, 1.7, 0}}, {3, 2, {2.1, 1.4, 0}}, true},        // C-Cl
        {{3, 2, {1.5, 1.3, 0}}, {3, 2, {1.9, 1.1, 0}}, true},        // P-S
        {{3, 2, {1.5, 1.3, 0}}, {3, 2, {1.9, 1.1, 0}}, false},       // the same, general route
        {{2, 2, {1.8, 1.7, 0}}, {4, 2, {2.6, 2.1, 0}}, false},       // C-Br
        {{5, 2, {2.3, 2.1, 0}}, {1, 1, {1.1, 0, 0}}, false},         // I-H
        {{3, 3, {1.4, 1.2, 0.9}}, {4, 3, {1.6, 1.3, 2.2}}, false},   // d shells
        {{6, 3, {2.2, 1.9, 1.5}}, {2, 2, {1.9, 1.6, 0}}, false},     // n = 6 with d
        {{2, 2, {2.848487, 2.848487, 0}}, {2, 2, {2.848487, 2.848487, 0}}, true},  // F-F, equal exponents
        {{2, 2, {4.708555, 2.491178, 0}}, {2, 2, {4.708555, 2.491178, 0}}, true},  // F-F, steep s
        {{2, 2, {4.708555, 2.491178, 0}}, {2, 2, {4.708555, 2.491178, 0}}, false},
    };
    // The separation (0.8, 0.9, 1.2) A has length 1.7 and no zero component, so a mistake in any
    // axis of the rotation would show up.
    const Cartesian xa{0.2, -0.4, 0.1}, xb{1.0, 0.5, 1.3};  // A
    for (const Case& c : cases) {
        PairOverlapBlock block;
        slaterOverlaps(c.a, c.b, xa, xb, c.closedForm, block);
        // slaterOverlaps was given A, but the quadrature works in bohr, the unit of the inverse
        // exponents.
        const Cartesian A{xa[0] / bohrAngstrom, xa[1] / bohrAngstrom, xa[2] / bohrAngstrom};
        const Cartesian B{xb[0] / bohrAngstrom, xb[1] / bohrAngstrom, xb[2] / bohrAngstrom};
        // Where each shell starts within an atom's nine orbitals: s at 0, p at 1 to 3, d at 4 to
        // 8.
        const int first[3] = {0, 1, 4};
        for (int la = 0; la < c.a.shells; ++la)
            for (int lb = 0; lb < c.b.shells; ++lb) {
                const auto reference = numericalOverlaps({c.a.principal, la, c.a.zeta[la]},
                                                         {c.b.principal, lb, c.b.zeta[lb]}, A, B);
                // A shell has 2l + 1 orbitals. In the reference array the first atom's orbital
                // runs fastest: for a p-d pair, o = 1 and q = 2 is element 1 + 3*2 = 7.
                const int na = 2 * la + 1, nb = 2 * lb + 1;
                for (int q = 0; q < nb; ++q)
                    for (int o = 0; o < na; ++o)
                        EXPECT_NEAR(block(first[la] + o, first[lb] + q), reference[o + na * q], 1e-9)
                            << "n " << c.a.principal << "/" << c.b.principal << " shells " << la << lb << " orbitals "
                            << o << "," << q << (c.closedForm ? " closed form" : " general");
            }
    }
}

class IntegralsPairOverlaps : public ::testing::Test {
protected:
    // "1SCF" names no method, so each test starts with MNDO parameters. The atom list is empty
    // because pairOverlaps takes elements and positions directly.
    void SetUp() override { prepareJob(job, "1SCF", {}); }
    Job job;
};

TEST_F(IntegralsPairOverlaps, CutOffAtTenAngstromAndAtCoincidence) {
    const auto largest = [](const PairOverlapBlock& b) {
        double m = 0.0;
        for (double v : b.values) m = std::max(m, std::abs(v));
        return m;
    };
    // The upper limit is exclusive: exactly 10 A already gives a block of exact zeros, while 9.999
    // A does not. At the other end, 0.0009 A counts as the same centre.
    EXPECT_EQ(largest(pairOverlaps(job.setup, 6, 6, {0, 0, 0}, {10.0, 0, 0})), 0.0);
    EXPECT_GT(largest(pairOverlaps(job.setup, 6, 6, {0, 0, 0}, {9.999, 0, 0})), 0.0);
    EXPECT_EQ(largest(pairOverlaps(job.setup, 6, 6, {0, 0, 0}, {0.0009, 0, 0})), 0.0);
    EXPECT_EQ(largest(pairOverlaps(job.setup, 6, 104, {0, 0, 0}, {1.5, 0, 0})), 0.0);  // no orbitals
}

TEST_F(IntegralsPairOverlaps, SwappingTheAtomsTransposesTheBlock) {
    const Cartesian xc{0.1, 0.2, -0.3}, xcl{1.2, -0.6, 0.9};
    // Exchanging both elements and positions describes the same pair, so only the roles of row and
    // column change. For hydrogen, indices 1 to 3 lie past its single orbital, and the two blocks
    // must agree there too.
    for (auto [ni, nj] : {std::pair{6, 17}, std::pair{35, 6}, std::pair{1, 53}}) {
        const PairOverlapBlock ab = pairOverlaps(job.setup, ni, nj, xc, xcl);
        const PairOverlapBlock ba = pairOverlaps(job.setup, nj, ni, xcl, xc);
        for (int mu = 0; mu < 4; ++mu)
            for (int nu = 0; nu < 4; ++nu) EXPECT_NEAR(ab(mu, nu), ba(nu, mu), 1e-14) << ni << " " << nj;
    }
}

TEST_F(IntegralsPairOverlaps, AlongTheZAxisPiAndSigmaDoNotMix) {
    // With the bond along z, the p orbitals 1 and 2 (x, y) are pi and 3 (z) is sigma. The block
    // elements then equal the bond-frame overlaps directly, with m = 1 for pi and m = 0 for sigma.
    const PairOverlapBlock s = pairOverlaps(job.setup, 6, 8, {0, 0, 0}, {0, 0, 1.2});
    const double rBohr = 1.2 / bohrAngstrom;
    const double pi = closedFormOverlap(2, 2, 1, 1, 1, job.setup.parameters.ZP[6], job.setup.parameters.ZP[8], rBohr);
    const double sigma = closedFormOverlap(2, 2, 1, 1, 0, job.setup.parameters.ZP[6], job.setup.parameters.ZP[8], rBohr);
    EXPECT_NEAR(s(1, 1), pi, 1e-14);
    EXPECT_NEAR(s(2, 2), pi, 1e-14);
    EXPECT_NEAR(s(3, 3), sigma, 1e-14);
    // Zero is required exactly, so the rotation to the molecular frame may not leave rounding
    // residue for an axis along z.
    for (auto [mu, nu] : {std::pair{1, 2}, std::pair{1, 3}, std::pair{2, 3}, std::pair{0, 1}, std::pair{2, 0}})
        EXPECT_EQ(s(mu, nu), 0.0);
    // p_z on the second atom points away from the first: negative s-p sigma overlap.
    EXPECT_LT(s(0, 3), 0.0);
    // p_z on the first atom points towards the second, so the sign is opposite to that of s(0, 3).
    EXPECT_GT(s(3, 0), 0.0);
}

TEST_F(IntegralsPairOverlaps, ClosedFormsAndGeneralExpansionAgreeBelowArgon) {
    const Cartesian xi{0.3, -0.2, 0.5}, xj{-0.8, 0.9, 1.4};
    for (auto [ni, nj] : {std::pair{1, 1}, std::pair{1, 6}, std::pair{7, 8}, std::pair{9, 14}, std::pair{16, 1},
                          std::pair{17, 15}}) {
        PairOverlapBlock closed, general;
        slaterOverlaps(overlapAtom(job.setup.parameters, ni, false), overlapAtom(job.setup.parameters, nj, false), xi, xj, true,
                       closed);
        OverlapAtom a = overlapAtom(job.setup.parameters, ni, true), b = overlapAtom(job.setup.parameters, nj, true);
        // Asking for the general route can add a d shell, for which the closed-form block has no
        // counterpart. Capping at two shells makes the blocks comparable, and min leaves hydrogen
        // with its single s shell.
        a.shells = std::min(a.shells, 2);
        b.shells = std::min(b.shells, 2);
        slaterOverlaps(a, b, xi, xj, false, general);
        // Covers the whole 9 x 9 block, so elements outside the orbitals in use have to match as
        // well.
        for (std::size_t k = 0; k < 81; ++k) EXPECT_NEAR(closed.values[k], general.values[k], 1e-13) << ni << "-" << nj;
    }
}

// STO-6G expansions reproduce the Slater overlaps to a few thousandths.
TEST_F(IntegralsPairOverlaps, GaussianExpansionsApproximateTheSlaterOverlaps) {
    // Prepares the fixture's job again with one atom of each element tested, because
    // setupGaussians works from the elements in the job. The positions in this list do not matter
    // for the overlaps, which use the array below.
    prepareJob(job, "ANALYT", {{6, {0, 0, 0}}, {1, {1.09, 0, 0}}, {8, {0, 1.2, 0}}, {53, {0, 0, 2.1}}});
    setupGaussians(job.setup, job.io.report());
    const Cartesian positions[] = {{0, 0, 0}, {0.6, 0.7, 0.3}, {-0.9, 0.4, 0.6}, {0.5, -1.1, 1.7}};
    const int elements[] = {6, 1, 8, 53};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            // An atom paired with itself has zero separation, where pairOverlaps cuts off.
            if (i == j) continue;
            // Under ANALYT this call uses the Gaussian expansions, while the direct slaterOverlaps
            // call below gives the reference through the general route, with d shells removed.
            const PairOverlapBlock gaussian = pairOverlaps(job.setup, elements[i], elements[j], positions[i], positions[j]);
            PairOverlapBlock slater;
            OverlapAtom a = overlapAtom(job.setup.parameters, elements[i], true), b = overlapAtom(job.setup.parameters, elements[j], true);
            a.shells = std::min(a.shells, 2);
            b.shells = std::min(b.shells, 2);
            slaterOverlaps(a, b, positions[i], positions[j], false, slater);
            for (std::size_t k = 0; k < 81; ++k)
                EXPECT_NEAR(gaussian.values[k], slater.values[k], 4e-3) << elements[i] << "-" << elements[j] << " " << k;
        }
}

// Iodine passes and xenon stops, which places the limit between elements 53 and 54. The hydrogen
// in the second job shows that one unsupported atom is enough. The message is written to the
// report before JobStop is thrown, so it can be read afterwards.
TEST_F(IntegralsPairOverlaps, GaussianSetupStopsForXenon) {
    prepareJob(job, "ANALYT", {{53, {0, 0, 0}}});
    EXPECT_NO_THROW(setupGaussians(job.setup, job.io.report()));
    prepareJob(job, "ANALYT", {{1, {0, 0, 0}}, {54, {0, 0, 3.0}}});
    EXPECT_THROW(setupGaussians(job.setup, job.io.report()), JobStop);
    EXPECT_NE(job.io.capturedReport.str().find("NO GAUSSIANS AVAILABLE"), std::string::npos);
}

}  // namespace
}  // namespace quorb
