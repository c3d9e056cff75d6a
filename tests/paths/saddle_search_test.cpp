#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "driver/deck_runs.h"
#include "energy/heat_of_formation.h"
#include "paths/hessian.h"
#include "paths/path_fixtures.h"

namespace quorb {
namespace {

using testing_paths::deckOf;
using testing_paths::finalHeats;
using testing_paths::eigenvalues;
using testing_paths::projectedHessian;

double heatOf(const std::string& deckText) {
    const testing::DeckRun run = testing_support::runDeck(deckText);
    EXPECT_FALSE(run.stopStatus) << run.stopMessage;
    const std::vector<double> heats = finalHeats(run.report);
    return heats.empty() ? 0.0 : heats.back();
}

double highestOfPath(const std::string& deckText) {
    const testing::DeckRun run = testing_support::runDeck(deckText);
    EXPECT_FALSE(run.stopStatus) << run.stopMessage;
    const std::vector<double> heats = finalHeats(run.report);
    return heats.empty() ? 0.0 : *std::max_element(heats.begin(), heats.end());
}

struct Reaction {
    const char* name;
    std::string reactant, product;  // atom records
    std::string pathDeck;            // a fine scan over the reaction
    double largestGradient;          // kcal/mol/A at the estimate
};

const std::string hcn = " C    0.000  0    0.000  0    0.000  0    0  0  0\n"
                        " N    1.160  1    0.000  0    0.000  0    1  0  0\n"
                        " H    1.070  1  179.000  1    0.000  0    1  2  0\n";
const std::string hnc = " C    0.000  0    0.000  0    0.000  0    0  0  0\n"
                        " N    1.170  1    0.000  0    0.000  0    1  0  0\n"
                        " H    2.150  1    1.000  1    0.000  0    1  2  0\n";

std::string ammonia(double angle, const char* flag) {
    char text[400];
    std::snprintf(text, sizeof text,
                  " N    0.000  0    0.000  0    0.000  0    0  0  0\n"
                  " XX   1.000  0    0.000  0    0.000  0    1  0  0\n"
                  " H    1.010  1  %7.3f %s    0.000  0    1  2  0\n"
                  " H    1.010  1  %7.3f  1  120.000  1    1  2  3\n"
                  " H    1.010  1  %7.3f  1  240.000  1    1  2  3\n",
                  angle, flag, angle, angle);
    return text;
}

TEST(SaddleSearch, EndsNearTheTopOfTheReactionWithOneNegativeCurvature) {
    // The ammonia scan keeps the three hydrogens alike with symmetry data.
    const Reaction reactions[] = {
        {"HCN to HNC", hcn, hnc,
         deckOf("MNDO", "HCN scan",
                " C    0.000  0    0.000  0    0.000  0    0  0  0\n"
                " N    1.160  1    0.000  0    0.000  0    1  0  0\n"
                " H    1.070  1   80.000 -1    0.000  0    1  2  0\n\n"
                " 78 76 74 72 70 69 68 67 66 65 64 62 60 58\n"),
         6.0},
        {"ammonia inversion", ammonia(112.0, " 1"), ammonia(68.0, " 1"),
         deckOf("MNDO SYMMETRY", "Ammonia scan",
                " N    0.000  0    0.000  0    0.000  0    0  0  0\n"
                " XX   1.000  0    0.000  0    0.000  0    1  0  0\n"
                " H    1.010  1   94.000 -1    0.000  0    1  2  0\n"
                " H    1.010  0   94.000  0  120.000  0    1  2  3\n"
                " H    1.010  0   94.000  0  240.000  0    1  2  3\n\n"
                " 3 1 4 5\n 3 2 4 5\n\n 92 91 90 89 88 86\n"),
         2.0},
    };
    for (const Reaction& r : reactions) {
        Job job;
        const testing::DeckRun run = testing::buildJobCatchingStops(
            job, deckOf("MNDO SADDLE", r.name, r.reactant + "\n" + r.product + "\n"), testing::JobStage::finished);
        ASSERT_FALSE(run.stopStatus) << r.name << run.stopMessage;
        ASSERT_NE(run.report.find("BEST ESTIMATE GEOMETRY OF THE TRANSITION STATE"), std::string::npos);
        const double heat = job.results.heatOfFormation;
        EXPECT_LT(job.results.GNORM, r.largestGradient) << r.name;

        const double top = highestOfPath(r.pathDeck);
        EXPECT_NEAR(heat, top, 0.5) << r.name;
        EXPECT_GT(heat, heatOf(deckOf("MNDO", "reactant", r.reactant)) + 1.0) << r.name;
        EXPECT_GT(heat, heatOf(deckOf("MNDO", "product", r.product)) + 1.0) << r.name;

        const std::vector<int>& elements = job.setup.basis.atomElement;
        const std::vector<double> curvatures = eigenvalues(projectedHessian(elements, job.state.coordinates));
        const long negative = std::count_if(curvatures.begin(), curvatures.end(), [](double c) { return c < -1.0; });
        const long positive = std::count_if(curvatures.begin(), curvatures.end(), [](double c) { return c > 1.0; });
        std::string shown;
        for (double c : curvatures) shown += " " + std::to_string(c);
        EXPECT_EQ(negative, 1) << r.name << shown;
        EXPECT_EQ(static_cast<std::size_t>(positive), curvatures.size() - 6 - 1) << r.name << shown;
    }
}

TEST(SaddleSearch, GeometriesOfDifferentMoleculesStop) {
    const std::string nitrogenFirst = " N    0.000  0    0.000  0    0.000  0    0  0  0\n"
                                      " C    1.170  1    0.000  0    0.000  0    1  0  0\n"
                                      " H    2.150  1    1.000  1    0.000  0    1  2  0\n";
    const std::string otherReference = " C    0.000  0    0.000  0    0.000  0    0  0  0\n"
                                       " N    1.170  1    0.000  0    0.000  0    1  0  0\n"
                                       " H    2.150  1    1.000  1    0.000  0    2  1  0\n";
    const std::string extraAtom = hnc + " H    1.000  1   90.000  1    0.000  0    1  2  0\n";
    const struct {
        std::string second, message;
    } cases[] = {
        {nitrogenFirst, "THE ELEMENTS ARE DIFFERENT"},
        {otherReference, "THE BOND LABELS ARE DIFFERENT"},
        {extraAtom, "NUMBER OF ATOMS IN SECOND SYSTEM IS INCORRECT"},
    };
    for (const auto& c : cases) {
        const testing::DeckRun run = testing_support::runDeck(deckOf("MNDO SADDLE", "HCN", hcn + "\n" + c.second + "\n"));
        ASSERT_TRUE(run.stopStatus) << c.message;
        EXPECT_EQ(*run.stopStatus, ExitStatus::jobError) << c.message;
        EXPECT_NE(run.report.find(c.message), std::string::npos) << c.message;
        EXPECT_EQ(run.report.find("FINAL HEAT OF FORMATION"), std::string::npos) << c.message;
    }
}

}  // namespace
}  // namespace quorb
