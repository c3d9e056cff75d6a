/*
 * Compares the Cartesian derivatives from DCART with central differences of pair energies, for
 * small molecules under several Hamiltonians. Each case turns a deck into a job and runs COMPFG,
 * which has to come before DCART and the differences because both work from the state it leaves.
 * The test then moves one coordinate of one atom at a time and sums that atom's pair energies
 * again with the density unchanged, so only the positions differ between the two sums.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "energy/cartesian_derivatives.h"
#include "gradient_molecules.h"
#include "integrals/core_hamiltonian.h"
#include "scf/scf_driver.h"

namespace quorb {
namespace {

constexpr double kcalPerEvTwice = 46.122;  // D holds -2 x 23.061 dE/dx

struct AnalytCase {
    const char* name;
    std::string deck;
};

// Off-equilibrium geometries, so that every pair term has a slope.
const char* const waterBody = " water\n\n O\n H 0.99 0 0 0 0 0 1 0 0\n H 0.93 0 98.0 0 0 0 1 2 0\n";
// The last hydrogen has a dihedral of 170 degrees against the other one, not 180, so the molecule
// is not planar and the out-of-plane derivatives are tested too.
const char* const formaldehydeBody =
    " formaldehyde\n\n C\n O 1.25 0 0 0 0 0 1 0 0\n H 1.08 0 118.0 0 0 0 1 2 0\n H 1.13 0 125.0 0 170.0 0 1 2 3\n";
const char* const chloromethanolBody =
    " chloromethanol, second row\n\n C\n Cl 1.80 0 0 0 0 0 1 0 0\n O 1.40 0 109.0 0 0 0 1 2 0\n"
    " H 1.10 0 107.0 0 120.0 0 1 2 3\n H 1.08 0 111.0 0 -118.0 0 1 2 3\n H 0.96 0 107.0 0 60.0 0 3 1 2\n";
// The last two hydrogens are bound to atom 2, the phosphorus, and take their angle from atom 1 and
// their dihedral from atom 3.
const char* const silylPhosphineBody =
    " silyl phosphine, second row\n\n Si\n P 2.25 0 0 0 0 0 1 0 0\n H 1.48 0 110.0 0 0 0 1 2 0\n"
    " H 1.50 0 108.0 0 118.0 0 1 2 3\n H 1.47 0 111.0 0 -121.0 0 1 2 3\n"
    " H 1.44 0 96.0 0 100.0 0 2 1 3\n H 1.42 0 94.0 0 -95.0 0 2 1 3\n";
const char* const bromoiodomethaneBody =
    " bromoiodomethane\n\n C\n Br 1.95 0 0 0 0 0 1 0 0\n I 2.18 0 111.0 0 0 0 1 2 0\n"
    " H 1.10 0 107.0 0 120.0 0 1 2 3\n H 1.08 0 108.0 0 -117.0 0 1 2 3\n";

// The body must begin with the title line and the blank line after it, since only the keyword line
// is put in front.
std::string deckOf(const std::string& keywords, const char* body) {
    return " ANALYT 1SCF " + keywords + "\n" + body;
}

// Twice the fixed-density energy (kcal/mol) of the pairs of atom a, as DCART
// adds them, at the positions x.
double pairEnergiesOf(const Job& job, const std::vector<Cartesian>& x, std::size_t a) {
    const PairModel model = pairModel(job.setup, job.state.translations);
    const MoleculeBasis& basis = job.setup.basis;
    const auto atomOf = [&](std::size_t i) {
        return pairAtom(job.setup.parameters, model.method, basis.atomElement[i], basis.orbitalCountOf(static_cast<int>(i)));
    };
    const PairAtom A = atomOf(a);
    double sum = 0.0;
    PairDensity density;
    // Pairs without atom a do not change when a moves and would cancel in the difference, so they
    // are left out.
    for (std::size_t b = 0; b < x.size(); ++b) {
        if (b == a) continue;
        const PairAtom B = atomOf(b);
        takePairDensity(job.state.density, basis.firstOrbital[a], A.orbitals, basis.firstOrbital[b], B.orbitals,
                        density);
        sum += pairEnergy(model, density, A, B, x[a], x[b]);
    }
    // The sum carries no conversion factor; the caller applies kcalPerEvTwice and the sign.
    return sum;
}

// Every analytic Cartesian derivative of DCART against the central
// difference of the "ANALYT" pair energies (the densities of the SCF held
// fixed, as the derivative takes them).  The difference with a step of
// 1e-4 A is good to 1e-7 kcal/mol/A, so what is left is the derivative's own error.
class AnalyticDerivatives : public ::testing::TestWithParam<AnalytCase> {};

TEST_P(AnalyticDerivatives, EqualCentralDifferencesOfTheAnalytPairEnergy) {
    Job job;
    testing::buildJob(job, GetParam().deck, testing::JobStage::moleculeSetUp);
    COMPFG(job.setup, job.state, job.io, testing::variableValues(job), true, false);
    ASSERT_TRUE(job.setup.settings.analyticDerivatives);
    const std::vector<Cartesian> x = job.state.coordinates;
    std::vector<Cartesian> D;
    DCART(job.setup, job.state, job.io.report(), x, D);
    // Fatal, because the loops below index D by the atoms of x.
    ASSERT_EQ(D.size(), x.size());

    const double h = 1.0e-4;
    double largest = 0.0;
    for (std::size_t a = 0; a < x.size(); ++a)
        for (std::size_t c = 0; c < 3; ++c) {
            // A fresh copy puts the previously moved coordinate back, so each difference varies
            // just one.
            std::vector<Cartesian> y = x;
            y[a][c] = x[a][c] + h;
            const double plus = pairEnergiesOf(job, y, a);
            y[a][c] = x[a][c] - h;
            const double minus = pairEnergiesOf(job, y, a);
            // If the energy falls by 0.0001 eV between the two points, this gives -46.122 x
            // -0.0001 / 0.0002 = 23.061, positive where the energy falls along the axis.
            const double difference = -kcalPerEvTwice * (plus - minus) / (2.0 * h);
            EXPECT_NEAR(D[a][c], difference, 1.0e-4) << "atom " << a + 1 << " component " << c;
            largest = std::max(largest, std::abs(D[a][c]));
        }
    // Without this, derivatives and differences that were all zero would pass. As D is doubled, 10
    // means a slope of 5 kcal/mol/A.
    EXPECT_GT(largest, 10.0);  // the geometry is really away from a minimum
}

// The names become test name suffixes, which must be unique and free of characters such as the
// slash in MINDO/3.
INSTANTIATE_TEST_SUITE_P(
    Molecules, AnalyticDerivatives,
    ::testing::Values(AnalytCase{"WaterMndo", deckOf("MNDO", waterBody)},
                      AnalytCase{"FormaldehydeAm1", deckOf("AM1", formaldehydeBody)},
                      AnalytCase{"FormaldehydeMindo3", deckOf("MINDO/3", formaldehydeBody)},
                      AnalytCase{"ChloromethanolMndo", deckOf("MNDO", chloromethanolBody)},
                      AnalytCase{"ChloromethanolAm1", deckOf("AM1", chloromethanolBody)},
                      AnalytCase{"ChloromethanolPm3", deckOf("PM3", chloromethanolBody)},
                      AnalytCase{"ChloromethanolMindo3", deckOf("MINDO/3", chloromethanolBody)},
                      AnalytCase{"SilylPhosphinePm3", deckOf("PM3", silylPhosphineBody)},
                      AnalytCase{"BromoiodomethaneMndo", deckOf("MNDO", bromoiodomethaneBody)},
                      AnalytCase{"BromoiodomethaneAm1", deckOf("AM1", bromoiodomethaneBody)},
                      AnalytCase{"BromoiodomethanePm3", deckOf("PM3", bromoiodomethaneBody)},
                      AnalytCase{"MethylUhfPm3", deckOf("PM3 UHF",
                                                        " methyl\n\n C\n H 1.12 0 0 0 0 0 1 0 0\n"
                                                        " H 1.06 0 117.0 0 0 0 1 2 0\n H 1.09 0 115.0 0 150.0 0 1 2 3\n")}),
    [](const ::testing::TestParamInfo<AnalytCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorb
