// (ij|kl) over molecular orbitals against the explicit four-index sum
// over a full table of atomic integrals built from their definitions.

#include "driver/keyword_catalogue.h"
#include "scf/mo_two_electron_integral.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "common/job.h"
#include "scf/scf_fixtures.h"

namespace quorb {
namespace {

// Position of the charge distribution (mu nu) of one atom's s, p orbitals
// (local indices, either order) in the order s s, px s, px px, py s, ...
int distribution(int mu, int nu) { return mu >= nu ? mu * (mu + 1) / 2 + nu : nu * (nu + 1) / 2 + mu; }

// One-centre (mu nu | la si) of an sp atom from the five parameters.
double oneCentreIntegral(const ParameterSet& p, int z, int mu, int nu, int la, int si) {
    // Each flag marks a distribution that is purely s s; the tests below run from the most
    // specific to the general, and a combination that none of them matches falls through to zero.
    const bool sOnly1 = mu == 0 && nu == 0, sOnly2 = la == 0 && si == 0;
    if (sOnly1 && sOnly2) return p.GSS[z];
    if (sOnly1 && la == si) return p.GSP[z];  // (ss|pp)
    if (sOnly2 && mu == nu) return p.GSP[z];  // (pp|ss)
    // Both distributions are squares of p orbitals here: the same p gives GPP and two different
    // ones give GP2.
    if (mu == nu && la == si && mu > 0 && la > 0) return mu == la ? p.GPP[z] : p.GP2[z];
    // (sp|sp) for the same p in both distributions.
    const bool sp1 = (mu == 0) != (nu == 0), sp2 = (la == 0) != (si == 0);
    // One index in each sp distribution is 0, so the sum of the pair is the p index itself. For (s
    // py|py s) it is 0 + 2 == 2 + 0, which gives HSP; (s px|s py) compares 1 with 2 and vanishes.
    if (sp1 && sp2 && mu + nu == la + si) return p.HSP[z];
    // (pp'|pp') for the same pair of different p orbitals.
    if (mu > 0 && nu > 0 && la > 0 && si > 0 && mu != nu && distribution(mu, nu) == distribution(la, si))
        return 0.5 * (p.GPP[z] - p.GP2[z]);
    return 0.0;
}

// The mindo flag must agree with the keywords of the job, because it decides the layout of the
// two-centre store as well as the way bruteForce reads it.
struct Model {
    std::vector<testing::AtomSpec> atoms;
    bool mindo;
};

// Computes the sum over mu, nu, la, si of c0 c1 c2 c3 (mu nu|la si) with no use of symmetry. The
// cost grows as the fourth power of the basis size, which is affordable for these few atoms.
double bruteForce(const Job& job, const std::vector<std::vector<double>>& c, bool mindo) {
    const MoleculeBasis& b = job.setup.basis;
    const int n = b.orbitalTotal;
    std::vector<int> atomOf(static_cast<std::size_t>(n)), local(static_cast<std::size_t>(n));
    for (int a = 0; a < b.realAtomCount; ++a)
        for (int mu = b.firstOrbital[a]; mu <= b.lastOrbital[a]; ++mu) {
            atomOf[mu] = a;
            local[mu] = mu - b.firstOrbital[a];
        }
    // Start of each pair's block in the store, pairs (A, B) with B < A.
    std::vector<std::vector<std::size_t>> blockStart(static_cast<std::size_t>(b.realAtomCount));
    // For the atoms O, H, C, H the pair blocks hold 10, 100, 10, 10, 1 and 10 values, so they
    // start at 0, 10, 110, 120, 130 and 131.
    std::size_t next = 0;
    for (int A = 0; A < b.realAtomCount; ++A)
        for (int B = 0; B < A; ++B) {
            blockStart[A].push_back(next);
            const int dA = b.orbitalCountOf(A) >= 4 ? 10 : 1, dB = b.orbitalCountOf(B) >= 4 ? 10 : 1;
            // MINDO/3 keeps one value per atom pair, whatever orbitals the atoms carry; otherwise
            // the block is the full product of the distributions of both atoms.
            next += mindo ? 1 : static_cast<std::size_t>(dA * dB);
        }
    const auto twoCentre = [&](int A, int kA, int B, int kB) {
        // The store has blocks for B < A alone, so a reversed pair is exchanged together with its
        // distribution indices. Exchanging the atoms without the indices would read another
        // integral.
        if (A < B) {
            std::swap(A, B);
            std::swap(kA, kB);
        }
        const int dB = b.orbitalCountOf(B) >= 4 ? 10 : 1;
        // The distribution of the lower-numbered atom runs fastest. With ten distributions on B,
        // kA = 1 (px s) and kB = 2 (px px) lie 12 places into the block.
        return job.state.twoElectron.values[blockStart[A][B] + static_cast<std::size_t>(kA * dB + kB)];
    };
    double sum = 0.0;
    for (int mu = 0; mu < n; ++mu)
        for (int nu = 0; nu < n; ++nu) {
            // A product of orbitals on two different atoms is neglected in these methods, so such
            // terms contribute nothing.
            if (atomOf[mu] != atomOf[nu]) continue;
            for (int la = 0; la < n; ++la)
                for (int si = 0; si < n; ++si) {
                    if (atomOf[la] != atomOf[si]) continue;
                    const int A = atomOf[mu], B = atomOf[la];
                    double integral = 0.0;
                    if (A == B) {
                        integral = oneCentreIntegral(job.setup.parameters, b.atomElement[A], local[mu], local[nu], local[la],
                                                     local[si]);
                    } else if (mindo) {
                        // The pair value applies to any two squared orbitals, and a product of two
                        // different orbitals on one atom gives zero in the two-centre case.
                        integral = mu == nu && la == si ? job.state.twoElectron.values[blockStart[std::max(A, B)][std::min(A, B)]]
                                                        : 0.0;
                    } else {
                        integral = twoCentre(A, distribution(local[mu], local[nu]), B, distribution(local[la], local[si]));
                    }
                    sum += c[0][mu] * c[1][nu] * c[2][la] * c[3][si] * integral;
                }
        }
    return sum;
}

TEST(MoTwoElectronIntegral, EqualsTheFourIndexSumOverTheAtomicIntegrals) {
    const Model models[] = {
        {{{8, 4}, {1, 1}, {6, 4}, {1, 1}}, false},
        {{{1, 1}, {7, 4}}, false},
        {{{8, 4}, {1, 1}, {6, 4}}, true},
    };
    std::mt19937 rng(61);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (const Model& model : models) {
        Job job;
        // The keyword text has to be in place before readJobSettings turns it into settings; it is
        // padded with blanks and cut to 80 characters.
        if (model.mindo) job.setup.keywords.text = (" MINDO/3" + std::string(80, ' ')).substr(0, 80);
        job.setup.settings = readJobSettings(job.setup.keywords);
        testing::layOutBasis(job, model.atoms);
        ParameterSet& p = job.setup.parameters;
        for (int z : {1, 6, 7, 8}) {
            // The parameters need not be physical: both sides of the comparison use the same
            // numbers, and random ones keep a mix-up of two parameters from cancelling.
            p.GSS[z] = 10 + 5 * u(rng), p.GSP[z] = 10 + 5 * u(rng), p.GPP[z] = 10 + 5 * u(rng);
            p.GP2[z] = 9 + 4 * u(rng), p.HSP[z] = 2 + u(rng);
        }
        job.state.twoElectron.values.resize(testing::storeLength(model.atoms, model.mindo, false));
        for (double& w : job.state.twoElectron.values) w = 5.0 * u(rng);
        const int n = job.setup.basis.orbitalTotal;
        // Four independent vectors that are neither normalised nor orthogonal suffice, since the
        // integral is linear in each of them.
        std::vector<std::vector<double>> c(4, std::vector<double>(static_cast<std::size_t>(n)));
        for (auto& v : c)
            for (double& x : v) x = u(rng);
        const double expected = bruteForce(job, c, model.mindo);
        EXPECT_NEAR(moTwoElectronIntegral(job.setup, job.state, c[0].data(), c[1].data(), c[2].data(), c[3].data()), expected,
                    1e-10 * (1 + std::abs(expected)));
        // The permutation symmetry (ij|kl) = (kl|ij) = (ji|lk).
        EXPECT_NEAR(moTwoElectronIntegral(job.setup, job.state, c[2].data(), c[3].data(), c[0].data(), c[1].data()), expected, 1e-9);
        EXPECT_NEAR(moTwoElectronIntegral(job.setup, job.state, c[1].data(), c[0].data(), c[3].data(), c[2].data()), expected, 1e-9);
    }
}

}  // namespace
}  // namespace quorb
