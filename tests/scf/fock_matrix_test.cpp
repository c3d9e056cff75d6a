#include "scf/fock_matrix.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "common/job.h"
#include "driver/keyword_catalogue.h"
#include "scf_fixtures.h"

namespace quorb {
namespace {

using testing::AtomSpec;

struct FockCase {
    std::string name;
    std::vector<AtomSpec> atoms;
    bool mindo;
    bool polymer;
};

// Random one-centre parameters for every element in use (d terms included).
void fillOneCentreParameters(Job& job, std::mt19937& rng) {
    std::uniform_real_distribution<double> u(2.0, 15.0);
    for (int z : job.setup.basis.atomElement) {
        ParameterSet& p = job.setup.parameters;
        p.GSS[z] = u(rng), p.GSP[z] = u(rng), p.GPP[z] = u(rng), p.GP2[z] = u(rng), p.HSP[z] = 0.2 * u(rng);
        p.GSD[z] = u(rng), p.GPD[z] = u(rng), p.GDD[z] = u(rng);
    }
}

// A store of the right length in pair order.  Polymer self pairs get a
// Coulomb block symmetric under exchange of the two distributions (the sum
// over the images +T and -T is) and no exchange, as the integrals give them.
void fillStore(Job& job, const FockCase& c, std::mt19937& rng) {
    std::uniform_real_distribution<double> u(0.5, 10.0);
    const std::size_t length = testing::storeLength(c.atoms, c.mindo, c.polymer);
    if (!c.polymer) {
        job.state.twoElectron.values.resize(length);
        for (double& v : job.state.twoElectron.values) v = u(rng);
        return;
    }
    job.state.translations.count = 1;
    job.state.twoElectron.coulombValues.resize(length);
    job.state.twoElectron.exchangeValues.resize(length);
    std::size_t at = 0;
    for (std::size_t i = 0; i < c.atoms.size(); ++i)
        for (std::size_t j = 0; j <= i; ++j) {
            const int di = c.mindo ? 1 : testing::distributions(c.atoms[i].orbitals);
            const int dj = c.mindo ? 1 : testing::distributions(c.atoms[j].orbitals);
            for (int k = 0; k < di; ++k)
                for (int l = 0; l < dj; ++l) {
                    const bool self = i == j;
                    const std::size_t mirror = at + static_cast<std::size_t>(l * dj + k);
                    job.state.twoElectron.coulombValues[at + k * dj + l] =
                        self && l < k ? job.state.twoElectron.coulombValues[mirror] : static_cast<float>(u(rng));
                    job.state.twoElectron.exchangeValues[at + k * dj + l] = self ? 0.0f : static_cast<float>(u(rng));
                }
            at += static_cast<std::size_t>(di * dj);
        }
}

// The two-centre terms with the scheme of the job (method, translations).
void addTwoCentreTerms(const Job& job, PackedMatrix& F, const PackedMatrix& Ptot, const PackedMatrix& Pspin) {
    addTwoCentreFock(fockSchemeFor(job.setup, job.state), job.setup.basis, job.state.twoElectron, F, Ptot, Pspin);
}

struct SpinFock {
    PackedMatrix alpha, beta;
};

SpinFock buildFock(Job& job, const PackedMatrix& H, const PackedMatrix& PA, const PackedMatrix& PB) {
    PackedMatrix P = PA;
    for (std::size_t k = 0; k < P.values.size(); ++k) P.values[k] += PB.values[k];
    SpinFock f{H, H};
    addTwoCentreTerms(job, f.alpha, P, PA);
    addOneCentreFock(job.setup, f.alpha, P, PA, PB);
    addTwoCentreTerms(job, f.beta, P, PB);
    addOneCentreFock(job.setup, f.beta, P, PB, PA);
    return f;
}

double totalEnergy(Job& job, const PackedMatrix& H, const PackedMatrix& PA, const PackedMatrix& PB) {
    const SpinFock f = buildFock(job, H, PA, PB);
    const int n = job.setup.basis.orbitalTotal;
    return electronicEnergy(n, PA, H, f.alpha) + electronicEnergy(n, PB, H, f.beta);
}

class FockIsEnergyGradient : public ::testing::TestWithParam<FockCase> {};

// The Fock matrix of each spin is the derivative of the electronic energy
// with respect to that spin's density: dE/dP(i,i) = F(i,i) and, since a
// packed off-diagonal element stands for two, dE/dP(i,j) = 2F(i,j).  The
// energy is quadratic, so central differences are exact up to rounding.
TEST_P(FockIsEnergyGradient, CentralDifferencesOfTheEnergy) {
    const FockCase& c = GetParam();
    std::mt19937 rng(12345);
    Job job;
    if (c.mindo) job.setup.keywords.text = " MINDO" + std::string(74, ' ');
    job.setup.settings = readJobSettings(job.setup.keywords);
    testing::layOutBasis(job, c.atoms);
    fillOneCentreParameters(job, rng);
    fillStore(job, c, rng);
    const std::size_t n = static_cast<std::size_t>(job.setup.basis.orbitalTotal);
    const PackedMatrix H = testing::randomSymmetric(n, rng, -5.0, 5.0);
    PackedMatrix PA = testing::randomSymmetric(n, rng, 0.0, 0.5);
    PackedMatrix PB = testing::randomSymmetric(n, rng, 0.0, 0.5);

    const SpinFock f = buildFock(job, H, PA, PB);
    const double step = 1.0e-3;
    for (int spin = 0; spin < 2; ++spin) {
        PackedMatrix& P = spin == 0 ? PA : PB;
        const PackedMatrix& F = spin == 0 ? f.alpha : f.beta;
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j <= i; ++j) {
                const double saved = P(i, j);
                P(i, j) = saved + step;
                const double up = totalEnergy(job, H, PA, PB);
                P(i, j) = saved - step;
                const double down = totalEnergy(job, H, PA, PB);
                P(i, j) = saved;
                const double weight = i == j ? 1.0 : 2.0;
                EXPECT_NEAR((up - down) / (2.0 * step), weight * F(i, j), 1.0e-7)
                    << "spin " << spin << " element (" << i << "," << j << ")";
            }
    }
}

INSTANTIATE_TEST_SUITE_P(
    FockMatrix, FockIsEnergyGradient,
    ::testing::Values(FockCase{"HydrogenPair", {{1, 1}, {1, 1}}, false, false},
                      FockCase{"CarbonOxygen", {{6, 4}, {8, 4}}, false, false},
                      FockCase{"HydrogenBetweenHeavyAtoms", {{1, 1}, {6, 4}, {1, 1}, {7, 4}}, false, false},
                      FockCase{"DShellAtom", {{14, 9}, {1, 1}, {8, 4}, {15, 9}}, false, false},
                      FockCase{"Mindo", {{6, 4}, {1, 1}, {7, 4}}, true, false},
                      FockCase{"PolymerWithSelfPairs", {{6, 4}, {1, 1}}, false, true}),
    [](const ::testing::TestParamInfo<FockCase>& info) { return info.param.name; });

// The integrals of a pair block are read in distribution order whichever
// atom comes first: with the whole density in the s orbital of one atom, the
// Coulomb field on the other atom's distributions is that atom's column or
// row of the block.
TEST(FockMatrix, PairBlockIsReadInDistributionOrder) {
    struct Layout {
        std::vector<AtomSpec> atoms;
        int chargedAtom;  // the atom holding the density (its s orbital)
    };
    for (const Layout& layout : {Layout{{{1, 1}, {6, 4}}, 0}, Layout{{{6, 4}, {1, 1}}, 1},
                                 Layout{{{6, 4}, {6, 4}}, 0}, Layout{{{6, 4}, {6, 4}}, 1}}) {
        Job job;
        testing::layOutBasis(job, layout.atoms);
        const std::size_t length = testing::storeLength(layout.atoms, false, false);
        for (std::size_t k = 0; k < length; ++k) job.state.twoElectron.values.push_back(0.1 * (k + 1));
        const std::size_t n = static_cast<std::size_t>(job.setup.basis.orbitalTotal);
        PackedMatrix P(n), F(n);
        const int s = job.setup.basis.firstOrbital[layout.chargedAtom];
        P(s, s) = 1.0;
        const PackedMatrix zero(n);
        addTwoCentreTerms(job, F, P, zero);

        const int other = 1 - layout.chargedAtom;
        const int first = job.setup.basis.firstOrbital[other];
        const int count = testing::distributions(layout.atoms[other].orbitals);
        // Distribution m of the other atom is its m-th (i >= j) orbital pair.
        int m = 0;
        for (int i = 0; i < 4 && m < count; ++i)
            for (int j = 0; j <= i; ++j, ++m) {
                // Atom 1 is the block's first atom: value 10k + l for (k of atom 1 | l of atom 0).
                const int stride = testing::distributions(layout.atoms[0].orbitals);
                const std::size_t at = other == 1 ? static_cast<std::size_t>(m * stride) : static_cast<std::size_t>(m);
                EXPECT_NEAR(F(first + i, first + j), 0.1 * (at + 1), 1e-12) << "distribution " << m;
            }
    }
}

// An atom meeting its own images +T and -T: the Coulomb field of the images
// on distribution (ij) is sum over ordered (k,l) of C(ij,kl) P(k,l), C the
// block summed over both images.  The energy per cell, half the
// interaction of the cell with its images, gives exactly that field; each
// distribution pair counts once, the diagonal (ss|ss) one included.
TEST(FockMatrix, PolymerSelfPairCountsEachDistributionPairOnce) {
    struct Case {
        int distribution;  // 0-based index among the 10 of the carbon atom
        int i, j;          // its orbitals
        double expectedFactor;  // F(i,j) / (C * P(i,j))
    };
    for (const Case& c : {Case{0, 0, 0, 1.0}, Case{1, 1, 0, 2.0}, Case{4, 2, 1, 2.0}, Case{9, 3, 3, 1.0}}) {
        Job job;
        testing::layOutBasis(job, {{6, 4}});
        job.state.translations.count = 1;
        job.state.twoElectron.coulombValues.assign(100, 0.0f);
        job.state.twoElectron.exchangeValues.assign(100, 0.0f);
        job.state.twoElectron.coulombValues[c.distribution * 10 + c.distribution] = 4.0f;
        PackedMatrix P(4), F(4);
        P(c.i, c.j) = 0.3;
        const PackedMatrix zero(4);
        addTwoCentreTerms(job, F, P, zero);
        EXPECT_NEAR(F(c.i, c.j), c.expectedFactor * 4.0 * 0.3, 1e-12) << "distribution " << c.distribution;
    }
}

// Closed forms of the one-centre terms for an isolated atom.
TEST(FockMatrix, OneCentreTermsOfAnIsolatedAtom) {
    Job job;
    testing::layOutBasis(job, {{6, 4}});
    ParameterSet& p = job.setup.parameters;
    p.GSS[6] = 12.0, p.GSP[6] = 11.0, p.GPP[6] = 11.5, p.GP2[6] = 9.8, p.HSP[6] = 2.4;
    PackedMatrix P(4);
    P(0, 0) = 1.2, P(1, 1) = 0.9, P(2, 2) = 0.8, P(3, 3) = 0.7, P(1, 0) = 0.3, P(2, 1) = 0.2;
    PackedMatrix half = P;
    for (double& v : half.values) v *= 0.5;
    PackedMatrix F(4);
    addOneCentreFock(job.setup, F, P, half, half);

    const double PTp = 0.9 + 0.8 + 0.7;
    EXPECT_NEAR(F(0, 0), 0.5 * 1.2 * 12.0 + PTp * 11.0 - 0.5 * PTp * 2.4, 1e-12);
    // p-p' coupling of a restricted density: P(p,q)(3/4 GPP - 5/4 GP2).
    EXPECT_NEAR(F(2, 1), 0.2 * (0.75 * 11.5 - 1.25 * 9.8), 1e-12);
    // s-p coupling: P(s,p)(3/2 HSP - 1/2 GSP).
    EXPECT_NEAR(F(1, 0), 0.3 * (1.5 * 2.4 - 0.5 * 11.0), 1e-12);
    // p diagonal: s-p Coulomb less exchange, own p with the opposite spin,
    // the other p's with GP2 less the same-spin exchange (GPP - GP2)/2.
    const double pxx = 1.2 * 11.0 - 0.6 * 2.4 + 0.45 * 11.5 + (PTp - 0.9) * 9.8 - 0.5 * (0.5 * PTp - 0.45) * (11.5 - 9.8);
    EXPECT_NEAR(F(1, 1), pxx, 1e-12);

    // Below element 3 only the s diagonal takes one-centre terms.
    Job light;
    testing::layOutBasis(light, {{2, 4}});
    light.setup.parameters = job.setup.parameters;
    light.setup.parameters.GSS[2] = 12.0, light.setup.parameters.GSP[2] = 11.0, light.setup.parameters.HSP[2] = 2.4;
    light.setup.parameters.GPP[2] = 11.5, light.setup.parameters.GP2[2] = 9.8;
    PackedMatrix G(4);
    addOneCentreFock(light.setup, G, P, half, half);
    EXPECT_NEAR(G(0, 0), F(0, 0), 1e-12);
    for (std::size_t k = 1; k < G.values.size(); ++k) EXPECT_EQ(G.values[k], 0.0) << k;
}

// Two electrons in one s orbital: E = 2U + (ss|ss); one electron: E = U.
TEST(FockMatrix, ElectronicEnergyOfAnSOrbital) {
    Job job;
    testing::layOutBasis(job, {{2, 1}});
    job.setup.parameters.GSS[2] = 7.0;
    PackedMatrix H(1);
    H(0, 0) = -20.0;
    for (const auto& [alpha, beta, expected] :
         {std::tuple{1.0, 1.0, 2 * -20.0 + 7.0}, std::tuple{1.0, 0.0, -20.0}, std::tuple{0.0, 0.0, 0.0}}) {
        PackedMatrix PA(1), PB(1), P(1);
        PA(0, 0) = alpha, PB(0, 0) = beta, P(0, 0) = alpha + beta;
        PackedMatrix FA = H, FB = H;
        addOneCentreFock(job.setup, FA, P, PA, PB);
        addOneCentreFock(job.setup, FB, P, PB, PA);
        EXPECT_NEAR(electronicEnergy(1, PA, H, FA) + electronicEnergy(1, PB, H, FB), expected, 1e-12);
    }
}

// Capped-bond orbitals give up their resonance energy: every pair (c, m) once.
TEST(FockMatrix, CappedBondCorrection) {
    Job job;
    testing::layOutBasis(job, {{6, 4}, {102, 1}, {1, 1}});
    std::mt19937 rng(7);
    const PackedMatrix P = testing::randomSymmetric(6, rng), H = testing::randomSymmetric(6, rng);
    double expected = 0.0;
    for (int m = 0; m < 6; ++m)
        if (m != 4) expected += P(4, m) * H(4, m);
    EXPECT_NEAR(cappedBondCorrection(job.setup.basis, P, H), -2.0 * expected, 1e-12);

    testing::layOutBasis(job, {{6, 4}, {1, 1}, {1, 1}});
    EXPECT_EQ(cappedBondCorrection(job.setup.basis, P, H), 0.0);
}

}  // namespace
}  // namespace quorb
