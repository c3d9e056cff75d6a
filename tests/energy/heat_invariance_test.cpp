// The heat of formation depends only on the shape of the molecule: moving,
// rotating or renumbering its atoms leaves it unchanged.  MINDO/3 single
// points run to a full report.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/job.h"
#include "support/deck_job.h"
#include "support/scratch_job.h"
#include "support/xyz_file.h"

namespace quorb {
namespace {

// Each check here builds a deck as text, runs it in a new Job through to the finished stage and
// looks only at the heat and the report. The invariance cases take the heat of the given geometry
// as their baseline, so they show that it stays the same, not that it is correct. The MINDO/3
// cases check only that the run completes.
const std::filesystem::path referenceDir = testing::referenceDirectory();

using testing::movedAndTurned;
using testing::XyzAtom;

std::string cartesianDeck(const std::string& keywords, const std::vector<XyzAtom>& atoms) {
    std::ostringstream deck;
    // The stream default of six significant digits would round the turned coordinates and slightly
    // change the shape, which the tight heat comparison could then pick up.
    deck.precision(12);
    deck << keywords << "\n shape test\n\n";
    for (const auto& atom : atoms) {
        // The 0 after each coordinate leaves it unflagged for optimisation, so the heat belongs to
        // exactly this geometry.
        deck << " " << atom.symbol << " " << atom.position[0] << " 0 " << atom.position[1] << " 0 "
             << atom.position[2] << " 0\n";
    }
    return deck.str();
}

struct JobResult {
    double heat = std::nan("");
    std::string report;
};

JobResult runSinglePoint(const std::string& deckText, const std::string& tag) {
    Job job;
    testing::useScratchFiles(job, "." + tag);
    const testing::DeckRun run = testing::buildJobCatchingStops(job, deckText, testing::JobStage::finished);
    // A gtest ASSERT cannot be used in a function that returns a value, so a stopped job is
    // recorded as a failure and whatever heat the state holds is still returned.
    EXPECT_FALSE(run.stopStatus) << tag << " stopped: " << run.stopMessage;
    return {job.state.heatOfFormation, run.report};
}

class HeatInvariance : public ::testing::TestWithParam<std::string> {};

TEST_P(HeatInvariance, MovingTurningAndRenumberingLeaveTheHeat) {
    const std::string name = GetParam();  // molecule.METHOD
    std::ifstream referenceDeck(referenceDir / "decks" / (name + ".dat"));
    std::string keywords;
    // Only the first line is read; the atoms come from the xyz file instead.
    std::getline(referenceDeck, keywords);  // the reference deck's own keywords
    const auto atoms = testing::readXyzFile(referenceDir / "geom" / (name + ".xyz"));
    ASSERT_GE(atoms.size(), 4u);
    const double tolerance = 1.0e-6;
    const double heat = runSinglePoint(cartesianDeck(keywords, atoms), name + ".as_given").heat;
    // A NaN baseline would fail every comparison below, so the test ends here.
    ASSERT_FALSE(std::isnan(heat));

    const double moved = runSinglePoint(cartesianDeck(keywords, movedAndTurned(atoms)), name + ".moved").heat;
    EXPECT_NEAR(moved, heat, tolerance);

    // Renumbered: reversed order, which keeps the first three atoms off a line
    // for these molecules.
    auto renumbered = atoms;
    std::reverse(renumbered.begin(), renumbered.end());
    const double reordered = runSinglePoint(cartesianDeck(keywords, renumbered), name + ".renumbered").heat;
    EXPECT_NEAR(reordered, heat, tolerance);

    // Shuffled, turned and moved at once (the first three atoms must not lie
    // on a line: the seeds give orders where they do not).
    for (const unsigned seed : {7u, 11u}) {
        auto shuffled = movedAndTurned(atoms);
        // Whole atoms are swapped, so each symbol stays with its position. A new engine for each
        // seed keeps one order independent of the other.
        std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(seed));
        const double mixed = runSinglePoint(cartesianDeck(keywords, shuffled), name + ".shuffled").heat;
        EXPECT_NEAR(mixed, heat, tolerance) << "seed " << seed;
    }
}

INSTANTIATE_TEST_SUITE_P(ReferenceMolecules, HeatInvariance,
                         ::testing::Values("methanol.AM1", "formic_acid.PM3", "chloromethane.MNDO", "benzene.AM1",
                                           "methyl_radical.AM1", "ammonium.PM3", "iodomethane.AM1"),
                         [](const auto& info) {
                             std::string n = info.param;
                             // gtest accepts only letters, digits and underscores in these names,
                             // so methanol.AM1 becomes methanol_AM1.
                             std::replace(n.begin(), n.end(), '.', '_');
                             return n;
                         });

TEST(MindoSinglePoints, MethaneWaterAndBenzeneRunToAFullReport) {
    for (const std::string molecule : {"methane", "water", "benzene"}) {
        std::ifstream in(referenceDir / "decks" / (molecule + ".AM1.dat"));
        std::stringstream text;
        text << in.rdbuf();
        std::string deck = text.str();
        // The 8 is the length of "AM1 1SCF". If a deck lacks that exact text, find returns npos
        // and replace throws std::out_of_range, failing the test.
        deck.replace(deck.find("AM1 1SCF"), 8, "MINDO 1SCF");
        const JobResult result = runSinglePoint(deck, molecule + ".mindo");
        EXPECT_FALSE(std::isnan(result.heat)) << molecule;
        EXPECT_NE(result.report.find("MINDO/3 CALCULATION RESULTS"), std::string::npos) << molecule;
        EXPECT_NE(result.report.find(" SCF FIELD WAS ACHIEVED"), std::string::npos) << molecule;
        EXPECT_NE(result.report.find("FINAL HEAT OF FORMATION ="), std::string::npos) << molecule;
        EXPECT_NE(result.report.find(" == QUORB DONE =="), std::string::npos) << molecule;
    }
}

}  // namespace
}  // namespace quorb
