#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "driver/deck_runs.h"
#include "energy/heat_of_formation.h"
#include "paths/path_fixtures.h"
#include "paths/reaction_path.h"

namespace quorb {
namespace {

using testing_paths::deckOf;
using testing_paths::finalHeats;
using testing_paths::runStoppable;
using testing_paths::scratchUnitFiles;

// Ethane with the dihedral of atom 6 (H-C-C-H against atom 3) as the
// reaction coordinate; the other hydrogens of that methyl group follow it.
std::string ethane(double dihedral, int flag) {
    char line[96];
    std::snprintf(line, sizeof line, " H    1.100  1  110.000  1  %7.3f %2d    1  2  3\n", dihedral, flag);
    return std::string(" C    0.000  0    0.000  0    0.000  0    0  0  0\n"
                       " C    1.540  1    0.000  0    0.000  0    1  0  0\n"
                       " H    1.100  1  110.000  1    0.000  0    2  1  0\n"
                       " H    1.100  1  110.000  1  120.000  1    2  1  3\n"
                       " H    1.100  1  110.000  1  240.000  1    2  1  3\n") +
           line +
           " H    1.100  1  110.000  1  120.000  1    1  2  6\n"
           " H    1.100  1  110.000  1  240.000  1    1  2  6\n";
}

const std::string ethanePath = deckOf("MNDO", "Ethane torsion", ethane(0.0, -1) + "\n 60 120 180 240 300 360\n");

double gradientNorm(const JobSetup& setup, const CalculationState& state, JobIo& io) {
    CalculationState point = state;
    std::vector<double> x(point.variables.count);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = point.variables.entries[i].value;
    COMPFG(setup, point, io, x, true, true);
    double sum = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) sum += point.gradientVector[i] * point.gradientVector[i];
    return std::sqrt(sum);
}

TEST(ReactionPath, EthaneTorsionIsPeriodicWithBarriersWhereTheHydrogensEclipse) {
    Job job;
    testing::buildJob(job, ethanePath, testing::JobStage::variablesSet);
    std::vector<double> heats, gradients;
    const PathEnd end = runReactionPath(job.setup, job.state, job.io, [&](double heat, double) {
        heats.push_back(heat);
        gradients.push_back(gradientNorm(job.setup, job.state, job.io));
    });
    EXPECT_EQ(end, PathEnd::listEnded);
    ASSERT_EQ(heats.size(), 7u);
    // Every point is optimised in the other variables (FLEPO's criterion
    // is a gradient norm of 1 kcal/mol per unit).
    for (double g : gradients) EXPECT_LT(g, 1.0);
    EXPECT_NEAR(heats.front(), heats.back(), 0.01);
    // 0, 120, 240, 360 degrees eclipse the hydrogens: maxima; 60, 180, 300 stagger them.
    for (std::size_t k = 1; k + 1 < heats.size(); ++k) {
        if (k % 2 == 1) {
            EXPECT_LT(heats[k], heats[k - 1]) << k;
            EXPECT_LT(heats[k], heats[k + 1]) << k;
        } else {
            EXPECT_GT(heats[k], heats[k - 1]) << k;
            EXPECT_GT(heats[k], heats[k + 1]) << k;
        }
    }
    // The barrier of ethane is a few kcal/mol.
    EXPECT_GT(heats[0] - heats[1], 0.5);
    EXPECT_LT(heats[0] - heats[1], 5.0);

    // Each point is the optimisation with that dihedral held fixed.
    for (const int point : {1, 2}) {
        const std::string fixed = deckOf("MNDO", "Ethane, dihedral fixed", ethane(60.0 * point, 0));
        const testing::DeckRun run = testing_support::runDeck(fixed);
        ASSERT_FALSE(run.stopStatus) << run.stopMessage;
        const std::vector<double> fixedHeats = finalHeats(run.report);
        ASSERT_EQ(fixedHeats.size(), 1u);
        EXPECT_NEAR(heats[static_cast<std::size_t>(point)], fixedHeats[0], 0.01) << 60 * point;
    }
}

TEST(ReactionPath, ExtrapolationIsExactForAParabolaAndLinearWithARepeatedPoint) {
    const auto parabola = [](double x) { return 0.3 - 1.2 * x + 0.7 * x * x; };
    EXPECT_NEAR(extrapolatePathValue({1.0, 1.5, 2.5}, {parabola(1.0), parabola(1.5), parabola(2.5)}, 3.1),
                parabola(3.1), 1.0e-12);
    // The third point of a path holds the first one twice: a straight line.
    EXPECT_NEAR(extrapolatePathValue({1.0, 1.0, 2.0}, {5.0, 5.0, 6.0}, 3.0), 7.0, 1.0e-12);
}

// Water with one O-H length as the reaction coordinate and the angle fixed:
// the single variable converges inside FLEPO's first cycle, before its own
// time check, so a stop is taken between points.
const std::string waterStretch = " O    0.000  0    0.000  0    0.000  0    0  0  0\n"
                                 " H    0.950 -1    0.000  0    0.000  0    1  0  0\n"
                                 " H    0.950  1  105.000  0    0.000  0    1  2  0\n"
                                 "\n 0.97 0.99 1.01 1.03 1.05\n";

TEST(ReactionPath, AStoppedPathResumesWithTheSamePoints) {
    const struct {
        std::string body, marker;
        int count;
        const char* resumedAt;
    } cases[] = {
        // Once the heading of the third point (120 degrees), the fourth
        // mention of the reaction coordinate, is printed: FLEPO dumps that
        // point, already extrapolated, with the path's progress.
        {ethane(0.0, -1) + "\n 60 120 180 240 300 360\n", "REACTION COORDINATE =", 4, "RESTARTING AT POINT  3"},
        // Between points: before the second, and before the fourth.
        {waterStretch, "FINAL HEAT OF FORMATION", 1, "RESTARTING AT POINT  2"},
        {waterStretch, "FINAL HEAT OF FORMATION", 3, "RESTARTING AT POINT  4"},
    };
    for (const auto& c : cases) {
        const std::string fresh = deckOf("MNDO", "Path", c.body);
        const std::string resumed = deckOf("MNDO RESTART", "Path", c.body);
        Job reference;
        const testing_paths::StoppableRun all = runStoppable(reference, fresh, scratchUnitFiles("whole"));
        ASSERT_FALSE(all.stopStatus) << all.stopMessage;

        const UnitFiles files = scratchUnitFiles("parts");
        Job first;
        const testing_paths::StoppableRun part = runStoppable(first, fresh, files, c.marker, c.count);
        ASSERT_TRUE(part.stopStatus) << c.resumedAt;
        EXPECT_EQ(*part.stopStatus, ExitStatus::stoppedEarly);
        EXPECT_NE(part.report.find(" == QUORB STOPPED, RESTART WRITTEN =="), std::string::npos) << c.resumedAt;
        Job second;
        const testing_paths::StoppableRun rest = runStoppable(second, resumed, files);
        ASSERT_FALSE(rest.stopStatus) << rest.stopMessage;
        EXPECT_NE(rest.report.find(c.resumedAt), std::string::npos) << c.resumedAt;

        std::vector<double> joined = finalHeats(part.report);
        for (double h : finalHeats(rest.report)) joined.push_back(h);
        const std::vector<double> expected = finalHeats(all.report);
        ASSERT_EQ(joined.size(), expected.size()) << c.resumedAt;
        for (std::size_t k = 0; k < expected.size(); ++k) EXPECT_EQ(joined[k], expected[k]) << c.resumedAt << k;
    }
}

TEST(ReactionPath, DecksWithoutAUsablePathStopWithTheirMessage) {
    std::string manyPoints = "\n";
    for (int k = 1; k <= 200; ++k) manyPoints += " " + std::to_string(k) + "\n";
    const std::string twoCoordinates = ethane(0.0, -1) + " H    1.100  1  110.000 -1  300.000  0    1  2  6\n";
    const struct {
        std::string keywords, body, message;
    } cases[] = {
        {"MNDO", ethane(0.0, -1) + "\n", "NO POINTS SUPPLIED FOR REACTION PATH"},
        {"MNDO", ethane(0.0, -1) + manyPoints, "ONLY TWO HUNDRED POINTS ALLOWED"},
        {"MNDO", twoCoordinates + "\n 60\n", "ONLY ONE REACTION COORDINATE PERMITTED"},
        // A grid needs two coordinates marked -1.
        {"MNDO STEP1=10 STEP2=10", ethane(0.0, -1) + "\n 60\n", "NEEDS TWO COORDINATES MARKED -1"},
    };
    for (const auto& c : cases) {
        const testing::DeckRun run = testing_support::runDeck(deckOf(c.keywords, "Ethane torsion", c.body));
        ASSERT_TRUE(run.stopStatus) << c.message;
        EXPECT_EQ(*run.stopStatus, ExitStatus::jobError) << c.message;
        EXPECT_NE(run.report.find(c.message), std::string::npos) << c.message;
        EXPECT_EQ(run.report.find("FINAL HEAT OF FORMATION"), std::string::npos) << c.message;
    }
}

}  // namespace
}  // namespace quorb
