/*
 * Runs complete two-coordinate grid jobs on small molecules and checks what they print. Decks go
 * through runStoppable together with scratch unit files, and listedPoints and table read the point
 * list and the final table back from the report. The restart tests depend on order: a first job is
 * stopped at a chosen report line and leaves its restart file, then a second job with RESTART must
 * use the same unit files. Damaged and foreign files are put in the same place to see that the
 * resumed job refuses them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "paths/grid.h"
#include "paths/path_fixtures.h"
#include "support/sealed_restart.h"

namespace quorb {
namespace {

using testing_paths::deckOf;
using testing_paths::linesStartingWith;
using testing_paths::numbersOf;
using testing_paths::runStoppable;
using testing_paths::scratchUnitFiles;

// Water: one O-H length (A) against the H-O-H angle (degrees); the other
// O-H length is optimised at every point.
const std::string waterBody = " O    0.000  0    0.000  0    0.000  0    0  0  0\n"
                              " H    0.950 -1    0.000  0    0.000  0    1  0  0\n"
                              " H    0.950  1  105.000 -1    0.000  0    1  2  0\n"
                              "\n";
// In the body above, -1 marks the two grid coordinates, 1 the length that is optimised and 0 a
// value held fixed. STEP1 belongs to the length and STEP2 to the angle.
const std::string waterGrid = deckOf("MNDO STEP1=0.02 STEP2=3", "Water grid", waterBody);

struct GridPoint {
    double first, second, heat;
};

// Returns the points in the order they were printed. The two marker characters are cut off first,
// and a marked line that does not hold exactly three numbers is passed over.
std::vector<GridPoint> listedPoints(const std::string& report) {
    std::vector<GridPoint> points;
    for (const std::string& line : linesStartingWith(report, " :")) {
        const std::vector<double> v = numbersOf(line.substr(2));
        if (v.size() == 3) points.push_back({v[0], v[1], v[2]});
    }
    return points;
}

// The eleven rows of the table after its heading.
std::vector<std::vector<double>> table(const std::string& report) {
    std::vector<std::vector<double>> rows;
    const std::size_t at = report.find("WHOLE OF GRID, SUITABLE FOR PLOTTING");
    // An empty result means the heading was never printed, which is how the restart test sees that
    // a stopped run produced no table.
    if (at == std::string::npos) return rows;
    std::istringstream in(report.substr(at));
    std::string line;
    // Discards the rest of the heading line, so that it is not read as the first row.
    std::getline(in, line);
    while (std::getline(in, line) && rows.size() < gridSide) {
        // Blank lines do not count towards the eleven rows.
        if (line.find_first_not_of(' ') == std::string::npos) continue;
        rows.push_back(numbersOf(line));
    }
    return rows;
}

TEST(Grid, ElevenByElevenPointsAreListedAndTabulated) {
    const UnitFiles files = scratchUnitFiles("");
    Job job;
    const testing_paths::StoppableRun run = runStoppable(job, waterGrid, files);
    ASSERT_FALSE(run.stopStatus) << run.stopMessage;
    const std::vector<GridPoint> points = listedPoints(run.report);
    ASSERT_EQ(points.size(), 121u);
    const std::vector<std::vector<double>> rows = table(run.report);
    ASSERT_EQ(rows.size(), 11u);
    for (const GridPoint& p : points) {
        // Row: the first coordinate, 0.02 A steps around 0.95 A; column:
        // the angle, 3 degree steps around 105, lowest first.
        const long i = std::lround((p.first - 0.95) / 0.02) + 5;
        // A point at 0.91 A and 111 degrees gives (-2 + 5, 2 + 5), that is row 3 and column 7.
        // Rounding absorbs the limited digits of the printed coordinates.
        const long k = std::lround((p.second - 105.0) / 3.0) + 5;
        // The indices come from printed text, so they are checked before they are used on the
        // table.
        ASSERT_TRUE(i >= 0 && i < 11 && k >= 0 && k < 11) << p.first << " " << p.second;
        ASSERT_EQ(rows[static_cast<std::size_t>(i)].size(), 11u);
        // The table shows fewer decimals than the list. Half a unit of the second decimal is
        // allowed for its rounding, plus a little for floating-point error.
        EXPECT_NEAR(rows[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)], p.heat, 0.005 + 1.0e-9);
    }
    // The minimum of water lies inside the grid: the lowest heat is not on its edge.
    std::size_t lowest = 0;
    for (std::size_t q = 1; q < points.size(); ++q)
        if (points[q].heat < points[lowest].heat) lowest = q;
    // The edges lie at 0.10 A and 15 degrees from the centre and the next points inward at 0.08
    // and 12, so these limits exclude just the edge.
    EXPECT_LT(std::abs(points[lowest].first - 0.95), 0.09);
    EXPECT_LT(std::abs(points[lowest].second - 105.0), 14.0);
}

// Hydrogen peroxide: the O-O length against one O-H length, four
// variables optimised at every point.
const std::string peroxideBody = " O    0.000  0    0.000  0    0.000  0    0  0  0\n"
                                 " O    1.300 -1    0.000  0    0.000  0    1  0  0\n"
                                 " H    0.960 -1  100.000  1    0.000  0    2  1  0\n"
                                 " H    0.960  1  100.000  1  120.000  1    1  2  3\n"
                                 "\n";

TEST(Grid, AStoppedGridResumesToTheSameTable) {
    // The run is stopped at the count-th report line that begins with marker. insideOptimisation
    // tells whether the stop falls within a point, which decides what the resumed job has to
    // restore.
    const struct {
        std::string keywords, body, marker;
        int count;
        bool insideOptimisation;
    } cases[] = {
        // Water's single variable converges within FLEPO's first cycle:
        // the stop after the 40th point is taken between points.
        {"MNDO STEP1=0.02 STEP2=3", waterBody, " :", 40, false},
        // After the first optimisation cycle of the first point: FLEPO
        // dumps that point inside the grid's file.
        {"MNDO STEP1=0.03 STEP2=0.03", peroxideBody, " CYCLE:", 1, true},
    };
    for (const auto& c : cases) {
        const std::string gridDeck = deckOf(c.keywords, "Grid", c.body);
        // The uninterrupted run gets its own unit files, so it cannot disturb the restart file
        // handed from the first part to the second.
        const UnitFiles whole = scratchUnitFiles("whole");
        Job reference;
        const testing_paths::StoppableRun all = runStoppable(reference, gridDeck, whole);
        ASSERT_FALSE(all.stopStatus) << all.stopMessage;

        const UnitFiles files = scratchUnitFiles("parts");
        Job first;
        const testing_paths::StoppableRun part = runStoppable(first, gridDeck, files, c.marker, c.count);
        ASSERT_TRUE(part.stopStatus) << c.marker;
        EXPECT_EQ(*part.stopStatus, ExitStatus::stoppedEarly);
        EXPECT_NE(part.report.find(" == QUORB STOPPED, RESTART WRITTEN =="), std::string::npos) << c.marker;
        EXPECT_EQ(table(part.report).size(), 0u);
        Job second;
        // The deck is the same except for RESTART, and the unit files are those of the stopped
        // run.
        const testing_paths::StoppableRun rest = runStoppable(second, deckOf(c.keywords + " RESTART", "Grid", c.body), files);
        ASSERT_FALSE(rest.stopStatus) << rest.stopMessage;
        // The message belongs to the optimiser's own restored data, so it must appear when a point
        // was interrupted and must be absent when the stop fell between points.
        EXPECT_EQ(rest.report.find("RESTORING DATA FROM DISK") != std::string::npos, c.insideOptimisation) << c.marker;

        std::vector<GridPoint> joined = listedPoints(part.report);
        for (const GridPoint& p : listedPoints(rest.report)) joined.push_back(p);
        const std::vector<GridPoint> expected = listedPoints(all.report);
        // Equal sizes show that no point was lost or listed twice at the seam. For water, 40
        // points before the stop leave 81 for the resumed job.
        ASSERT_EQ(joined.size(), expected.size()) << c.marker;
        for (std::size_t q = 0; q < expected.size(); ++q) {
            EXPECT_DOUBLE_EQ(joined[q].first, expected[q].first) << q;
            EXPECT_DOUBLE_EQ(joined[q].second, expected[q].second) << q;
            // Coordinates follow from the steps and must agree to rounding, but an interrupted
            // optimisation may end at a slightly different heat.
            EXPECT_NEAR(joined[q].heat, expected[q].heat, 1.0e-5) << q;
        }
        EXPECT_EQ(table(rest.report), table(all.report)) << c.marker;
    }
}

TEST(Grid, ADamagedOrForeignRestartFileStops) {
    const UnitFiles files = scratchUnitFiles("");
    Job first;
    ASSERT_TRUE(runStoppable(first, waterGrid, files, " :", 3).stopStatus);
    const std::string good = testing::readText(files.restart);
    // Makes sure that half of the file is still a substantial piece before it is cut below.
    ASSERT_GT(good.size(), 100u);
    const std::string resumed = deckOf("MNDO STEP1=0.02 STEP2=3 RESTART", "Water grid", waterBody);
    // The first case seals the shortened contents again, so a checksum test alone would not reveal
    // the loss. The last one shows that an empty file is treated like no file.
    const struct {
        std::string contents, message;
    } cases[] = {
        {testing::sealed(testing::withoutChecksum(good).substr(0, good.size() / 2)), "TRUNCATED OR DAMAGED"},
        {"not a restart file at all\n", "WAS NOT WRITTEN BY THIS PROGRAM"},
        {std::string(), "NO RESTART FILE EXISTS"},
    };
    for (const auto& c : cases) {
        // The temporary stream is destroyed at the end of this statement, so the contents are on
        // disk before the job below opens the file.
        std::ofstream(files.restart, std::ios::binary | std::ios::trunc) << c.contents;
        Job job;
        const testing_paths::StoppableRun run = runStoppable(job, resumed, files);
        ASSERT_TRUE(run.stopStatus) << c.message;
        EXPECT_EQ(*run.stopStatus, ExitStatus::jobError) << c.message;
        EXPECT_NE(run.report.find(c.message), std::string::npos) << c.message;
    }
    // An optimisation's file is not a grid's.
    Job optimisation;
    const std::string optimisationDeck = deckOf("MNDO", "Water", " O    0.000  0    0.000  0    0.000  0    0  0  0\n"
                                                                 " H    0.900  1    0.000  0    0.000  0    1  0  0\n"
                                                                 " H    1.000  1  115.000  1    0.000  0    1  2  0\n");
    // This job has no grid coordinates and is stopped during its optimisation, leaving a restart
    // file of the other kind in the place where the grid job looks.
    ASSERT_TRUE(runStoppable(optimisation, optimisationDeck, files, "DOUBLY OCCUPIED LEVELS", 1).stopStatus);
    Job job;
    const testing_paths::StoppableRun run = runStoppable(job, resumed, files);
    ASSERT_TRUE(run.stopStatus);
    EXPECT_EQ(*run.stopStatus, ExitStatus::jobError);
    EXPECT_NE(run.report.find("HOLDS A FLEPO RESTART"), std::string::npos) << run.report;
}

}  // namespace
}  // namespace quorb
