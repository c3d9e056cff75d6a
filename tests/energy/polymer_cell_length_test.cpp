// The periodic model sums each pair over the neighbouring cells only and
// takes exchange from the nearest image: with a cell of the allowed length
// the heat per repeat unit is that of the middle of a long chain, and a
// shorter cell stops the job instead of reporting a heat hundreds of
// kcal/mol too low.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/job.h"
#include "integrals/core_hamiltonian.h"
#include "support/deck_job.h"

namespace quorb {
namespace {

// H2 molecules along one line, `spacing` A from centre to centre, `count`
// of them; with `periodic`, they form the cell of a chain.
std::string hydrogenLine(const std::string& keywords, int count, double spacing, bool periodic) {
    char line[96];
    std::string deck = " " + keywords + "\n H2 line\n\n";
    deck += " H     0.00 0    0.0  0    0.0  0    0  0  0\n";
    deck += " H     0.74 0    0.0  0    0.0  0    1  0  0\n";
    deck += " XX    1.00 0   90.0  0    0.0  0    1  2  0\n";
    for (int k = 1; k < count; ++k)
        for (const double z : {k * spacing, k * spacing + 0.74}) {
            std::snprintf(line, sizeof line, " H  %7.3f 0   90.0  0    0.0  0    1  3  2\n", z);
            deck += line;
        }
    if (periodic) {
        std::snprintf(line, sizeof line, " TV %7.3f 0   90.0  0    0.0  0    1  3  2\n", count * spacing);
        deck += line;
    }
    return deck + "\n";
}

double heatOf(const std::string& deck) {
    Job job;
    const testing::DeckRun run = testing::buildJobCatchingStops(job, deck, testing::JobStage::finished);
    EXPECT_FALSE(run.stopStatus) << run.stopMessage;
    const std::string key = "FINAL HEAT OF FORMATION =";
    const auto at = run.report.find(key);
    if (at == std::string::npos) return 0.0;
    return std::stod(run.report.substr(at + key.size(), 17));
}

// Three molecules 3 A apart fill a 9 A cell; a molecule added to the middle
// of a finite line of ten brings the same heat to 0.1 kcal/mol.
TEST(PolymerCellLength, AllowedCellGivesTheHeatPerUnitOfALongChain) {
    for (const char* method : {"MNDO", "PM3"}) {
        const std::string keywords = std::string(method) + " 1SCF";
        const double perCell = heatOf(hydrogenLine(keywords, 3, 3.0, true)) / 3.0;
        const double perAddedMolecule =
            (heatOf(hydrogenLine(keywords, 12, 3.0, false)) - heatOf(hydrogenLine(keywords, 10, 3.0, false))) / 2.0;
        EXPECT_NEAR(perCell, perAddedMolecule, 0.1) << method;
    }
}

// One molecule per 2 or 3 A cell, or two per 6 A cell: the job stops with
// the vector and the length needed, exit status 1, and prints no heat.
TEST(PolymerCellLength, ShorterCellStopsTheJob) {
    struct Case {
        int molecules;
        double spacing;
        const char* printedLength;
    };
    for (const Case c : {Case{1, 2.0, "2.00000"}, Case{1, 3.0, "3.00000"}, Case{2, 3.0, "6.00000"}}) {
        Job job;
        const testing::DeckRun run = testing::buildJobCatchingStops(
            job, hydrogenLine("PM3 1SCF", c.molecules, c.spacing, true), testing::JobStage::finished);
        ASSERT_TRUE(run.stopStatus.has_value()) << c.printedLength;
        EXPECT_EQ(*run.stopStatus, ExitStatus::jobError);
        EXPECT_NE(run.stopMessage.find(std::string("TRANSLATION VECTOR 1 IS ONLY  ") + c.printedLength +
                                       " ANGSTROMS LONG."),
                  std::string::npos)
            << run.stopMessage;
        EXPECT_NE(run.stopMessage.find("AT LEAST  7.0 ANGSTROMS"), std::string::npos);
        EXPECT_EQ(run.report.find("FINAL HEAT OF FORMATION"), std::string::npos);
    }
    // "GEO-OK" runs the short cell as the model stands.
    EXPECT_LT(heatOf(hydrogenLine("PM3 1SCF GEO-OK", 1, 3.0, true)), -10.0);
}

}  // namespace
}  // namespace quorb
