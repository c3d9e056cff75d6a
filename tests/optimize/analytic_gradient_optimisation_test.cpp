#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/job.h"
#include "energy/heat_of_formation.h"
#include "optimize/flepo.h"
#include "support/deck_job.h"
#include "support/scratch_job.h"

namespace quorb {
namespace {

// An optimisation with the analytic gradients ends at the minimum of the
// "ANALYT" surface, which lies where the default optimisation ends: the
// ANALYT heat at the default optimum is within 0.01 kcal/mol of the ANALYT
// optimum.  (The two surfaces themselves differ by the fit of the Gaussian
// overlaps, up to about 0.015 kcal/mol.)
TEST(AnalyticGradientOptimisation, EndsWhereTheDefaultOptimisationEnds) {
    for (const char* deck : {"start/water.MNDO.dat", "start/methanol.AM1.dat", "start/bromomethane.PM3.dat"}) {
        SCOPED_TRACE(deck);
        Job byDifferences;
        testing::buildJob(byDifferences, testing::readText(testing::referenceDirectory() / deck),
                          testing::JobStage::variablesSet);
        std::vector<double> x = testing::variableValues(byDifferences);
        double heat = 0.0;
        FLEPO(byDifferences.setup, byDifferences.state, byDifferences.io, x, heat);

        const auto analytDeck = [&] {
            std::string text = testing::readText(testing::referenceDirectory() / deck);
            text.insert(text.find('\n'), " ANALYT");
            return text;
        };
        Job analytic;
        testing::buildJob(analytic, analytDeck(), testing::JobStage::variablesSet);
        std::vector<double> y = testing::variableValues(analytic);
        double analyticHeat = 0.0;
        FLEPO(analytic.setup, analytic.state, analytic.io, y, analyticHeat);

        Job atDefaultOptimum;
        testing::buildJob(atDefaultOptimum, analytDeck(), testing::JobStage::variablesSet);
        const double heatThere = COMPFG(atDefaultOptimum.setup, atDefaultOptimum.state, atDefaultOptimum.io, x, true, false);
        EXPECT_NEAR(analyticHeat, heatThere, 0.01);
    }
}

}  // namespace
}  // namespace quorb
