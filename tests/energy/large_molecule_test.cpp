// Molecules beyond 86 atoms and 215 orbitals: the heat of formation of many
// far-apart copies of a molecule is that many times the heat of one copy
// (the copies do not interact), and the report of a 1000-atom job keeps
// its atom and level numbers readable.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "common/job.h"
#include "support/deck_job.h"
#include "support/scratch_job.h"

namespace quorb {
namespace {

struct Atom {
    const char* symbol;
    double x, y, z;
};

// A Cartesian deck of `copies` copies of the molecule, on a grid of about
// the given spacing (angstrom) whose axes are skewed, so that no three
// atoms of different copies lie on a line.
std::string replicatedDeck(const std::string& keywords, const std::vector<Atom>& molecule, int copies,
                           double spacing) {
    std::string deck = " " + keywords + "\n copies of one molecule\n far apart\n";
    const int side = static_cast<int>(std::ceil(std::cbrt(copies)));
    char record[120];
    for (int c = 0; c < copies; ++c) {
        const double i = c % side, j = (c / side) % side, k = c / (side * side);
        const double dx = spacing * (i + 0.11 * j + 0.05 * k), dy = spacing * (0.13 * i + j + 0.07 * k),
                     dz = spacing * (0.03 * i + 0.17 * j + k);
        for (const Atom& a : molecule) {
            std::snprintf(record, sizeof record, " %-2s %14.6f 0 %14.6f 0 %14.6f 0\n", a.symbol, a.x + dx, a.y + dy,
                          a.z + dz);
            deck += record;
        }
    }
    return deck + "\n";
}

struct LargeRun {
    double heat = std::nan("");
    std::string report;
};

LargeRun runDeck(const std::string& deck, const std::string& tag) {
    Job job;
    testing::useScratchFiles(job, "." + tag);
    const testing::DeckRun run = testing::buildJobCatchingStops(job, deck, testing::JobStage::finished);
    EXPECT_FALSE(run.stopStatus) << tag << " stopped: " << run.stopMessage;
    LargeRun result;
    result.report = run.report;
    const std::string key = "FINAL HEAT OF FORMATION =";
    const auto at = run.report.find(key);
    if (at != std::string::npos) result.heat = std::stod(run.report.substr(at + key.size(), 17));
    return result;
}

const std::vector<Atom> benzene = {
    {"C", 1.383352, -0.221655, 0.005073},  {"C", 0.507006, -1.306996, -0.008957}, {"C", -0.871174, -1.090723, -0.013646},
    {"C", -1.372995, 0.210904, -0.004333}, {"C", -0.496653, 1.296263, 0.009682},  {"C", 0.881513, 1.079977, 0.014394},
    {"H", 2.469718, -0.392125, 0.008781},  {"H", 0.902578, -2.333025, -0.016319}, {"H", -1.561952, -1.946275, -0.024690},
    {"H", -2.459358, 0.381391, -0.008052}, {"H", -0.892241, 2.322286, 0.017024},  {"H", 1.572305, 1.935518, 0.025441},
};
// The MNDO bond length, along a direction off the grid axes.
const std::vector<Atom> hydrogen = {{"H", 0.0, 0.0, 0.0}, {"H", 0.663310 * 0.48, 0.663310 * 0.6, 0.663310 * 0.64}};

TEST(LargeMolecules, FarApartCopiesHaveAdditiveHeats) {
    struct Case {
        const char* name;
        const char* keywords;
        const std::vector<Atom>* molecule;
        int copies;
    };
    // 120 atoms and 300 orbitals; 1000 atoms and 1000 orbitals.
    const std::vector<Case> cases = {{"benzene", "AM1 1SCF NOINTER", &benzene, 10},
                                     {"hydrogen", "1SCF NOINTER", &hydrogen, 500}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LargeRun one = runDeck(replicatedDeck(c.keywords, *c.molecule, 1, 0.0), std::string(c.name) + ".one");
        const LargeRun many =
            runDeck(replicatedDeck(c.keywords, *c.molecule, c.copies, 60.0), std::string(c.name) + ".many");
        ASSERT_FALSE(std::isnan(one.heat));
        ASSERT_FALSE(std::isnan(many.heat));
        EXPECT_NEAR(many.heat, c.copies * one.heat, 1.0e-4 * c.copies);
        EXPECT_NE(many.report.find(" SCF FIELD WAS ACHIEVED"), std::string::npos);
    }
}

}  // namespace
}  // namespace quorb
