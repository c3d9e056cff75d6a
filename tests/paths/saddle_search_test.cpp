/*
 * Runs complete SADDLE decks and checks the geometry, heat and gradient at which the search ends.
 * A deck gives the reactant first and the product second, with a blank line between them, and the
 * expected barrier comes from separate decks run through heatOf and highestOfPath. One test walks
 * two reactions in internal coordinates, one repeats the HCN reaction in Cartesians, one fits two
 * copies of the same molecule, and the last feeds pairs that do not match. The Cartesian tests
 * also read tables back from the printed report, so they depend on its exact headings.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "driver/deck_runs.h"
#include "energy/heat_of_formation.h"
#include "paths/hessian.h"
#include "paths/path_fixtures.h"
#include "report/frame_results.h"

namespace quorb {
namespace {

using testing_paths::deckOf;
using testing_paths::finalHeats;
using testing_paths::eigenvalues;
using testing_paths::projectedHessian;

// Returns the last final heat in the report, which for a deck with one geometry is its result. The
// check is an EXPECT because the fatal ASSERT macros cannot be used in a function that returns a
// value; a run without heats therefore gives 0.0 and goes on.
double heatOf(const std::string& deckText) {
    const testing::DeckRun run = testing_support::runDeck(deckText);
    EXPECT_FALSE(run.stopStatus) << run.stopMessage;
    const std::vector<double> heats = finalHeats(run.report);
    return heats.empty() ? 0.0 : heats.back();
}

// Returns the largest heat among the points of a scan, so the barrier is known only as finely as
// the scan samples it. The tests allow 0.5 for that when they compare it with the search.
double highestOfPath(const std::string& deckText) {
    const testing::DeckRun run = testing_support::runDeck(deckText);
    EXPECT_FALSE(run.stopStatus) << run.stopMessage;
    const std::vector<double> heats = finalHeats(run.report);
    return heats.empty() ? 0.0 : *std::max_element(heats.begin(), heats.end());
}

// The name serves both as the title in the deck and as the label of failed checks. Both atom
// record strings must end in a newline, since the test joins them with one more newline to make
// the blank separator line.
struct Reaction {
    const char* name;
    std::string reactant, product;  // atom records
    std::string pathDeck;            // a fine scan over the reaction
    double largestGradient;          // kcal/mol/A at the estimate
};

// Reactant and product list the same atoms in the same order with the same reference atoms, which
// the internal search requires. The reaction is then carried mostly by the N-C-H angle, from 179
// degrees here to 1 degree in hnc.
const std::string hcn = " C    0.000  0    0.000  0    0.000  0    0  0  0\n"
                        " N    1.160  1    0.000  0    0.000  0    1  0  0\n"
                        " H    1.070  1  179.000  1    0.000  0    1  2  0\n";
// The hydrogen is still measured from carbon: at 2.150 and 1 degree it lies just beyond the
// nitrogen at 1.170, about 0.98 from it.
const std::string hnc = " C    0.000  0    0.000  0    0.000  0    0  0  0\n"
                        " N    1.170  1    0.000  0    0.000  0    1  0  0\n"
                        " H    2.150  1    1.000  1    0.000  0    1  2  0\n";

// The flag -1 makes the H angle the reaction coordinate, while both bond lengths stay marked for
// optimisation. The scan starts at 80 degrees and takes the listed values after the blank line, in
// steps of one degree from 70 to 64 and of two elsewhere, so the sampling is densest there.
const std::string hcnScan = deckOf("MNDO", "HCN scan",
                                   " C    0.000  0    0.000  0    0.000  0    0  0  0\n"
                                   " N    1.160  1    0.000  0    0.000  0    1  0  0\n"
                                   " H    1.070  1   80.000 -1    0.000  0    1  2  0\n\n"
                                   " 78 76 74 72 70 69 68 67 66 65 64 62 60 58\n");

// The dummy atom XX fixes the axis from which the three N-H angles are measured, so one number
// sets the whole pyramid. The angles 112 and 68 lie 22 degrees on either side of the flat molecule
// at 90 and describe mirror images. The flag applies to the first hydrogen's angle; the other two
// are written as marked.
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
         hcnScan,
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
    // A failed ASSERT leaves the whole test, so a reaction that stops also keeps the following one
    // from running.
    for (const Reaction& r : reactions) {
        Job job;
        // The job is kept, not just its report, because the checks below need the final heat, the
        // gradient norm and the coordinates in memory.
        const testing::DeckRun run = testing::buildJobCatchingStops(
            job, deckOf("MNDO SADDLE", r.name, r.reactant + "\n" + r.product + "\n"), testing::JobStage::finished);
        ASSERT_FALSE(run.stopStatus) << r.name << run.stopMessage;
        ASSERT_NE(run.report.find("BEST ESTIMATE GEOMETRY OF THE TRANSITION STATE"), std::string::npos);
        const double heat = job.results.heatOfFormation;
        EXPECT_LT(job.results.GNORM, r.largestGradient) << r.name;

        const double top = highestOfPath(r.pathDeck);
        // Near the scan's maximum and at least 1.0 above both relaxed ends: the second condition
        // rules out a search that slid down into one of the minima.
        EXPECT_NEAR(heat, top, 0.5) << r.name;
        EXPECT_GT(heat, heatOf(deckOf("MNDO", "reactant", r.reactant)) + 1.0) << r.name;
        EXPECT_GT(heat, heatOf(deckOf("MNDO", "product", r.product)) + 1.0) << r.name;

        const std::vector<int>& elements = job.setup.basis.atomElement;
        // The Hessian is taken at the coordinates the search left behind, so it tests the estimate
        // itself and not a point further refined.
        const std::vector<double> curvatures = eigenvalues(projectedHessian(elements, job.state.coordinates));
        // Eigenvalues between -1.0 and 1.0 count as neither sign. That band takes up the six
        // motions of the rigid molecule, whose curvature is zero apart from numerical noise.
        const long negative = std::count_if(curvatures.begin(), curvatures.end(), [](double c) { return c < -1.0; });
        const long positive = std::count_if(curvatures.begin(), curvatures.end(), [](double c) { return c > 1.0; });
        std::string shown;
        for (double c : curvatures) shown += " " + std::to_string(c);
        EXPECT_EQ(negative, 1) << r.name << shown;
        // What remains after the six rigid motions and the one downhill direction must curve
        // upwards. With nine eigenvalues for three atoms that is 9 - 6 - 1 = 2.
        EXPECT_EQ(static_cast<std::size_t>(positive), curvatures.size() - 6 - 1) << r.name << shown;
    }
}

// Cartesian atom records (all coordinates marked) of `positions` turned by
// `degrees` about z, then about x, and moved by `shift`.
std::string turnedCartesianRecords(const std::vector<std::string>& symbols, const std::vector<Cartesian>& positions,
                                   double degrees, const Cartesian& shift) {
    // One cosine and sine serve both turns, since they are through the same angle.
    const double a = degrees * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
    std::string records;
    for (std::size_t i = 0; i < positions.size(); ++i) {
        const Cartesian& p = positions[i];
        const Cartesian z = {c * p[0] - s * p[1], s * p[0] + c * p[1], p[2]};
        // This turn acts on the result of the first, so the order matters. For 40 degrees the
        // nitrogen at (1.17, 0, 0) goes to (0.896, 0.752, 0), then to (0.896, 0.576, 0.483); the
        // shift (0.7, -1.2, 2.0) puts it at (1.596, -0.624, 2.483).
        const Cartesian x = {z[0], c * z[1] - s * z[2], s * z[1] + c * z[2]};
        char line[120];
        // Needs at least as many symbols as positions. Seven decimals keep the rounding of the
        // typed geometry well below the 1.0e-6 to which it is compared later.
        std::snprintf(line, sizeof line, " %-3s %12.7f  1 %12.7f  1 %12.7f  1\n", symbols[i].c_str(), x[0] + shift[0],
                      x[1] + shift[1], x[2] + shift[2]);
        records += line;
    }
    return records;
}

// `count` rows of three coordinates after `heading`; with `skip` words
// (number, symbol) before them on each row.
std::vector<Cartesian> positionsAfter(const std::string& report, std::string_view heading, std::size_t count,
                                      int skip = 0) {
    std::vector<Cartesian> rows;
    const std::size_t at = report.find(heading);
    // A missing heading gives an empty list, which the callers catch by asserting the number of
    // rows.
    if (at == std::string::npos) return rows;
    std::istringstream in(report.substr(at + heading.size()));
    std::string line;
    // Lines that do not parse are passed over, so column titles and blank lines may stand between
    // the heading and the rows. Reading goes on until enough rows are found or the report ends;
    // the end of the table is not recognised.
    while (rows.size() < count && std::getline(in, line)) {
        std::istringstream words(line);
        std::string word;
        bool ok = true;
        for (int k = 0; k < skip && ok; ++k) ok = static_cast<bool>(words >> word);
        Cartesian p{};
        if (ok && words >> p[0] >> p[1] >> p[2]) rows.push_back(p);
    }
    return rows;
}

// Moves the plain average of the positions to the origin, without weighting by mass. The argument
// is a copy, so the caller's positions stay as they were.
std::vector<Cartesian> centred(std::vector<Cartesian> p) {
    Cartesian mean{};
    for (const Cartesian& q : p)
        for (std::size_t k = 0; k < 3; ++k) mean[k] += q[k] / static_cast<double>(p.size());
    for (Cartesian& q : p)
        for (std::size_t k = 0; k < 3; ++k) q[k] -= mean[k];
    return p;
}

// Squared distance between two geometries taken atom by atom. Surplus atoms in the longer list are
// ignored, so the sizes have to be checked beforehand. Against a list of zeros it gives the
// squared extent about the origin, which does not change when the geometry is turned.
double sumOfSquares(const std::vector<Cartesian>& a, const std::vector<Cartesian>& b) {
    double sum = 0.0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        for (std::size_t k = 0; k < 3; ++k) sum += (a[i][k] - b[i][k]) * (a[i][k] - b[i][k]);
    return sum;
}

// A report without the entry gives -1.0, a value no squared distance can have, so the comparisons
// in the tests fail instead of accepting it.
double printedSquaredDistance(const std::string& report) {
    const std::vector<double> d = testing_paths::valuesAfter(report, "\"DISTANCE\":");
    return d.empty() ? -1.0 : d.front();
}

// HNC as placed from its internal coordinates (C at the origin, N on x).
const std::vector<Cartesian> hncPositions = {
    {0.0, 0.0, 0.0}, {1.17, 0.0, 0.0}, {2.15 * std::cos(M_PI / 180.0), 2.15 * std::sin(M_PI / 180.0), 0.0}};
// Runs parallel to hncPositions: symbol i belongs to position i.
const std::vector<std::string> cnh = {"C", "N", "H"};

TEST(SaddleSearch, CartesianWalkFindsTheSameTopAsTheInternalOne) {
    // The product is typed turned and moved against the reactant.
    const std::string product = turnedCartesianRecords(cnh, hncPositions, 40.0, {0.7, -1.2, 2.0});
    Job job;
    const testing::DeckRun run = testing::buildJobCatchingStops(
        job, deckOf("MNDO SADDLE XYZ", "HCN to HNC", hcn + "\n" + product + "\n"), testing::JobStage::finished);
    ASSERT_FALSE(run.stopStatus) << run.stopMessage;
    ASSERT_NE(run.report.find("BEST ESTIMATE GEOMETRY OF THE TRANSITION STATE"), std::string::npos);
    const double heat = job.results.heatOfFormation;
    EXPECT_LT(job.results.GNORM, 6.0);

    EXPECT_NEAR(heat, highestOfPath(hcnScan), 0.5);
    EXPECT_GT(heat, heatOf(deckOf("MNDO", "reactant", hcn)) + 1.0);
    EXPECT_GT(heat, heatOf(deckOf("MNDO", "product", hnc)) + 1.0);
    // Both walks are measured against the scan, but here also against each other and more tightly,
    // at 0.2 instead of 0.5.
    EXPECT_NEAR(heat, heatOf(deckOf("MNDO SADDLE", "HCN to HNC", hcn + "\n" + hnc + "\n")), 0.2);

    // The fit turns the reactant about the common centre: its shape is
    // kept, and it ends no farther from the product than it started.
    const std::vector<Cartesian> reactant = positionsAfter(run.report, "CARTESIAN COORDINATES", 3, 2);
    const std::vector<Cartesian> current = positionsAfter(run.report, "CARTESIAN GEOMETRY OF FIRST SYSTEM", 3);
    const std::vector<Cartesian> fitted = positionsAfter(run.report, "CARTESIAN GEOMETRY OF SECOND SYSTEM", 3);
    ASSERT_EQ(reactant.size(), 3u);
    ASSERT_EQ(current.size(), 3u);
    ASSERT_EQ(fitted.size(), 3u);
    // Compares extents about the origin, which are the same whichever way the molecule is turned.
    // HNC gives about 2.318 and the HCN reactant about 2.488, so at 1.0e-3 this also shows that
    // the table holds the product, already centred.
    EXPECT_NEAR(sumOfSquares(current, std::vector<Cartesian>(3, Cartesian{})),
                sumOfSquares(centred(hncPositions), std::vector<Cartesian>(3, Cartesian{})), 1.0e-3);
    // A turn about the centre keeps the distance of an atom from it, so the squared distances are
    // compared one atom at a time. A total over the atoms could hide changes that cancel.
    for (std::size_t i = 0; i < 3; ++i) {
        const std::vector<Cartesian> one = {centred(reactant)[i]}, oneFitted = {fitted[i]};
        EXPECT_NEAR(sumOfSquares(one, {Cartesian{}}), sumOfSquares(oneFitted, {Cartesian{}}), 1.0e-3);
    }
    const double printed = printedSquaredDistance(run.report);
    // The printed number is the squared sum itself, without a square root, and belongs to the two
    // printed tables.
    EXPECT_NEAR(printed, sumOfSquares(current, fitted), 1.0e-3);
    EXPECT_LE(printed, sumOfSquares(current, centred(reactant)) + 1.0e-3);  // rounding of the printed tables
}

TEST(SaddleSearch, CartesianFitUndoesAPureTurn) {
    // Reactant and product are the same HNC, the product turned and moved:
    // the two coincide after the fit, and the search ends where it began.
    const std::string reactant = turnedCartesianRecords(cnh, hncPositions, 0.0, {0.3, 0.2, 0.1});
    const std::string product = turnedCartesianRecords(cnh, hncPositions, 65.0, {-1.0, 0.5, 0.8});
    Job job;
    const testing::DeckRun run = testing::buildJobCatchingStops(
        job, deckOf("MNDO SADDLE XYZ", "HNC turned", reactant + "\n" + product + "\n"), testing::JobStage::finished);
    ASSERT_FALSE(run.stopStatus) << run.stopMessage;
    const double printed = printedSquaredDistance(run.report);
    // The lower bound rejects the -1.0 that stands for a missing entry, which the upper bound
    // alone would let through.
    EXPECT_GE(printed, 0.0);
    EXPECT_LT(printed, 1.0e-6);
    const std::vector<double> heats = finalHeats(run.report);
    // One final heat for each end of the path; the size must be certain before both are indexed.
    ASSERT_EQ(heats.size(), 2u);
    EXPECT_NEAR(heats[0], heats[1], 1.0e-4);
    // The internal deck describes the same HNC as hncPositions, and 1SCF evaluates it without
    // moving it. Agreement shows that neither the turn nor the shift reached the energy.
    EXPECT_NEAR(heats[0], heatOf(deckOf("MNDO 1SCF", "HNC", hnc)), 1.0e-3);

    // The files for other programs keep the frame of the first geometry,
    // not that of the second one read after it.
    const std::vector<Cartesian> positions = frameResults(job.setup, job.state, false).positions;
    ASSERT_EQ(job.setup.deckPositions.size(), 3u);
    ASSERT_EQ(positions.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        for (std::size_t k = 0; k < 3; ++k) {
            // The first geometry was typed with no turn, so the expected place is the plain
            // position plus the reactant's shift. The nitrogen, for example, belongs at x = 1.17 +
            // 0.3 = 1.47.
            const double typed = hncPositions[i][k] + std::array{0.3, 0.2, 0.1}[k];
            EXPECT_NEAR(job.setup.deckPositions[i][k], typed, 1.0e-6);
            EXPECT_NEAR(positions[i][k], typed, 1.0e-4);
        }
    }
}

TEST(SaddleSearch, GeometriesOfDifferentMoleculesStop) {
    const std::string nitrogenFirst = " N    0.000  0    0.000  0    0.000  0    0  0  0\n"
                                      " C    1.170  1    0.000  0    0.000  0    1  0  0\n"
                                      " H    2.150  1    1.000  1    0.000  0    1  2  0\n";
    // Same elements and numbers as hnc, but the hydrogen is measured from nitrogen with carbon as
    // its second reference, so its coordinates would mean something else.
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
        // Must be fatal, since the next line dereferences the optional status.
        ASSERT_TRUE(run.stopStatus) << c.message;
        EXPECT_EQ(*run.stopStatus, ExitStatus::jobError) << c.message;
        EXPECT_NE(run.report.find(c.message), std::string::npos) << c.message;
        // No final heat may appear: the mismatch has to be found before a calculation is
        // completed.
        EXPECT_EQ(run.report.find("FINAL HEAT OF FORMATION"), std::string::npos) << c.message;
    }
    // Cartesian geometries may name other reference atoms, but not other
    // elements or counts.
    const struct {
        std::string second, message;
    } cartesianCases[] = {
        {turnedCartesianRecords({"N", "C", "H"}, hncPositions, 30.0, {0.4, 0.0, 0.0}), "THE ELEMENTS ARE DIFFERENT"},
        {extraAtom, "NUMBER OF ATOMS IN SECOND SYSTEM IS INCORRECT"},
    };
    // The reactant stays in internal coordinates here while the second geometry may be of either
    // kind, so the comparison has to work on mixed input.
    for (const auto& c : cartesianCases) {
        const testing::DeckRun run =
            testing_support::runDeck(deckOf("MNDO SADDLE XYZ", "HCN", hcn + "\n" + c.second + "\n"));
        ASSERT_TRUE(run.stopStatus) << c.message;
        EXPECT_EQ(*run.stopStatus, ExitStatus::jobError) << c.message;
        EXPECT_NE(run.report.find(c.message), std::string::npos) << c.message;
        EXPECT_EQ(run.report.find("FINAL HEAT OF FORMATION"), std::string::npos) << c.message;
    }
}

}  // namespace
}  // namespace quorb
