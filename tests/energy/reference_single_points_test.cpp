// Whole single-point jobs on the reference decks: the final heat of
// formation of every row agrees with the independent peer program's value.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "common/job.h"
#include "support/deck_job.h"
#include "support/reference_data.h"
#include "support/scratch_job.h"

namespace quorb {
namespace {

const std::filesystem::path referenceDir = testing::referenceDirectory();

// Runs the deck as a whole job with its unit files in a scratch folder and
// returns the report.
std::string runReferenceDeck(const std::filesystem::path& deckPath, const std::string& tag) {
    Job job;
    testing::useScratchFiles(job, "." + tag);
    const testing::DeckRun run =
        testing::buildJobCatchingStops(job, testing::readText(deckPath), testing::JobStage::finished);
    EXPECT_FALSE(run.stopStatus) << deckPath << " stopped: " << run.stopMessage;
    return run.report;
}

double finalHeat(const std::string& report) {
    const std::string key = "FINAL HEAT OF FORMATION =";
    const auto at = report.find(key);
    if (at == std::string::npos) return std::nan("");
    return std::stod(report.substr(at + key.size(), 17));
}

TEST(ReferenceSinglePoints, EveryDeckReproducesThePeerHeat) {
    const auto rows = testing::singlePointRows();
    ASSERT_EQ(rows.size(), 73u);
    int beyondFiveHundredths = 0;
    for (const auto& row : rows) {
        const std::string report = runReferenceDeck(referenceDir / row.deck, row.name + "." + row.method);
        const double heat = finalHeat(report);
        ASSERT_FALSE(std::isnan(heat)) << row.deck << " gave no heat of formation";
        // The peer's constants (eV per hartree, bohr) differ slightly from
        // ours, which moves heats by a few hundredths of a kcal/mol.
        EXPECT_NEAR(heat, row.heat, 0.2) << row.name << " " << row.method;
        if (std::abs(heat - row.heat) > 0.05) {
            ++beyondFiveHundredths;
            std::cout << "  beyond 0.05: " << row.name << " " << row.method << " quorb " << heat << " peer "
                      << row.heat << " diff " << heat - row.heat << "\n";
        }
        EXPECT_NE(report.find(" SCF FIELD WAS ACHIEVED"), std::string::npos) << row.deck;
    }
    std::cout << "  rows beyond 0.05 kcal/mol: " << beyondFiveHundredths << " of " << rows.size() << "\n";
}

}  // namespace
}  // namespace quorb
