#include "optimize/line_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/job.h"
#include "energy/heat_of_formation.h"
#include "optimize/optimize_fixtures.h"

namespace quorb {
namespace {

using testing::buildJob;
using testing::JobStage;
using testing::startDeck;
using testing::useScratchFiles;

// Water from its rough start: bonds 0.969 A, angle 104 degrees; the MNDO
// minimum has shorter bonds and a wider angle.
struct WaterLine {
    Job job;
    std::vector<double> start;
    double startEnergy = 0.0;

    explicit WaterLine(const std::string& keywords = "") {
        useScratchFiles(job);
        buildJob(job, startDeck("start/water.MNDO.dat", keywords), JobStage::variablesSet);
        start = testing::variableValues(job);
        startEnergy = COMPFG(job.setup, job.state, job.io, start, true, false);
    }
    double energyAt(const std::vector<double>& p, double alpha) {
        std::vector<double> x = start;
        for (std::size_t i = 0; i < x.size(); ++i) x[i] += alpha * p[i];
        return COMPFG(job.setup, job.state, job.io, x, true, false);
    }
};

// Downhill and uphill directions: the search returns a lower point, its
// true energy, a positive step along the (possibly reversed) direction,
// and a step close to the minimum of the heat along the line.
TEST(LineSearch, ReturnsTheLowestPointAlongTheLineWithAPositiveStep) {
    struct Case {
        const char* name;
        std::vector<double> direction;
        bool reversed;
    };
    const std::vector<Case> cases = {
        {"bonds shortened", {-0.1, -0.1, 0.0}, false},
        {"bonds lengthened", {0.1, 0.1, 0.0}, true},
        {"bonds and angle", {-0.05, -0.05, 0.1}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WaterLine w;
        std::vector<double> x = w.start, p = c.direction;
        double alpha = 1.0, energy = w.startEnergy;
        bool lowerFound = false, converged = false;
        LINMIN(w.job.setup, w.job.state, w.job.io, x, alpha, p, energy, lowerFound, converged);

        ASSERT_TRUE(lowerFound);
        EXPECT_TRUE(converged);
        EXPECT_LT(energy, w.startEnergy - 0.01);
        EXPECT_GT(alpha, 0.0);
        for (std::size_t i = 0; i < p.size(); ++i) {
            EXPECT_DOUBLE_EQ(p[i], c.reversed ? -c.direction[i] : c.direction[i]);
            EXPECT_NEAR(x[i], w.start[i] + alpha * p[i], 1e-12);
        }
        EXPECT_NEAR(COMPFG(w.job.setup, w.job.state, w.job.io, x, true, false), energy, 1e-6);

        // Against a fine scan of the line: no scanned point is noticeably lower.
        double lowestScanned = w.startEnergy;
        for (int k = 1; k <= 80; ++k) lowestScanned = std::min(lowestScanned, w.energyAt(p, 0.025 * k));
        EXPECT_LT(energy, lowestScanned + 0.02);
    }
}

// The first call of a calculation starts from alpha = 1 whatever the
// caller passes (second point at 0.25 along p); later calls scale the
// second point with the caller's alpha, until the set-up of the next
// calculation starts the searches afresh.
TEST(LineSearch, FirstCallOfACalculationResetsTheStepLength) {
    WaterLine w("LINMIN");
    std::vector<double> x = w.start, p = {-0.1, -0.1, 0.0};
    double alpha = 100.0, energy = w.startEnergy;
    bool lowerFound = false, converged = false;
    LINMIN(w.job.setup, w.job.state, w.job.io, x, alpha, p, energy, lowerFound, converged);
    EXPECT_DOUBLE_EQ(w.job.state.searchCosine, 99.99);
    std::string text = testing::reportText(w.job);
    EXPECT_NE(text.find("CENTER ...       0.25000000"), std::string::npos) << text;

    const std::size_t before = text.size();
    x = w.start;
    p = {-0.1, -0.1, 0.0};
    alpha = 0.4;
    energy = w.startEnergy;
    LINMIN(w.job.setup, w.job.state, w.job.io, x, alpha, p, energy, lowerFound, converged);
    text = testing::reportText(w.job).substr(before);
    EXPECT_NE(text.find("CENTER ...       0.10000000"), std::string::npos) << text;

    setUpLineSearch(w.job.setup, w.job.state.optimizer);
    const std::size_t afterSecond = testing::reportText(w.job).size();
    x = w.start;
    p = {-0.1, -0.1, 0.0};
    alpha = 0.4;
    energy = w.startEnergy;
    w.job.state.searchCosine = 0.5;
    LINMIN(w.job.setup, w.job.state, w.job.io, x, alpha, p, energy, lowerFound, converged);
    EXPECT_DOUBLE_EQ(w.job.state.searchCosine, 99.99);
    text = testing::reportText(w.job).substr(afterSecond);
    EXPECT_NE(text.find("CENTER ...       0.25000000"), std::string::npos) << text;
}

// The step is bounded so that no variable moves by more than 0.4 per
// trial: a long direction gets its second point at 0.4 / max|p|.
TEST(LineSearch, SecondPointIsBoundedByTheLargestComponent) {
    WaterLine w("LINMIN");
    std::vector<double> x = w.start, p = {-4.0, -4.0, 0.0};
    double alpha = 1.0, energy = w.startEnergy;
    bool lowerFound = false, converged = false;
    LINMIN(w.job.setup, w.job.state, w.job.io, x, alpha, p, energy, lowerFound, converged);
    EXPECT_NE(testing::reportText(w.job).find("CENTER ...       0.10000000"), std::string::npos);
    EXPECT_TRUE(lowerFound);
}

}  // namespace
}  // namespace quorb
