/*
 * Checks that runSinglePoint evaluates one geometry without optimising it. The tests build a job
 * up to the variablesSet stage, copy its variables into x and pass x and heat by reference, while
 * the exit reason, gradient and GNORM come back through job.state. Direct COMPFG calls on the same
 * job then serve as the reference for heat and slopes, so results held in job.state are copied
 * before those calls. The restart test chains two jobs through shared files: FLEPO is stopped in
 * the first, and the second picks up the point it left.
 */
#include "optimize/single_point.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/job.h"
#include "common/job_stop.h"
#include "energy/heat_of_formation.h"
#include "optimize/flepo.h"
#include "optimize/optimize_fixtures.h"

namespace quorb {
namespace {

using testing::buildJob;
using testing::JobStage;
using testing::startDeck;
using testing::useScratchFiles;

// One evaluation at the deck geometry, without cycles: the heat is that of
// the point, and with "GRAD" the gradient is that of the heat (central
// differences of the energy) and GNORM its norm.
TEST(SinglePoint, EvaluatesTheDeckGeometryOnceWithItsGradient) {
    for (const char* keywords : {"1SCF", "1SCF GRAD"}) {
        SCOPED_TRACE(keywords);
        const bool withGradient = std::string(keywords).find("GRAD") != std::string::npos;
        Job job;
        useScratchFiles(job);
        buildJob(job, startDeck("start/water.MNDO.dat", keywords), JobStage::variablesSet);
        const std::vector<double> start = testing::variableValues(job);
        // With 1SCF alone the job has no variables, so x is empty and only the heat is checked;
        // GRAD brings the variables back.
        EXPECT_EQ(start.empty(), !withGradient);

        std::vector<double> x = start;
        double heat = 0.0;
        runSinglePoint(job.setup, job.state, job.io, x, heat);
        EXPECT_EQ(job.state.exitReason, 1);
        EXPECT_EQ(x, start);
        EXPECT_EQ(testing::reportText(job).find(" CYCLE:"), std::string::npos);
        // Taken before the COMPFG calls below, which work on the same job.state; just the first
        // x.size() entries belong to variables.
        const std::vector<double> g(job.state.gradientVector.begin(),
                                    job.state.gradientVector.begin() + static_cast<std::ptrdiff_t>(x.size()));
        const double gnorm = job.state.GNORM;
        EXPECT_NEAR(COMPFG(job.setup, job.state, job.io, x, true, false), heat, 1e-8);
        if (!withGradient) {
            EXPECT_EQ(gnorm, 0.0);
            continue;
        }
        double sum = 0.0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            SCOPED_TRACE(i);
            // The quotient divides by 2h = 2e-4, so an error of 1e-6 in a heat shows as 0.005 in
            // the slope, well inside the 0.05 floor of the tolerance.
            const double h = 1.0e-4;
            std::vector<double> plus = x, minus = x;
            plus[i] += h;
            minus[i] -= h;
            const double difference = (COMPFG(job.setup, job.state, job.io, plus, true, false) -
                                       COMPFG(job.setup, job.state, job.io, minus, true, false)) /
                                      (2.0 * h);
            EXPECT_NEAR(g[i], difference, 0.05 + 0.01 * std::abs(difference));
            sum += g[i] * g[i];
        }
        // The sum uses the reported gradient, not the differences, so the tolerance can be tight.
        EXPECT_NEAR(gnorm, std::sqrt(sum), 1e-9);
        EXPECT_GT(gnorm, 1.0);  // the rough start is not a stationary point
    }
}

// "1SCF RESTART" evaluates the point an interrupted optimisation dumped,
// not the deck geometry, and counts the earlier run's CPU time.
TEST(SinglePoint, RestartEvaluatesTheDumpedPoint) {
    const std::string deck = "start/methanol.AM1.dat";
    Job stopped;
    useScratchFiles(stopped);
    buildJob(stopped, startDeck(deck, "T=0"), JobStage::variablesSet);
    std::vector<double> dumped = testing::variableValues(stopped);
    const std::vector<double> deckValues = dumped;
    double stoppedHeat = 0.0;
    EXPECT_THROW(FLEPO(stopped.setup, stopped.state, stopped.io, dumped, stoppedHeat), JobStop);
    // If both points were equal, the checks below could not tell a restart from a plain run.
    ASSERT_NE(dumped, deckValues);

    Job job;
    testing::useFilesOf(job, stopped);
    buildJob(job, startDeck(deck, "1SCF RESTART"), JobStage::variablesSet);
    std::vector<double> x = testing::variableValues(job);
    // Building the job still gives the deck's values; the dumped point replaces them inside
    // runSinglePoint.
    ASSERT_EQ(x, deckValues);
    double heat = 0.0;
    runSinglePoint(job.setup, job.state, job.io, x, heat);
    EXPECT_EQ(x, dumped);
    EXPECT_EQ(job.state.exitReason, 1);
    const std::string text = testing::reportText(job);
    EXPECT_NE(text.find("RESTORING DATA FROM DISK"), std::string::npos);
    EXPECT_NE(text.find("TOTAL TIME USED SO FAR:"), std::string::npos);
    EXPECT_EQ(text.find(" CYCLE:"), std::string::npos);
    EXPECT_NEAR(COMPFG(job.setup, job.state, job.io, x, true, false), heat, 1e-6);
}

}  // namespace
}  // namespace quorb
