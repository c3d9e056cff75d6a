/*
 * Follows symmetry relations from deck records to changed coordinates. Reading turns each record
 * into relations of a reference atom, a function number and one dependent atom, and applying them
 * writes a value computed from the reference atom into the dependent one. The relations live in
 * the job's setup, so tests either read them from a deck or fill the list directly. Lengths are
 * compared as they are, and angles in radians.
 */
#include "geometry/symmetry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/input_deck.h"
#include "common/job_stop.h"
#include "geometry_fixtures.h"
#include "support/deck_job.h"

namespace quorb {
namespace {

using testing::InternalAtom;
using testing::internalGeometry;
using testing::radiansPerDegree;
using testing::setKeywords;

// Six atoms; atom 4 has r = 1.2, a = 100 degrees, d = 60 degrees.
GeometryTable sixAtoms() {
    // The coordinates of atom 4 are all different from zero, so each kind of function has
    // something to work on.
    return internalGeometry({{6, 0, 0, 0, 0, 0, 0},
                             {6, 1.5, 0, 0, 1, 0, 0},
                             {1, 1.1, 110, 0, 1, 2, 0},
                             {1, 1.2, 100, 60, 1, 2, 3},
                             {1, 1.1, 109, 120, 1, 2, 3},
                             {1, 1.1, 109, 240, 2, 1, 3}});
}

void readRelations(Job& job, const std::string& deck) {
    // The geometry has to be in place before the relations are read, because atom numbers in the
    // records are checked against it.
    job.state.geometry = sixAtoms();
    testing::buildJob(job, deck, testing::JobStage::deckAttached);
    readSymmetryData(job.setup, job.io, job.state.geometry);
}

std::vector<std::array<int, 3>> relationsOf(const Job& job) {
    std::vector<std::array<int, 3>> out;
    // Plain triples in the order reference, function, dependent can be compared and written as
    // literals in the tables.
    for (const SymmetryRelation& r : job.setup.symmetry.relations) out.push_back({r.referenceAtom, r.functionNumber, r.dependentAtom});
    return out;
}

TEST(SymmetryData, RecordsBecomeOneRelationPerDependentAtom) {
    struct Case {
        std::string name;
        std::string deck;
        std::vector<std::array<int, 3>> relations;
    };
    // A record needs three numbers with the third not zero. If the first record falls short, the
    // symmetry data ends there and the valid record behind it is ignored. Once a relation has been
    // read, a short record such as "5 2" is skipped and reading goes on. Commas separate numbers
    // as blanks do.
    const std::vector<Case> cases = {
        {"two dependents", "3 1 4 5\n\n", {{3, 1, 4}, {3, 1, 5}}},
        {"zero ends the dependent list", "2 1 3 0 6\n", {{2, 1, 3}}},
        {"blank record first", "\n3 1 4\n", {}},
        {"two numbers first", "3 1\n3 1 4\n", {}},
        {"third number zero", "3 1 0 4\n3 1 4\n", {}},
        {"short record after valid ones adds nothing", "3 1 4\n5 2\n3, 2, 6\n\n", {{3, 1, 4}, {3, 2, 6}}},
        {"end of file ends the data", "4 3 5\n4 14 6", {{4, 3, 5}, {4, 14, 6}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Job job;
        readRelations(job, c.deck);
        EXPECT_EQ(relationsOf(job), c.relations);
    }
}

TEST(SymmetryData, EchoesEachRecordAndDescribesEachFunctionOnce) {
    Job job;
    // Function 8 appears in two records and comes before function 1, while the descriptions must
    // name each function once and in rising order.
    readRelations(job, "3 8 4\n2 1 3\n4 8 5 6\n\n");
    const std::string report = job.io.capturedReport.str();
    const std::string heading = "\n\n\n     PARAMETER DEPENDENCE DATA\n\n"
                                "        REFERENCE ATOM      FUNCTION NO.    DEPENDENT ATOM(S)\n";
    const std::string echo = "            4                  8             5  6\n";
    const std::string descriptions =
        "\n             DESCRIPTIONS OF THE FUNCTIONS USED\n\n"
        "   1      BOND LENGTH    IS SET EQUAL TO THE REFERENCE BOND LENGTH   \n"
        "   8      DIHEDRAL ANGLE VARIES AS 180 DEGREES - REFERENCE DIHEDRAL  \n";
    // Position 0 means that nothing is printed ahead of the heading.
    EXPECT_EQ(report.find(heading), 0u) << report;
    EXPECT_NE(report.find(echo), std::string::npos) << report;
    EXPECT_NE(report.find(descriptions), std::string::npos) << report;
    // The descriptions must be the last thing in the report, with no text after them.
    EXPECT_EQ(report.size(), report.find(descriptions) + descriptions.size()) << report;
}

TEST(SymmetryFunctions, ValuesAndSlotsFollowTheReferenceCoordinates) {
    struct Case {
        int number;
        int slot;
        double value;  // angles in degrees
    };
    // Reference atom 4: r = 1.2, a = 100, d = 60.
    const std::vector<Case> cases = {{1, 1, 1.2},    {2, 2, 100.0},  {3, 3, 60.0},  {4, 3, 30.0},  {5, 3, 150.0},
                                     {6, 3, 60.0},   {7, 3, 180.0},  {8, 3, 120.0}, {9, 3, 240.0}, {10, 3, 180.0},
                                     {11, 3, 300.0}, {12, 3, 210.0}, {13, 3, 330.0}, {14, 3, -60.0}, {15, 1, 0.6},
                                     {16, 2, 50.0},  {17, 2, 80.0}};
    Job job;
    const GeometryTable g = sixAtoms();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        const auto [value, slot] = symmetryFunction(job.setup, job.io.report(), c.number, 4, g);
        EXPECT_EQ(slot, c.slot);
        // Angles are typed in degrees in the table above but returned in radians; a length needs
        // no conversion.
        const double expected = c.slot == 1 ? c.value : c.value * radiansPerDegree;
        EXPECT_NEAR(value, expected, 1.0e-9);
    }
}

TEST(SymmetryFunctions, DepvarFactorIsReadAndPrintedOnce) {
    Job job;
    setKeywords(job, "SYM DEPVAR=1.5 PM3");
    const GeometryTable g = sixAtoms();
    // The factor multiplies the length of the reference atom: 1.5 * 1.2 = 1.8 for atom 4 and 1.5 *
    // 1.5 = 2.25 for atom 2.
    for (const auto& [atom, expected] : {std::pair{4, 1.8}, std::pair{2, 2.25}}) {
        const auto [value, slot] = symmetryFunction(job.setup, job.io.report(), 18, atom, g);
        EXPECT_NEAR(value, expected, 1.0e-12);
        EXPECT_EQ(slot, 1);
    }
    // Evaluating the function prints nothing, so it can be called repeatedly without filling the
    // report.
    EXPECT_EQ(job.io.capturedReport.str(), "");
    // Two relations of function 18: the factor is stated once.
    job.setup.symmetry.relations = {{4, 1, 5}, {4, 18, 6}, {2, 18, 3}};
    announceUnitCellLength(job.setup, job.io.report());
    EXPECT_EQ(job.io.capturedReport.str(), "  UNIT CELL LENGTH =     1.5000000 TIMES BOND LENGTH\n");
}

// Function 18 takes its factor from "DEPVAR=" alone: without it the deck
// stops, whatever other numbers the keyword line holds.
TEST(SymmetryFunctions, UnitCellFunctionWithoutDepvarStops) {
    const std::string stop = "\n\n\n          SYMMETRY FUNCTION 18 NEEDS \"DEPVAR=N\" IN THE KEYWORDS\n";
    // The last data record sets the length of atom 3 to the factor times the length of atom 2.
    const std::string geometry = " t\n t\n O\n H 0.96 1 0 0 0 0 1\n H 0.96 1 104.5 1 0 0 1 2\n\n 2 18 3\n\n";
    {
        Job job;
        // T=2 puts another number on the keyword line, which must not be taken for the factor.
        const testing::DeckRun run = testing::buildJobCatchingStops(job, " SYM 1SCF T=2\n" + geometry, testing::JobStage::deckRead);
        EXPECT_EQ(run.stopStatus, ExitStatus::jobError);
        EXPECT_EQ(run.stopMessage, stop);
    }
    {
        Job job;
        const testing::DeckRun run =
            testing::buildJobCatchingStops(job, " SYM 1SCF DEPVAR=1.5\n" + geometry, testing::JobStage::deckRead);
        ASSERT_FALSE(run.stopStatus) << run.report;
        // The factor reaches the stored geometry while the deck is read: 1.5 * 0.96 = 1.44
        // replaces the typed 0.96.
        EXPECT_NEAR(job.state.geometry.atom(3).coordinates[0], 1.5 * 0.96, 1.0e-12);
    }
    Job direct;
    setKeywords(direct, "SYM PM3 T=2");
    // Evaluating the function directly stops as well, so the check does not depend on the deck
    // having been read first.
    EXPECT_THROW(symmetryFunction(direct.setup, direct.io.report(), 18, 4, sixAtoms()), JobStop);
}

TEST(SymmetryApply, RelationsApplyInOrderAndSeeEarlierResults) {
    Job job;
    job.state.geometry = sixAtoms();
    // Atom 5 takes the dihedral of atom 4; atom 6 then the negative of atom 5's.
    job.setup.symmetry.relations = {{4, 3, 5}, {5, 14, 6}, {4, 16, 3}, {2, 15, 4}};
    applySymmetry(job.setup, job.io.report(), job.state.geometry);
    const GeometryTable& g = job.state.geometry;
    EXPECT_NEAR(g.atom(5).coordinates[2], 60.0 * radiansPerDegree, 1.0e-12);
    // Atom 5 starts at 120 degrees. The result -60 shows that the second relation saw the 60
    // written by the first; applied to the old value it would have given -120.
    EXPECT_NEAR(g.atom(6).coordinates[2], -60.0 * radiansPerDegree, 1.0e-12);
    EXPECT_NEAR(g.atom(3).coordinates[1], 50.0 * radiansPerDegree, 1.0e-12);
    // Half the length of atom 2, 1.5 / 2 = 0.75. This relation changes atom 4 after two others
    // have read from it.
    EXPECT_NEAR(g.atom(4).coordinates[0], 0.75, 1.0e-12);
    // Untouched coordinates stay.
    EXPECT_NEAR(g.atom(5).coordinates[0], 1.1, 1.0e-12);
    EXPECT_NEAR(g.atom(6).coordinates[1], 109.0 * radiansPerDegree, 1.0e-12);
}

TEST(SymmetryRelations, MoreThanTwoHundredFiftyEightRelationsAreAllKept) {
    std::string many;
    // Eight records with 36 dependent atoms each give 8 * 36 = 288 relations. Repeating atom 2 is
    // allowed, and each repeat counts as a relation of its own.
    for (int record = 0; record < 8; ++record) {
        many += "1 1";
        for (int k = 0; k < 36; ++k) many += " 2";
        many += "\n";
    }
    Job job;
    job.state.geometry = sixAtoms();
    readRelations(job, many);
    EXPECT_EQ(job.setup.symmetry.count(), 288);
}

TEST(SymmetryErrors, BadRelationsStopTheJobWithTheirMessage) {
    struct Case {
        std::string name;
        std::string deck;
        std::vector<SymmetryRelation> relations;  // applied when the deck is empty
        std::string message;
    };
    // Two kinds of fault are covered: function numbers outside the defined range show up when the
    // relations are applied, and atom numbers outside 1 to 6 when the deck is read.
    const std::vector<Case> cases = {
        {"undefined function", "", {{4, 19, 5}}, "\n\n\n          UNDEFINED SYMMETRY FUNCTION USED\n"},
        {"function zero", "", {{4, 0, 5}}, "\n\n\n          UNDEFINED SYMMETRY FUNCTION USED\n"},
        {"dependent atom beyond the geometry", "3 1 4 9\n", {},
         "\n\n\n          ATOM   9 OF THE SYMMETRY DATA IS NOT IN THE GEOMETRY\n"},
        {"reference atom zero", "0 1 4\n", {}, "\n\n\n          ATOM   0 OF THE SYMMETRY DATA IS NOT IN THE GEOMETRY\n"},
        {"negative dependent atom", "3 1 -2\n", {},
         "\n\n\n          ATOM  -2 OF THE SYMMETRY DATA IS NOT IN THE GEOMETRY\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Job job;
        job.state.geometry = sixAtoms();
        try {
            // A case with an empty deck puts its relations straight into the setup and so goes
            // past the reader and its checks.
            if (c.deck.empty()) {
                job.setup.symmetry.relations = c.relations;
                applySymmetry(job.setup, job.io.report(), job.state.geometry);
            } else {
                readRelations(job, c.deck);
            }
            ADD_FAILURE() << "no stop";
            continue;
        } catch (const JobStop& stop) {
            EXPECT_EQ(stop.exitStatus, ExitStatus::jobError);
        }
        const std::string report = job.io.capturedReport.str();
        // The subtraction on the next line is unsigned and would wrap round if the report were
        // shorter than the message.
        ASSERT_GE(report.size(), c.message.size());
        // The message must be the end of the report, whatever was echoed before it.
        EXPECT_EQ(report.substr(report.size() - c.message.size()), c.message) << report;
    }
}

}  // namespace
}  // namespace quorb
