// Small and linear molecules written as Cartesian records, the way molecule
// editors write them (every value flagged 1, no reference-atom columns, with
// or without XYZ): the heat is that of the internal-coordinate deck of the
// same geometry, whatever the orientation of the molecule and the order of
// its atoms.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/job.h"
#include "support/deck_job.h"
#include "support/reference_data.h"
#include "support/scratch_job.h"
#include "support/xyz_file.h"

namespace quorb {
namespace {

using testing::movedAndTurned;
using testing::XyzAtom;

const std::filesystem::path referenceDir = testing::referenceDirectory();

double runSinglePoint(const std::string& deckText, const std::string& tag) {
    Job job;
    testing::useScratchFiles(job, "." + tag);
    const testing::DeckRun run = testing::buildJobCatchingStops(job, deckText, testing::JobStage::finished);
    EXPECT_FALSE(run.stopStatus) << tag << " stopped: " << run.stopMessage;
    EXPECT_NE(run.report.find(" SCF FIELD WAS ACHIEVED"), std::string::npos) << tag;
    return job.state.heatOfFormation;
}

// Atom records "symbol x 1 y 1 z 1", nothing after them.
std::string cartesianDeck(const std::string& keywords, const std::vector<XyzAtom>& atoms) {
    std::string deck = " " + keywords + "\n Cartesian records\n\n";
    for (const XyzAtom& atom : atoms) {
        char line[160];
        std::snprintf(line, sizeof line, "%-2s %16.10f 1 %16.10f 1 %16.10f 1\n", atom.symbol.c_str(), atom.position[0],
                      atom.position[1], atom.position[2]);
        deck += line;
    }
    return deck;
}

double distance(const Cartesian& p, const Cartesian& q) {
    return std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) + (p[2] - q[2]) * (p[2] - q[2]));
}

double angleDegrees(const Cartesian& i, const Cartesian& j, const Cartesian& k) {
    double dot = 0.0;
    for (std::size_t s = 0; s < 3; ++s) dot += (i[s] - j[s]) * (k[s] - j[s]);
    return std::acos(std::clamp(dot / (distance(i, j) * distance(k, j)), -1.0, 1.0)) * 180.0 / std::acos(-1.0);
}

// Internal coordinates of two or three atoms with every value flagged 1 and
// the reference atoms written out: atom 3 is bound to the nearer of atoms 1
// and 2.
std::string internalDeck(const std::string& keywords, const std::vector<XyzAtom>& atoms) {
    std::string deck = " " + keywords + "\n internal coordinates, every value flagged\n\n";
    char line[160];
    std::snprintf(line, sizeof line, "%-2s 0.0 1 0.0 1 0.0 1 0 0 0\n", atoms[0].symbol.c_str());
    deck += line;
    std::snprintf(line, sizeof line, "%-2s %.10f 1 0.0 1 0.0 1 1 0 0\n", atoms[1].symbol.c_str(),
                  distance(atoms[1].position, atoms[0].position));
    deck += line;
    if (atoms.size() == 3) {
        const Cartesian& p = atoms[2].position;
        const bool onFirst = distance(p, atoms[0].position) <= distance(p, atoms[1].position);
        const Cartesian& bound = atoms[onFirst ? 0 : 1].position;
        const Cartesian& other = atoms[onFirst ? 1 : 0].position;
        std::snprintf(line, sizeof line, "%-2s %.10f 1 %.10f 1 0.0 1 %d %d 0\n", atoms[2].symbol.c_str(),
                      distance(p, bound), angleDegrees(p, bound, other), onFirst ? 1 : 2, onFirst ? 2 : 1);
        deck += line;
    }
    return deck;
}

// A molecule along one axis: the symbols and their positions on it (A).
std::vector<XyzAtom> alongAxis(const std::vector<std::pair<std::string, double>>& atoms, std::size_t axis) {
    std::vector<XyzAtom> placed;
    for (const auto& [symbol, at] : atoms) {
        XyzAtom atom{symbol, {0.0, 0.0, 0.0}};
        atom.position[axis] = at;
        placed.push_back(atom);
    }
    return placed;
}

std::vector<XyzAtom> inOrder(const std::vector<XyzAtom>& atoms, const std::vector<std::size_t>& order) {
    std::vector<XyzAtom> reordered;
    for (const std::size_t k : order) reordered.push_back(atoms[k]);
    return reordered;
}

// The heat of the reference deck is the one to match: the Cartesian decks
// hold the same geometry, so agreement is limited only by the six decimals
// of both files.
TEST(CartesianDeckHeat, SmallMoleculesMatchTheirReferenceDeck) {
    for (const std::string molecule : {"water", "hydrogen_fluoride", "carbon_dioxide", "hydrogen_cyanide"}) {
        for (const testing::SinglePointRow& row : testing::singlePointRows()) {
            if (row.name != molecule) continue;
            const std::string name = row.name + "." + row.method;
            SCOPED_TRACE(name);
            const double expected = runSinglePoint(testing::readText(referenceDir / row.deck), name + ".reference");
            const auto atoms = testing::readXyzFile(referenceDir / row.geometry);
            ASSERT_LE(atoms.size(), 3u);
            auto reversed = atoms;
            std::reverse(reversed.begin(), reversed.end());
            const std::vector<std::pair<std::string, std::string>> decks = {
                {"as written", cartesianDeck(row.keywords, atoms)},
                {"with XYZ", cartesianDeck(row.keywords + " XYZ", atoms)},
                {"turned", cartesianDeck(row.keywords, movedAndTurned(atoms))},
                {"turned and reversed", cartesianDeck(row.keywords, movedAndTurned(reversed))},
                {"internal, every value flagged", internalDeck(row.keywords, atoms)},
            };
            for (const auto& [label, deck] : decks) {
                EXPECT_NEAR(runSinglePoint(deck, name + ".cartesian"), expected, 0.01) << label << "\n" << deck;
            }
        }
    }
}

// The same molecule in any orientation, in any atom order (the first three
// atoms on a line or not) and as internal coordinates gives one heat.
TEST(CartesianDeckHeat, LinearChainsGiveOneHeatInEveryOrientationAndOrder) {
    struct Case {
        std::string name;
        std::string keywords;
        std::vector<XyzAtom> atoms;
        std::vector<std::vector<std::size_t>> orders;
        std::string internal;  // atom records
    };
    const std::vector<XyzAtom> acetylene = alongAxis({{"H", 0.0}, {"C", 1.06}, {"C", 2.26}, {"H", 3.32}}, 0);
    // Acetonitrile: methyl hydrogens off the N-C-C line.
    std::vector<XyzAtom> acetonitrile = alongAxis({{"N", 2.62}, {"C", 1.46}, {"C", 0.0}}, 2);
    for (const double turn : {0.0, 120.0, 240.0}) {
        const double phi = turn * std::acos(-1.0) / 180.0;
        acetonitrile.push_back({"H", {1.03 * std::cos(phi), 1.03 * std::sin(phi), -0.36}});
    }
    const std::vector<Case> cases = {
        {"acetylene",
         "PM3 1SCF",
         acetylene,
         {{0, 1, 2, 3}, {1, 2, 0, 3}, {0, 3, 1, 2}, {1, 0, 3, 2}},
         "H\nC 1.06 1\nC 1.20 1 180.0 1 0.0 0 2 1\nH 1.06 1 180.0 1 0.0 0 3 2 1\n"},
        {"acetylene", "MNDO 1SCF", acetylene, {{0, 1, 2, 3}, {2, 1, 3, 0}}, ""},
        {"acetonitrile", "AM1 1SCF", acetonitrile, {{0, 1, 2, 3, 4, 5}, {2, 1, 0, 5, 4, 3}, {3, 2, 1, 0, 4, 5}}, ""},
        {"hydrogen cyanide",
         "AM1 1SCF",
         alongAxis({{"H", 0.0}, {"C", 1.07}, {"N", 2.23}}, 1),
         {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}},
         "H\nC 1.07 1\nN 1.16 1 180.0 1 0.0 0 2 1\n"},
        {"carbon dioxide",
         "PM3 1SCF",
         alongAxis({{"O", -1.18}, {"C", 0.0}, {"O", 1.18}}, 2),
         {{0, 1, 2}, {0, 2, 1}},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " " + c.keywords);
        const double heat = runSinglePoint(cartesianDeck(c.keywords, c.atoms), "linear");
        ASSERT_FALSE(std::isnan(heat));
        for (const auto& order : c.orders) {
            const auto atoms = inOrder(c.atoms, order);
            EXPECT_NEAR(runSinglePoint(cartesianDeck(c.keywords, atoms), "linear.order"), heat, 1.0e-6);
            EXPECT_NEAR(runSinglePoint(cartesianDeck(c.keywords, movedAndTurned(atoms)), "linear.turned"), heat,
                        1.0e-6);
            EXPECT_NEAR(runSinglePoint(cartesianDeck(c.keywords + " XYZ", movedAndTurned(atoms)), "linear.xyz"), heat,
                        1.0e-6);
        }
        if (!c.internal.empty()) {
            EXPECT_NEAR(runSinglePoint(" " + c.keywords + "\n internal\n\n" + c.internal, "linear.internal"), heat,
                        1.0e-6);
        }
    }
}

// Open Babel's deck writers, Cartesian ("mopcrt") and internal ("mopin",
// which writes a linear molecule's angles as 179.974 degrees): each deck
// gives the heat of the same geometry written out by hand.
TEST(CartesianDeckHeat, OpenBabelDecksGiveTheHeatOfTheSameGeometry) {
    const std::filesystem::path converted = std::filesystem::path(QUORB_TEST_DATA) / "converted";
    for (const std::string molecule : {"water", "hydrogen_fluoride", "carbon_dioxide", "hydrogen_cyanide"}) {
        const double expected =
            runSinglePoint(testing::readText(referenceDir / "decks" / (molecule + ".PM3.dat")), molecule);
        for (const std::string writer : {"mopcrt", "mopin"})
            EXPECT_NEAR(runSinglePoint(testing::readText(converted / (molecule + "." + writer + ".dat")), writer),
                        expected, 0.01)
                << molecule << " " << writer;
    }
    const auto acetylene = testing::readXyzFile(converted / "acetylene.xyz");
    const double expected = runSinglePoint(cartesianDeck("PM3 1SCF", acetylene), "acetylene");
    for (const std::string writer : {"mopcrt", "mopin"})
        EXPECT_NEAR(runSinglePoint(testing::readText(converted / ("acetylene." + writer + ".dat")), writer), expected,
                    0.01)
            << "acetylene " << writer;
}

}  // namespace
}  // namespace quorb
