// Atoms driven almost on top of each other ("GEO-OK"): the repulsion never
// gives way, the gradient stays the slope of the heat, and below the
// smallest separation the pair formulas take the job stops.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/job_stop.h"
#include "gradient_molecules.h"
#include "integrals/two_electron.h"

namespace quorb {
namespace {

struct ClosePairCase {
    std::string name;
    std::string method;
    std::string element;
    std::vector<double> separations;  // A, decreasing, all inside the repulsive wall
};

std::string diatomicDeck(const ClosePairCase& c, const std::string& keywords, double separation) {
    return " " + c.method + " " + keywords + " GEO-OK\n diatomic\n\n " + c.element + "\n " + c.element + " " +
           std::to_string(separation) + " 1\n";
}

const std::vector<double> fromTheWallDown = {1.0, 0.8, 0.6, 0.4, 0.2, 0.1, 0.06, 0.046, 0.045, 0.044, 0.03, 0.02,
                                             0.012, minimumPairSeparationAngstrom};
const std::vector<double> fromTheHydrogenWallDown = {0.6, 0.4, 0.2, 0.1, 0.06, 0.046, 0.045, 0.044, 0.03, 0.02,
                                                     0.012, minimumPairSeparationAngstrom};

class ClosePair : public ::testing::TestWithParam<ClosePairCase> {};

// The heat and the core-core repulsion grow at every step inwards, through
// the separations where the pair once lost all its two-centre terms.
TEST_P(ClosePair, HeatAndCoreRepulsionGrowAsTheAtomsApproach) {
    Job job;
    testing::buildJob(job, diatomicDeck(GetParam(), "SCFCRT=1.D-9", 1.0), testing::JobStage::moleculeSetUp);
    double previousHeat = 0.0, previousRepulsion = 0.0;
    bool first = true;
    for (double R : GetParam().separations) {
        const double heat = testing::heatAt(job, {R});
        const double repulsion = job.state.core.coreRepulsion;
        ASSERT_TRUE(std::isfinite(heat)) << R;
        if (!first) {
            EXPECT_GT(heat, previousHeat) << R;
            EXPECT_GT(repulsion, previousRepulsion) << R;
        }
        first = false;
        previousHeat = heat;
        previousRepulsion = repulsion;
    }
}

// Closer than the smallest separation the energy function stops (as it
// would in an optimisation) with the two atoms and their separation.
TEST_P(ClosePair, BelowTheSmallestSeparationTheEnergyStops) {
    Job job;
    testing::buildJob(job, diatomicDeck(GetParam(), "", 1.0), testing::JobStage::moleculeSetUp);
    try {
        testing::heatAt(job, {0.9 * minimumPairSeparationAngstrom});
        FAIL() << "no stop";
    } catch (const JobStop& stop) {
        EXPECT_EQ(stop.exitStatus, ExitStatus::jobError);
        EXPECT_NE(stop.message.find("ATOMS   1 AND   2 ARE ONLY  0.00900 ANGSTROMS APART"), std::string::npos)
            << stop.message;
        EXPECT_NE(testing::reportText(job).find(stop.message), std::string::npos);
    }
}

// The gradient of a close pair is the central difference of the heat.
TEST_P(ClosePair, GradientOfACloseAtomPairIsTheSlopeOfTheHeat) {
    Job job;
    testing::buildJob(job, diatomicDeck(GetParam(), "PRECISE SCFCRT=1.D-11", 1.0), testing::JobStage::moleculeSetUp);
    const std::vector<double> x{0.03};
    const double g = testing::gradientAt(job, x)[0];
    const double slope = testing::heatSlope(job, x, 0);
    EXPECT_LT(g, -1.0);  // pushed apart
    EXPECT_NEAR(g, slope, 1.0e-4 * std::abs(slope) + 1.0e-2);
}

INSTANTIATE_TEST_SUITE_P(
    DiatomicsOnTopOfEachOther, ClosePair,
    ::testing::Values(ClosePairCase{"OxygenMndo", "MNDO", "O", fromTheWallDown},
                      ClosePairCase{"OxygenAm1", "AM1", "O", fromTheWallDown},
                      ClosePairCase{"OxygenPm3", "PM3", "O", fromTheWallDown},
                      ClosePairCase{"OxygenMindo3", "MINDO/3", "O", fromTheWallDown},
                      ClosePairCase{"HydrogenMndo", "MNDO", "H", fromTheHydrogenWallDown},
                      ClosePairCase{"HydrogenAm1", "AM1", "H", fromTheHydrogenWallDown},
                      ClosePairCase{"HydrogenPm3", "PM3", "H", fromTheHydrogenWallDown},
                      ClosePairCase{"HydrogenMindo3", "MINDO/3", "H", fromTheHydrogenWallDown}),
    [](const auto& info) { return info.param.name; });

// A whole job with the atoms closer than that ends with exit status 1.
TEST(ClosePairJob, EndsWithTheMessageAndExitStatusOne) {
    Job job;
    const testing::DeckRun run =
        testing::buildJobCatchingStops(job, " AM1 1SCF GEO-OK\n O2\n\n O\n O 0.005\n", testing::JobStage::finished);
    ASSERT_TRUE(run.stopStatus.has_value());
    EXPECT_EQ(*run.stopStatus, ExitStatus::jobError);
    EXPECT_NE(run.report.find("ATOMS   1 AND   2 ARE ONLY  0.00500 ANGSTROMS APART"), std::string::npos);
    EXPECT_EQ(run.report.find("FINAL HEAT OF FORMATION"), std::string::npos);
}

}  // namespace
}  // namespace quorb
