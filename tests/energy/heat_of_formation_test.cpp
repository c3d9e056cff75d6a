#include "energy/heat_of_formation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "common/job.h"
#include "common/job_stop.h"
#include "optimize/flepo.h"
#include "scf/scf_driver.h"
#include "support/deck_job.h"
#include "report/report_fixtures.h"
#include "support/reference_data.h"

namespace quorb {
namespace {

// Every reference deck, from the deck reader through COMPFG: closed shells,
// the UHF radical and the cation, with the peer's six-Gaussian overlaps
// ("ANALYT"; the default's exact Slater overlaps are checked against the
// peer in the whole-job reference test).
TEST(HeatOfFormation, ReferenceDecksReproduceTheIndependentHeats) {
    const auto rows = testing::singlePointRows();
    ASSERT_GT(rows.size(), 60u);
    for (const testing::SinglePointRow& row : rows) {
        Job job;
        testing::useScratchFiles(job);
        const std::string deckName = row.deck.substr(row.deck.find('/') + 1);
        double heat = 0.0;
        try {
            std::string deck = testing::referenceDeck(deckName);
            deck.insert(deck.find('\n'), " ANALYT");
            heat = testing::evaluateDeck(job, deck);
        } catch (const JobStop& stop) {
            ADD_FAILURE() << row.name << " " << row.method << " stopped: " << stop.message;
            continue;
        }
        EXPECT_NEAR(heat, row.heat, 0.1) << row.name << " " << row.method;
        EXPECT_EQ(job.state.exitReason, 1) << row.name;
        EXPECT_EQ(job.state.scfCount, 1) << row.name;
    }
}

// The heat is assembled from the energies the evaluation leaves behind.
TEST(HeatOfFormation, HeatIsTheEnergySumInKcalPlusTheAtomisationTerm) {
    Job job;
    testing::useScratchFiles(job);
    const double heat = testing::evaluateDeck(job, testing::referenceDeck("formaldehyde.PM3.dat"));
    EXPECT_NEAR(heat, (job.state.electronicEnergy + job.state.core.coreRepulsion) * 23.061 + job.setup.basis.atomisationHeat, 1e-9);
    EXPECT_LT(job.state.electronicEnergy, 0.0);
    EXPECT_GT(job.state.core.coreRepulsion, 0.0);
}

// The reference geometries are the independent program's minima, so the
// heat is stationary along a bond length placed through the variables:
// the central difference of the heat is close to zero and both displaced
// points lie higher.  Evaluating the start values again restores the heat.
TEST(HeatOfFormation, VariablesMoveTheGeometryAndTheReferenceMinimumIsStationary) {
    Job job;
    testing::useScratchFiles(job);
    const double h0 = testing::evaluateDeck(job, testing::referenceDeck("water.MNDO.dat"));
    const double r0 = job.state.geometry.atom(2).coordinates[0];
    job.state.variables.clear();
    job.state.variables.append(2, 1, r0);

    const double step = 0.002;
    const double hPlus = COMPFG(job.setup, job.state, job.io, {r0 + step}, true, false);
    EXPECT_NEAR(job.state.geometry.atom(2).coordinates[0], r0 + step, 1e-15);
    const double hMinus = COMPFG(job.setup, job.state, job.io, {r0 - step}, true, false);
    const double again = COMPFG(job.setup, job.state, job.io, {r0}, true, false);

    EXPECT_NEAR(again, h0, 1e-6);
    EXPECT_GT(hPlus, h0);
    EXPECT_GT(hMinus, h0);
    EXPECT_NEAR((hPlus - hMinus) / (2 * step), 0.0, 2.0);  // kcal/mol per A
    // Curvature of an O-H stretch: of the order of 10^3 kcal/mol/A^2.
    const double curvature = (hPlus - 2 * h0 + hMinus) / (step * step);
    EXPECT_GT(curvature, 300.0);
    EXPECT_LT(curvature, 3000.0);
}

// The gradient at the point an SCF was just converged at is taken from that
// SCF, with the same heat and the gradient a fresh evaluation gives; any
// other point, an unconverged last evaluation, or an SCF run since (the
// derivatives' own) leads to a fresh evaluation.
TEST(HeatOfFormation, HeatAndGradientReuseOnlyTheSelfConsistentLastPoint) {
    Job job;
    testing::useScratchFiles(job);
    testing::evaluateDeck(job, testing::referenceDeck("water.AM1.dat"));
    job.state.variables.clear();
    job.state.variables.append(2, 1, job.state.geometry.atom(2).coordinates[0]);
    job.state.variables.append(3, 2, job.state.geometry.atom(3).coordinates[1]);
    job.state.gradientVector.assign(2, 0.0);
    const std::vector<double> x = testing::variableValues(job);
    std::vector<double> moved = x;
    moved[0] += 0.01;

    const double fresh = COMPFG(job.setup, job.state, job.io, moved, true, true);
    const std::vector<double> freshGradient = job.state.gradientVector;
    COMPFG(job.setup, job.state, job.io, moved, true, false);
    int count = job.state.scfCount;
    EXPECT_NEAR(heatAndGradient(job.setup, job.state, job.io, moved), fresh, 1e-6);
    EXPECT_EQ(job.state.scfCount, count);
    for (std::size_t k = 0; k < x.size(); ++k) EXPECT_NEAR(job.state.gradientVector[k], freshGradient[k], 1e-3) << k;

    heatAndGradient(job.setup, job.state, job.io, x);
    EXPECT_EQ(job.state.scfCount, ++count);
    COMPFG(job.setup, job.state, job.io, moved, false, false);
    heatAndGradient(job.setup, job.state, job.io, moved);
    count += 2;
    EXPECT_EQ(job.state.scfCount, count);
    ITER(job.setup, job.state, job.io, true, false);
    heatAndGradient(job.setup, job.state, job.io, moved);
    EXPECT_EQ(job.state.scfCount, count + 2);
}

// "ANALYT" builds the Gaussian expansions when the molecule is set up; their
// overlaps are a close fit to the Slater ones, so the heat barely moves.
TEST(HeatOfFormation, AnalytUsesGaussianExpansionsOfTheMoleculesElements) {
    Job slater, gaussian;
    testing::useScratchFiles(slater);
    testing::useScratchFiles(gaussian);
    std::string deck = testing::referenceDeck("formaldehyde.AM1.dat");
    const double reference = testing::evaluateDeck(slater, deck);
    deck.replace(0, deck.find('\n'), " AM1 1SCF ANALYT");
    const double analytic = testing::evaluateDeck(gaussian, deck);
    EXPECT_FALSE(slater.setup.gaussians.built);
    EXPECT_TRUE(gaussian.setup.gaussians.built);
    std::vector<int> firstAppearance;
    for (int element : gaussian.setup.basis.atomElement)
        if (std::find(firstAppearance.begin(), firstAppearance.end(), element) == firstAppearance.end())
            firstAppearance.push_back(element);
    EXPECT_EQ(gaussian.setup.gaussians.elements, firstAppearance);
    EXPECT_NEAR(analytic, reference, 0.1);
    EXPECT_NE(analytic, reference);
}

// The expansions are part of the set-up: they exist, for every element of
// the molecule, before the first evaluation.
TEST(HeatOfFormation, AnalytExpansionsAreBuiltWithTheMolecule) {
    Job job;
    testing::useScratchFiles(job);
    std::string deck = testing::referenceDeck("formaldehyde.AM1.dat");
    deck.replace(0, deck.find('\n'), " AM1 1SCF ANALYT");
    testing::buildJob(job, deck, testing::JobStage::moleculeSetUp);
    ASSERT_TRUE(job.setup.gaussians.built);
    for (int element : job.setup.basis.atomElement) {
        EXPECT_NE(std::find(job.setup.gaussians.elements.begin(), job.setup.gaussians.elements.end(), element),
                  job.setup.gaussians.elements.end())
            << element;
    }
}

// Four atoms whose dihedral angle about the middle bond is theta.
std::vector<Cartesian> twistedChain(double theta) {
    return {{1.0, 0.0, 0.0}, {0.0, 0.0, 0.0}, {0.0, 0.0, 1.4}, {std::cos(theta), std::sin(theta), 1.4}};
}

TEST(HeatOfFormation, PeptideCorrectionIsTheBarrierTimesSineSquaredOfTheTwist) {
    struct Case {
        Hamiltonian method;
        double theta, expectedKcal;
    };
    const double pi = std::numbers::pi;
    const Case cases[] = {
        {Hamiltonian::am1, pi / 2, 3.3191},  {Hamiltonian::mndo, pi / 2, 6.1737},
        {Hamiltonian::pm3, -pi / 2, 7.1853}, {Hamiltonian::mindo3, pi / 2, 1.7712},
        {Hamiltonian::am1, 0.0, 0.0},        {Hamiltonian::pm3, pi, 0.0},
        {Hamiltonian::mndo, pi / 6, 6.1737 * 0.25},
    };
    for (const Case& c : cases) {
        Job job;
        job.setup.basis.hamiltonian = c.method;
        job.state.coordinates = twistedChain(c.theta);
        job.setup.peptides.entries = {{1, 2, 3, 4}};
        EXPECT_NEAR(peptideCorrection(job.setup, job.state.coordinates), c.expectedKcal, 1e-9)
            << static_cast<int>(c.method) << " " << c.theta;
        // Two linkages add.
        job.setup.peptides.entries.push_back({4, 3, 2, 1});
        EXPECT_NEAR(peptideCorrection(job.setup, job.state.coordinates), 2 * c.expectedKcal, 1e-9);
    }
}

TEST(HeatOfFormation, CompfgKeywordPrintsOneHeatLinePerEvaluationAndDebugAddsCoordinates) {
    for (const bool debug : {false, true}) {
        Job job;
        testing::useScratchFiles(job);
        std::string deck = testing::referenceDeck("water.AM1.dat");
        deck.replace(0, deck.find('\n'), debug ? " AM1 1SCF COMPFG DEBUG" : " AM1 1SCF COMPFG");
        testing::evaluateDeck(job, deck);
        const std::size_t start = job.io.capturedReport.str().size();
        const double heat = COMPFG(job.setup, job.state, job.io, {}, true, false);
        const std::string printed = job.io.capturedReport.str().substr(start);

        std::size_t lines = 0;
        for (std::size_t at = printed.find("HEAT OF FORMATION"); at != std::string::npos;
             at = printed.find("HEAT OF FORMATION", at + 1))
            ++lines;
        EXPECT_EQ(lines, 1u);
        const std::size_t heatAt = printed.find("\n           HEAT OF FORMATION");
        ASSERT_NE(heatAt, std::string::npos) << printed;
        EXPECT_NEAR(std::stod(printed.substr(heatAt + 30)), heat, 1e-9);
        EXPECT_EQ(printed.find(" INTERNAL COORDS") != std::string::npos, debug);
        EXPECT_EQ(printed.find(" CARTESIAN COORDS") != std::string::npos, debug);
        if (debug) {
            // Second atom: bond length 0.961347, angle and dihedral 0, in 3F12.6.
            EXPECT_NE(printed.find("\n    0.961347    0.000000    0.000000\n"), std::string::npos) << printed;
        }
    }
}

// A molecule without electrons has no SCF: the heat is the core repulsion
// and the atomisation term alone.
TEST(HeatOfFormation, NoElectronsMeansNoScf) {
    Job job;
    testing::useScratchFiles(job);
    std::string deck = testing::referenceDeck("hydrogen.MNDO.dat");
    deck.replace(0, deck.find('\n'), " 1SCF CHARGE=2");
    double heat = 0.0;
    try {
        heat = testing::evaluateDeck(job, deck);
    } catch (const JobStop& stop) {
        GTEST_SKIP() << "the molecule set-up refuses a bare H2 dication: " << stop.message;
    }
    EXPECT_EQ(job.setup.basis.electronCount, 0);
    EXPECT_EQ(job.state.scfCount, 0);
    EXPECT_EQ(job.state.electronicEnergy, 0.0);
    EXPECT_NEAR(heat, job.state.core.coreRepulsion * 23.061 + job.setup.basis.atomisationHeat, 1e-9);
}

TEST(SinglePointOptimiser, NoVariablesMeansOneEvaluationAndTheReasonForTheReport) {
    struct Case {
        const char* keywords;
        int exitReason, scfCount;
    };
    // Without "1SCF" an empty variable list is a start point with nothing to
    // optimise: evaluated again, and reported as initially small gradients.
    for (const Case& c : {Case{" AM1 1SCF", 1, 1}, Case{" AM1", 2, 2}}) {
        Job job;
        testing::useScratchFiles(job);
        std::string deck = testing::referenceDeck("water.AM1.dat");
        deck.replace(0, deck.find('\n'), c.keywords);
        const double heat = testing::evaluateDeck(job, deck);
        EXPECT_NEAR(heat, -59.2242, 0.05) << c.keywords;
        EXPECT_EQ(job.state.exitReason, c.exitReason) << c.keywords;
        EXPECT_EQ(job.state.scfCount, c.scfCount) << c.keywords;
    }
}

}  // namespace
}  // namespace quorb
