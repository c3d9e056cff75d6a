// Localised orbitals of SCF wave functions: they span the occupied space
// (the density is unchanged), the localisation value only grows, and in
// saturated molecules every orbital is a bond or a lone pair.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "common/job.h"
#include "report/localized_orbitals.h"
#include "report/report_fixtures.h"
#include "scf/density_matrix.h"

namespace quorb {
namespace {

std::string deckWithKeywords(const std::string& name, const std::string& keywords) {
    std::string deck = testing::referenceDeck(name);
    deck.replace(0, deck.find('\n'), keywords);
    return deck;
}

// sum over the localised orbitals of occupancy * phi phi^T, as a packed matrix.
PackedMatrix densityOf(const LocalizedOrbitals& local, int n, double occupancy) {
    PackedMatrix P(static_cast<std::size_t>(n));
    for (int k = 0; k < local.orbitalCount; ++k)
        for (int i = 0; i < n; ++i)
            for (int j = 0; j <= i; ++j)
                P(i, j) += occupancy * local.C[static_cast<std::size_t>(k * n + i)] * local.C[static_cast<std::size_t>(k * n + j)];
    return P;
}

// The density of the first `occupied` canonical orbitals, each holding `occupancy`.
PackedMatrix canonicalDensity(const std::vector<double>& C, int n, int occupied, double occupancy) {
    PackedMatrix P(static_cast<std::size_t>(n));
    int last = occupied;
    densityFromOrbitals(C, n, n, 0, last, occupancy, P, false);
    return P;
}

void expectSameMatrix(const PackedMatrix& a, const PackedMatrix& b, double tolerance) {
    ASSERT_EQ(a.values.size(), b.values.size());
    for (std::size_t k = 0; k < a.values.size(); ++k) EXPECT_NEAR(a.values[k], b.values[k], tolerance) << k;
}

void expectNeverDecreasing(const LocalizedOrbitals& local) {
    for (std::size_t s = 1; s < local.valueAfterSweep.size(); ++s)
        EXPECT_GE(local.valueAfterSweep[s], local.valueAfterSweep[s - 1] - 1.0e-12) << "sweep " << s + 1;
    EXPECT_TRUE(std::is_sorted(local.energies.begin(), local.energies.end()));
}

struct SaturatedMolecule {
    std::string deck;
    int bonds, lonePairs;
};

class LocalizedSaturatedMolecule : public ::testing::TestWithParam<SaturatedMolecule> {};

TEST_P(LocalizedSaturatedMolecule, GivesBondsAndLonePairsThatRebuildTheDensity) {
    Job job;
    testing::useScratchFiles(job);
    testing::evaluateDeck(job, deckWithKeywords(GetParam().deck, " 1SCF"));
    const MoleculeBasis& b = job.setup.basis;
    const std::vector<double> canonical = job.state.orbitals.C;
    const LocalizedOrbitals local = localizeOrbitals(b, canonical, b.closedLevels, job.state.orbitals.EIGS);

    // A rotation among the occupied orbitals: the same density as the
    // canonical ones, and the SCF's own to its density criterion.
    const PackedMatrix P = densityOf(local, b.orbitalTotal, 2.0);
    expectSameMatrix(P, canonicalDensity(canonical, b.orbitalTotal, b.closedLevels, 2.0), 1.0e-10);
    expectSameMatrix(P, job.state.density.P, 1.0e-5);
    expectNeverDecreasing(local);
    double canonicalValue = 0.0;
    for (int k = 0; k < b.closedLevels; ++k)
        for (double q : orbitalAtomPopulations(b, canonical, k)) canonicalValue += q * q;
    EXPECT_GT(local.valueAfterSweep.front(), canonicalValue);
    EXPECT_EQ(job.state.orbitals.C, canonical);

    int bonds = 0, lonePairs = 0;
    for (int k = 0; k < local.orbitalCount; ++k) {
        std::vector<double> q = orbitalAtomPopulations(b, local.C, k);
        std::sort(q.begin(), q.end(), std::greater<>());
        ASSERT_GE(q[0] + q[1], 0.9) << "orbital " << k + 1 << " spreads over more than two atoms";
        if (q[0] >= 0.9) ++lonePairs;
        else ++bonds;
    }
    EXPECT_EQ(bonds, GetParam().bonds);
    EXPECT_EQ(lonePairs, GetParam().lonePairs);
}

INSTANTIATE_TEST_SUITE_P(Molecules, LocalizedSaturatedMolecule,
                         ::testing::Values(SaturatedMolecule{"methane.MNDO.dat", 4, 0},
                                           SaturatedMolecule{"ethane.AM1.dat", 7, 0},
                                           SaturatedMolecule{"water.MNDO.dat", 2, 2}),
                         [](const auto& info) { return info.param.deck.substr(0, info.param.deck.find('.')); });

// One orbital has no partner: it stays as it is after one sweep.
TEST(LocalizedOrbitals, SingleOrbitalIsLeftAsItIs) {
    Job job;
    testing::useScratchFiles(job);
    testing::evaluateDeck(job, deckWithKeywords("hydrogen.MNDO.dat", " 1SCF"));
    const MoleculeBasis& b = job.setup.basis;
    const LocalizedOrbitals local = localizeOrbitals(b, job.state.orbitals.C, 1, job.state.orbitals.EIGS);
    EXPECT_EQ(local.sweeps, 1);
    EXPECT_NEAR(local.localisationValue, 0.5, 1.0e-12);  // half of the bond orbital on each atom
    EXPECT_NEAR(local.energies[0], job.state.orbitals.EIGS[0], 1.0e-12);
}

// An open shell: alpha and beta sets each rebuild their own density, and
// the report prints both.
TEST(LocalizedOrbitals, UnrestrictedReportPrintsAlphaAndBetaSets) {
    Job job;
    testing::useScratchFiles(job);
    double heat = 0.0;
    const std::string report = testing::reportOf(job, deckWithKeywords("methyl_radical.MNDO.dat", " 1SCF UHF LOCAL"), heat);
    const MoleculeBasis& b = job.setup.basis;
    const MolecularOrbitals& mo = job.state.orbitals;
    expectSameMatrix(densityOf(localizeOrbitals(b, mo.C, b.alphaElectrons, mo.EIGS), b.orbitalTotal, 1.0),
                     canonicalDensity(mo.C, b.orbitalTotal, b.alphaElectrons, 1.0), 1.0e-10);
    expectSameMatrix(densityOf(localizeOrbitals(b, mo.betaVectors, b.betaElectrons, mo.betaEigenvalues), b.orbitalTotal, 1.0),
                     canonicalDensity(mo.betaVectors, b.orbitalTotal, b.betaElectrons, 1.0), 1.0e-10);
    const std::size_t beta = report.find(" LOCALIZED BETA MOLECULAR ORBITALS");
    ASSERT_NE(beta, std::string::npos);
    EXPECT_NE(report.rfind("LOCALISATION VALUE", beta), std::string::npos);
    EXPECT_NE(report.find("LOCALISATION VALUE", beta), std::string::npos);
    EXPECT_NE(report.find("(COMPOSITION OF ORBITALS)", beta), std::string::npos);
}

}  // namespace
}  // namespace quorb
