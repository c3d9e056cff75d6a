// Open-shell RHF (half-electron) and C.I. heats are not stationary in the
// density of the Cartesian derivatives; with their full-SCF error terms the
// gradient still follows the heat.  With "PRECISE" the error terms are
// central differences, and the gradient agrees with central differences
// of the heat itself to 1e-3 kcal/mol per A or radian.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/job.h"
#include "energy/gradient_molecules.h"
#include "support/deck_job.h"

namespace quorb {
namespace {

struct GradientCase {
    const char* name;
    const char* keywords;
    const char* geometry;
};

// Small molecules a little away from their minima, internal coordinates
// (lengths, angles and dihedrals) flagged for optimisation.
const GradientCase gradientCases[] = {
    {"MethylRadical", "PRECISE",
     " C\n H 1.10 1\n H 1.07 1 118.0 1 0.0 0 1 2\n H 1.09 1 121.0 1 165.0 1 1 2 3\n"},
    {"TripletOxygen", "PRECISE TRIPLET", " O\n O 1.25 1\n"},
    {"AminoRadicalAm1", "AM1 PRECISE", " N\n H 1.05 1\n H 1.02 1 100.0 1 0.0 0 1 2\n"},
    {"FormaldehydeCi", "PRECISE C.I.=3",
     " C\n O 1.24 1\n H 1.12 1 118.0 1 0.0 0 1 2\n H 1.10 1 123.0 1 170.0 1 1 2 3\n"},
};

class OpenShellGradient : public ::testing::TestWithParam<GradientCase> {};

TEST_P(OpenShellGradient, AgreesWithCentralDifferencesOfTheHeat) {
    const GradientCase& c = GetParam();
    Job job;
    testing::buildJob(job, std::string(" ") + c.keywords + "\n gradient\n\n" + c.geometry + "\n",
                      testing::JobStage::variablesSet);
    ASSERT_TRUE(job.setup.gradient.slowSystem);
    const std::vector<double> x = testing::variableValues(job);
    ASSERT_FALSE(x.empty());
    const std::vector<double> g = testing::gradientAt(job, x);
    for (std::size_t i = 0; i < x.size(); ++i) {
        // Richardson's combination of two central differences, good to h**4.
        const double slope = (4.0 * testing::heatSlope(job, x, i, 2.0e-4) - testing::heatSlope(job, x, i, 4.0e-4)) / 3.0;
        EXPECT_NEAR(g[i], slope, 1.0e-3) << c.name << " variable " << i + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(Molecules, OpenShellGradient, ::testing::ValuesIn(gradientCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorb

namespace quorb {
namespace {

// Geometry optimisation of open-shell RHF states ends where the heat is
// stationary: its central differences at the final point are small.
TEST(OpenShellOptimisation, EndsAtAStationaryPoint) {
    const GradientCase cases[] = {
        {"MethylRadical", "PRECISE", " C\n H 1.15 1\n H 1.05 1 115.0 1 0.0 0 1 2\n H 1.10 1 118.0 1 160.0 1 1 2 3\n"},
        {"TripletOxygen", "PRECISE TRIPLET", " O\n O 1.30 1\n"},
    };
    for (const GradientCase& c : cases) {
        Job job;
        const testing::DeckRun run = testing::buildJobCatchingStops(
            job, std::string(" ") + c.keywords + "\n optimisation\n\n" + c.geometry + "\n", testing::JobStage::finished);
        ASSERT_FALSE(run.stopStatus) << c.name << ": " << run.stopMessage;
        const std::vector<double> x = testing::variableValues(job);
        ASSERT_FALSE(x.empty());
        for (std::size_t i = 0; i < x.size(); ++i) {
            const double slope = testing::heatSlope(job, x, i, 1.0e-4);
            EXPECT_LT(std::abs(slope), 0.1) << c.name << " variable " << i + 1;
        }
    }
}

}  // namespace
}  // namespace quorb
