// Whole single-point jobs on the reference decks: the final heat of
// formation of every row agrees with the independent peer program's value.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "common/job.h"
#include "energy/heat_of_formation.h"
#include "support/deck_job.h"
#include "support/reference_data.h"
#include "support/scratch_job.h"

namespace quorb {
namespace {

const std::filesystem::path referenceDir = testing::referenceDirectory();

double finalHeat(const std::string& report) {
    const std::string key = "FINAL HEAT OF FORMATION =";
    const auto at = report.find(key);
    if (at == std::string::npos) return std::nan("");
    return std::stod(report.substr(at + key.size(), 17));
}

// The peer expands every Slater orbital in six Gaussians to form its
// overlaps, as quorb does with "ANALYT"; by default quorb takes the exact
// Slater overlaps.  The two differ most for tight pairs of steep orbitals
// (geminal fluorines, about 0.04 kcal/mol per F-F pair), so the default
// heats meet the peer's within 0.3 kcal/mol and the six-Gaussian ones within
// 0.1; what remains there is the peer's bohr, eV per hartree and kcal per eV.
struct OverlapForm {
    const char* keyword;
    double tolerance;
};

TEST(ReferenceSinglePoints, EveryDeckReproducesThePeerHeat) {
    const auto rows = testing::singlePointRows();
    ASSERT_EQ(rows.size(), 85u);
    for (const OverlapForm form : {OverlapForm{"", 0.3}, OverlapForm{" ANALYT", 0.1}}) {
        int beyondFiveHundredths = 0;
        for (const auto& row : rows) {
            std::string deck = testing::readText(referenceDir / row.deck);
            deck.insert(deck.find('\n'), form.keyword);
            Job job;
            testing::useScratchFiles(job, "." + row.name + "." + row.method);
            const testing::DeckRun run = testing::buildJobCatchingStops(job, deck, testing::JobStage::finished);
            EXPECT_FALSE(run.stopStatus) << row.deck << " stopped: " << run.stopMessage;
            const double heat = finalHeat(run.report);
            ASSERT_FALSE(std::isnan(heat)) << row.deck << " gave no heat of formation";
            EXPECT_NEAR(heat, row.heat, form.tolerance) << row.name << " " << row.method << form.keyword;
            if (std::abs(heat - row.heat) > 0.05) {
                ++beyondFiveHundredths;
                std::cout << "  beyond 0.05:" << form.keyword << " " << row.name << " " << row.method << " quorb "
                          << heat << " peer " << row.heat << " diff " << heat - row.heat << "\n";
            }
            EXPECT_NE(run.report.find(" SCF FIELD WAS ACHIEVED"), std::string::npos) << row.deck;
        }
        std::cout << "  rows beyond 0.05 kcal/mol" << form.keyword << ": " << beyondFiveHundredths << " of "
                  << rows.size() << "\n";
    }
}

// Closed shells go over to pseudo-diagonalisation after their first
// iteration and extrapolate its rotations, instead of waiting for the
// density change to settle and extrapolating densities (or going over after
// the second iteration with the plain extrapolation); the converged heat of
// every reference row is the same in all three.
TEST(ReferenceSinglePoints, TheEarlySwitchToPseudoDiagonalisationKeepsEveryHeat) {
    enum Path { settled, secondIteration, extrapolated };
    for (const auto& row : testing::singlePointRows()) {
        const std::string deck = testing::readText(referenceDir / row.deck);
        double heats[3] = {};
        for (const Path path : {settled, secondIteration, extrapolated}) {
            Job job;
            testing::useScratchFiles(job, "." + row.name + "." + row.method);
            testing::buildJob(job, deck, testing::JobStage::variablesSet);
            if (path != extrapolated) job.setup.scf.extrapolateRotations = false;
            if (path == settled) job.setup.scf.earlyFastMode = false;
            heats[path] = COMPFG(job.setup, job.state, job.io, testing::variableValues(job), true, false);
        }
        EXPECT_NEAR(heats[extrapolated], heats[settled], 1.0e-6) << row.name << " " << row.method;
        EXPECT_NEAR(heats[secondIteration], heats[settled], 1.0e-6) << row.name << " " << row.method;
    }
}

// The optimisations' start geometries are further from any minimum (and
// small molecules have few rotations to extrapolate over, where a poor
// extrapolation throws the orbitals into another well): the extrapolated
// rotations converge there too, without the forced convergers, to the heat
// of the densities' own extrapolation.
TEST(ReferenceSinglePoints, ExtrapolatedRotationsConvergeFromEveryStartGeometry) {
    for (const auto& row : testing::optimisationRows()) {
        const std::string deck = testing::readText(referenceDir / row.deck);
        double heats[2] = {};
        for (const bool extrapolated : {false, true}) {
            Job job;
            testing::useScratchFiles(job, "." + row.name + "." + row.method);
            testing::buildJob(job, deck, testing::JobStage::variablesSet);
            if (!extrapolated) job.setup.scf.extrapolateRotations = job.setup.scf.earlyFastMode = false;
            heats[extrapolated] = COMPFG(job.setup, job.state, job.io, testing::variableValues(job), true, false);
            EXPECT_EQ(testing::reportText(job).find("CONVERGERS ARE NOW FORCED ON"), std::string::npos)
                << row.name << " " << row.method << (extrapolated ? " extrapolated" : "");
        }
        EXPECT_NEAR(heats[true], heats[false], 1.0e-6) << row.name << " " << row.method;
    }
}

}  // namespace
}  // namespace quorb
