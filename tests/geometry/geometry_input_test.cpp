/*
 * Feeds small decks to the geometry reader and checks the resulting atom table, masses, flags,
 * velocities and report text. Most tests go through readDeck, which sets the keywords, attaches
 * the deck text and then reads the geometry into the job. The table keeps angles in degrees after
 * reading, so tests that rebuild positions convert a copy to radians first. Rebuilt molecules sit
 * in their own frame, which is why they are compared by interatomic distances, except where the
 * frame itself is under test. Bad input is expected to end in a JobStop with its message already
 * in the captured report.
 */
#include "geometry/geometry_input.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/input_deck.h"
#include "common/job_stop.h"
#include "geometry/coordinates.h"
#include "geometry_fixtures.h"
#include "support/deck_job.h"

namespace quorb {
namespace {

using testing::distance;
using testing::radiansPerDegree;
using testing::setKeywords;

// Reads the geometry of `deckText` under `keywords`.
void readDeck(Job& job, const std::string& keywords, const std::string& deckText) {
    // The keywords have to be in place before readGeometry runs, since words such as DRC and VELO
    // change how the records are read.
    setKeywords(job, keywords);
    testing::buildJob(job, deckText, testing::JobStage::deckAttached);
    readGeometry(job.setup, job.state, job.io, job.state.geometry);
}

std::string cartesianRecord(const std::string& symbol, const Cartesian& p) {
    char line[120];
    // Each coordinate is followed by the flag 0 and no reference atoms are written. Ten decimals
    // keep the rounding error well below the 1e-8 tolerance used on distances.
    std::snprintf(line, sizeof line, "%s %.10f 0 %.10f 0 %.10f 0\n", symbol.c_str(), p[0], p[1], p[2]);
    return line;
}

std::vector<Cartesian> inRadiansBuilt(Job& job) {
    // Works on a copy, so the job's own table stays in degrees and can still be checked after the
    // call. Slot 0 is a length and needs no conversion.
    GeometryTable g = job.state.geometry;
    for (GeometryAtom& a : g.atoms) {
        a.coordinates[1] *= radiansPerDegree;
        a.coordinates[2] *= radiansPerDegree;
    }
    return buildCartesian(job.setup, job.state, job.io.report(), g);
}

struct InputErrorCase {
    std::string name;
    std::string keywords;
    std::string deck;
    std::string message;  // records as printed
    // True if the report must also hold the listing of the atoms read so far, false if it must
    // not.
    bool dataDump;
};

TEST(GeometryInput, InputErrorsStopTheJobWithTheirMessage) {
    // Four atoms without reference atoms are taken as Cartesian, which the velocity cases need in
    // order to get past the check on the coordinate type.
    const std::string cartesianFour = "N 0 0 0 0 0 0\nH 1.0 0 0 0 0 0\nH 0 0 1.0 0 0 0\nH 0 0 0 0 1.0 0\n";
    // Element words appear in upper case in the messages, so "Qq" is reported as (QQ). The
    // infinite values are finite decimal text too large for a double, such as 1E999, and 1d+99999
    // does the same with a D exponent. Atoms are counted from 1, so a fault in the second record
    // names atom 2.
    const std::vector<InputErrorCase> cases = {
        {"atomic number above 107", "", "C\nC 1.5 0 0 0 0 0 1\n108 1.0 0 90 0 0 0 2 1\n",
         "  ILLEGAL ATOMIC NUMBER\n", true},
        {"unknown symbol", "", "C\nQq 1.0 0 0 0 0 0 1\n", "  UNRECOGNIZED ELEMENT NAME: (QQ)\n", true},
        {"velocities for internal coordinates", "DRC VELO", "O\nH 0.96 1 0 0 0 0 1\n\n0 0 0\n0 0 0\n",
         " COORDINATES MUST BE CARTESIAN WHEN VELOCITYVECTOR IS USED.\n", false},
        {"two velocity numbers", "DRC VELO", cartesianFour + "\n0 0 0\n1 2\n0 0 0\n0 0 0\n",
         "\n            THERE MUST BE EXACTLY THREE VELOCITY DATA PER LINE\n", false},
        {"velocity records run out", "DRC VELO", cartesianFour + "\n0 0 0\n1 2 3\n",
         "\n            THERE MUST BE EXACTLY THREE VELOCITY DATA PER LINE\n", false},
        {"zero mass on a one-letter symbol", "", "C\nH0.0 1.0 0 0 0 0 1\n",
         "  ISOTOPIC MASS OF ATOM   2 IS NOT A POSITIVE NUMBER: (H0.0)\n", true},
        {"zero mass on a two-letter symbol", "", "Cl0\nH 1.3 0 0 0 0 0 1\n",
         "  ISOTOPIC MASS OF ATOM   1 IS NOT A POSITIVE NUMBER: (CL0)\n", true},
        {"negative mass on a one-letter symbol", "", "C\nH-2.014 1.0 0 0 0 0 1\n",
         "  ISOTOPIC MASS OF ATOM   2 IS NOT A POSITIVE NUMBER: (H-2.014)\n", true},
        {"negative mass on a two-letter symbol", "", "Cl-35\nH 1.3 0 0 0 0 0 1\n",
         "  ISOTOPIC MASS OF ATOM   1 IS NOT A POSITIVE NUMBER: (CL-35)\n", true},
        {"negative mass on a point charge", "", "C\n-1 1.0 0 0 0 0 1\n",
         "  ISOTOPIC MASS OF ATOM   2 IS NOT A POSITIVE NUMBER: (-1)\n", true},
        {"infinite mass", "", "C\nH1E999 1.0 0 0 0 0 1\n",
         "  ISOTOPIC MASS OF ATOM   2 IS NOT A POSITIVE NUMBER: (H1E999)\n", true},
        {"infinite bond", "", "C\nH 1e999999 0 0 0 0 0 1\n",
         "  GEOMETRY VALUE 1 OF ATOM   2 IS NOT A FINITE NUMBER\n", true},
        {"infinite angle", "", "C\nH 1.0 0 0 0 0 0 1\nH 1.0 0 -1e400 0 0 0 1 2\n",
         "  GEOMETRY VALUE 2 OF ATOM   3 IS NOT A FINITE NUMBER\n", true},
        {"infinite Cartesian z", "", cartesianFour + "H 1 0 1 0 1d+99999 0\n",
         "  GEOMETRY VALUE 3 OF ATOM   5 IS NOT A FINITE NUMBER\n", true},
    };
    for (const InputErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        Job job;
        try {
            readDeck(job, c.keywords, c.deck);
            // Without a stop there is no message to look for, so the case is recorded as failed
            // and the loop moves on to the next one.
            ADD_FAILURE() << "no stop";
            continue;
        } catch (const JobStop& stop) {
            EXPECT_EQ(stop.exitStatus, ExitStatus::jobError);
        }
        // The job is declared outside the try block, so the text printed before the stop can still
        // be read here.
        const std::string report = job.io.capturedReport.str();
        EXPECT_NE(report.find(c.message), std::string::npos) << report;
        // Comparing two truth values tests both directions: a missing listing fails where one is
        // expected, and a listing fails where none is.
        EXPECT_EQ(report.find(" DATA CURRENTLY READ IN ARE \n") != std::string::npos, c.dataDump) << report;
    }
}

TEST(GeometryInput, DataDumpListsTheAtomsReadBeforeTheFault) {
    Job job;
    // The third record is the faulty one, so the listing should hold the carbon atoms of the first
    // two records.
    EXPECT_THROW(readDeck(job, "", "C\nC 1.5 1 0 0 0 0 1\n108\n"), JobStop);
    const std::string atom2 = "   6     1.50000   1     0.00000   0     0.00000   0   1  0  0\n";
    const std::string report = job.io.capturedReport.str();
    // The listing starts straight after the message, and its first row is atom 1 with element 6.
    EXPECT_NE(report.find("  ILLEGAL ATOMIC NUMBER\n DATA CURRENTLY READ IN ARE \n   6  "), std::string::npos) << report;
    EXPECT_NE(report.find(atom2), std::string::npos) << report;
    // Atomic numbers fill four columns in the listing, so a row for the rejected record would
    // begin with " 108" on a new line.
    EXPECT_EQ(report.find("\n 108"), std::string::npos);
}

TEST(GeometryInput, ZeroAtomicNumberEndsTheGeometryLikeABlankRecord) {
    // The three endings are a record whose first number is 0, an empty record and a record of
    // blanks. The numbers after the 0 must not turn it into a third atom.
    for (const std::string end : {"0 1 2 3", "", "   "}) {
        Job job;
        readDeck(job, "", "O\nH 0.96 1 0 0 0 0 1\n" + end + "\nnext record\n");
        EXPECT_EQ(job.state.geometry.atomCount(), 2);
        std::string next;
        // The ending record has to be consumed with the geometry, so the next read returns the
        // record behind it. If it were left in the deck, whatever is read next would start one
        // record too early.
        ASSERT_TRUE(job.io.deck.readRecord(next));
        EXPECT_EQ(next.substr(0, 11), "next record");
    }
}

TEST(GeometryInput, ElementWordsAndIsotopicMasses) {
    struct Case {
        std::string word;
        int element;
        // Empty when the word gives no mass and the value must come from the mass table.
        std::optional<double> isotope;
    };
    // Digits after a symbol are a mass, so "H2.014" is element 1 with mass 2.014. A word that is
    // itself a number is an atomic number with its fraction dropped: "17.9" is element 17 and sets
    // no mass.
    const std::vector<Case> cases = {
        {"cl", 17, {}},          {"Cl", 17, {}},        {"H2.014", 1, 2.014},  {"c13.00335", 6, 13.00335},
        {"CL37.0", 17, 37.0},    {"-", 106, {}},        {"--", 105, {}},       {"+", 104, {}},
        {"++", 103, {}},         {"XX", 99, {}},        {"6", 6, {}},          {"17.9", 17, {}},
        {"Tv", 107, {}},         {"Cb", 102, {}},       {"he", 2, {}},         {"Cf", 98, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        Job job;
        // The made-up masses show where a value came from: chlorine gets 1017 from the table, but
        // 37 from the word "CL37.0".
        for (int z = 1; z <= 107; ++z) job.setup.parameters.atomicMassTable[static_cast<std::size_t>(z)] = 1000.0 + z;
        readDeck(job, "", c.word + ",0,0\n");
        ASSERT_EQ(job.state.geometry.atomCount(), 1);
        EXPECT_EQ(job.state.geometry.atom(1).element, c.element);
        // Element 99 is a dummy atom: it stays in the geometry but gets no entry in the mass list.
        if (c.element == 99) {
            EXPECT_TRUE(job.state.geometry.atomicMass.empty());
        } else {
            ASSERT_EQ(job.state.geometry.atomicMass.size(), 1u);
            EXPECT_DOUBLE_EQ(job.state.geometry.atomicMass[0], c.isotope.value_or(1000.0 + c.element));
        }
        // The report mentions an isotopic mass exactly when the word carried one.
        EXPECT_EQ(job.io.capturedReport.str().find("ISOTOPIC MASS") != std::string::npos, c.isotope.has_value());
    }
}

TEST(GeometryInput, IsotopicMassAppliesToItsOwnAtomOnly) {
    Job job;
    job.setup.parameters.atomicMassTable[1] = 1.00790;
    job.setup.parameters.atomicMassTable[8] = 15.99940;
    // Atom 2 is a dummy, so atom 3 owns the second entry of the mass list. The last hydrogen has
    // the same element as atom 3 but must still take its mass from the table.
    readDeck(job, "", "O\nXX 1.0 0 0 0 0 0 1\nH2.014 0.96 0 104 0 0 0 1 2\nH 0.96 0 104 0 180 0 1 3 2\n");
    EXPECT_EQ(job.state.geometry.atomicMass, (std::vector<double>{15.99940, 2.014, 1.00790}));
    // The message counts atoms as typed in the deck, dummy included, so the mass at index 1 is
    // reported for atom 3.
    EXPECT_NE(job.io.capturedReport.str().find(" FOR ATOM   3  ISOTOPIC MASS:        2.01400\n"), std::string::npos)
        << job.io.capturedReport.str();
}

TEST(GeometryInput, InternalDeckKeepsDegreesAndCompletesReferenceAtoms) {
    Job job;
    // Atom 2 can refer to atom 1 alone, so the typed 7 is replaced by 1. Atom 3 names no reference
    // atoms and is given 2 and 1, the atoms just before it.
    readDeck(job, "", "O\nH 0.96 1 0 0 0 0 7\nH 0.96 1 104.5 1 0 0\n");
    ASSERT_EQ(job.state.geometry.atomCount(), 3);
    EXPECT_TRUE(job.state.geometry.inputWasInternal);
    EXPECT_FALSE(job.state.geometry.cartesian);
    EXPECT_EQ(job.state.geometry.atom(2).referenceAtoms[0], 1);
    EXPECT_EQ(job.state.geometry.atom(3).referenceAtoms, (std::array<int, 3>{2, 1, 0}));
    // The angle is still in degrees at this stage; in radians it would be about 1.824.
    EXPECT_DOUBLE_EQ(job.state.geometry.atom(3).coordinates[1], 104.5);
    EXPECT_EQ(job.state.geometry.atom(3).flags[1], CoordinateFlag::optimise);
    EXPECT_EQ(job.io.capturedReport.str().find("WARNING"), std::string::npos);
}

TEST(GeometryInput, ThreeAtomsWithASmallAngleWarnButStayInternal) {
    Job job;
    // Reference atoms 1 and 2 are named on the last record, which settles the reading as internal
    // even though 0.5 and 5.0 could also be Cartesian components. The named atoms are kept and not
    // replaced by the default order 2, 1.
    readDeck(job, "", "O 0 0 0 0 0 0\nH 0.96 0 0 0 0 0\nH 0.5 0 5.0 0 0 0 1 2\n");
    EXPECT_TRUE(job.state.geometry.inputWasInternal);
    EXPECT_EQ(job.state.geometry.atom(3).referenceAtoms, (std::array<int, 3>{1, 2, 0}));
    // The match includes the blank lines around the warning, so its spacing in the report is fixed
    // as well.
    EXPECT_NE(job.io.capturedReport.str().find("\n\n           WARNING: INTERNAL COORDINATES ARE ASSUMED -\n"
                                            "           FOR THREE-ATOM SYSTEMS \n\n\n"),
              std::string::npos)
        << job.io.capturedReport.str();
}

// Internal coordinates leave atom 1's values, atom 2's angle and dihedral
// and atom 3's dihedral unused: with no reference atom named, a number in
// one of them makes a deck of fewer than four atoms Cartesian.  The warning
// stays where either reading fits.
TEST(GeometryInput, FewAtomsAreCartesianWhenAValueInternalCoordinatesLeaveUnusedIsSet) {
    struct Case {
        std::string name;
        std::string deck;
        // Whether the deck must be read as internal coordinates; false means Cartesian.
        bool internal;
        bool warning;
    };
    const std::string warning = "\n\n           WARNING: INTERNAL COORDINATES ARE ASSUMED -\n";
    // In "hydrogen fluoride along y" the 0.917 stands where atom 2 would have an angle, which
    // internal coordinates do not use, so the deck is Cartesian. In "three atoms along x" the
    // numbers are all in the first column, so either reading fits: the deck stays internal and
    // warns. In the last case atom 1 holds 0.1 and atom 3 has a dihedral of 30, but the named
    // reference atoms outweigh both.
    const std::vector<Case> cases = {
        {"water, atom 1 off the origin",
         "O 0.000 1 0.000 1 0.119 1\nH 0.000 1 0.763 1 -0.476 1\nH 0.000 1 -0.763 1 -0.476 1\n", false, false},
        {"hydrogen fluoride along y", "H 0 1 0 1 0 1\nF 0 1 0.917 1 0 1\n", false, false},
        {"hydrogen fluoride along z", "H 0 0 0 0 0 0\nF 0 0 0 0 0.917 0\n", false, false},
        {"hydrogen cyanide along z", "H 0 0 0 0 0 0\nC 0 0 0 0 1.07 0\nN 0 0 0 0 2.23 0\n", false, false},
        {"three atoms, only atom 3 out of the xy plane", "O\nH 0.96\nH 0.5 0 0.8 0 0.3 0\n", false, false},
        {"a lone atom off the origin", "Ar 1.0 0 2.0 0 3.0 0\n", false, false},
        {"hydrogen fluoride along x reads the same either way", "H 0 0 0 0 0 0\nF 0.917 0 0 0 0 0\n", true, false},
        {"three atoms along x", "H 0 0 0 0 0 0\nC 1.07 0 0 0 0 0\nN 2.23 0 0 0 0 0\n", true, true},
        {"water in internal coordinates without reference atoms", "O\nH 0.96 1\nH 0.96 1 104.5 1\n", true, false},
        {"reference atoms named", "O 0 0 0.1 0 0 0\nH 0.96 0 0 0 0 0 1\nH 0.96 0 104.5 0 30 0 1 2\n", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Job job;
        readDeck(job, "", c.deck);
        // The flag records how the deck was typed, so it tells which of the two readings was
        // chosen.
        EXPECT_EQ(job.state.geometry.inputWasInternal, c.internal);
        EXPECT_EQ(job.io.capturedReport.str().find(warning) != std::string::npos, c.warning)
            << job.io.capturedReport.str();
    }
}

// Cartesian geometries whose first atoms lie on a line become internal
// coordinates that rebuild them: a straight angle needs no dihedral, and an
// atom off the line takes its dihedral from an atom off the line.
TEST(GeometryInput, CartesianAtomsOnALineRebuildTheirDistances) {
    struct Case {
        std::string name;
        std::vector<Cartesian> positions;
    };
    // The vector (s, s, s) has length 1, so a step of 1.16 * s in each component moves 1.16 along
    // the diagonal.
    const double s = 1.0 / std::sqrt(3.0);
    // The last two cases differ in how far atom 4 lies from the line. Over a bond of 1.2, an
    // offset of 0.05 bends the chain by about 2.4 degrees, while 0.00005 bends it by about 0.002
    // degrees. Both must still rebuild the atoms that follow, whose dihedrals suffer if they are
    // measured from atoms that are nearly in line.
    const std::vector<Case> cases = {
        {"three along z", {{0, 0, 0}, {0, 0, 1.07}, {0, 0, 2.23}}},
        {"three along z, atom 3 between", {{0, 0, -1.18}, {0, 0, 1.18}, {0, 0, 0}}},
        {"three on a diagonal",
         {{1, 1, 1}, {1 + 1.16 * s, 1 + 1.16 * s, 1 + 1.16 * s}, {1 - 1.07 * s, 1 - 1.07 * s, 1 - 1.07 * s}}},
        {"four along x", {{0, 0, 0}, {1.06, 0, 0}, {2.26, 0, 0}, {3.32, 0, 0}}},
        {"four on a diagonal, order mixed",
         {{1.06 * s, 1.06 * s, 1.06 * s}, {3.32 * s, 3.32 * s, 3.32 * s}, {0, 0, 0}, {2.26 * s, 2.26 * s, 2.26 * s}}},
        {"three on a line, then one off it", {{0, 0, 0}, {1.2, 0, 0}, {2.3, 0, 0}, {0, 0, 1.0}}},
        {"three on a line, then a bent chain",
         {{0, 0, 0}, {0, 1.2, 0}, {0, -1.46, 0}, {0, 2.26, 0},  // a C-C#C-H line
          {1.03, -1.82, 0}, {-0.515, -1.82, 0.892}, {-0.515, -1.82, -0.892}, {-0.9, -1.5, 1.7}}},
        {"three on a line, then one just off it",
         {{0, 0, 0}, {1.2, 0, 0}, {2.4, 0, 0}, {3.6, 0.05, 0}, {3.0, 1.0, 1.0}, {4.4, 0.3, -0.9}}},
        {"three on a line, then one barely off it",
         {{0, 0, 0}, {1.2, 0, 0}, {2.4, 0, 0}, {3.6, 0.00005, 0}, {3.0, 1.0, 1.0}, {4.4, 0.3, -0.9}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string deck;
        // All atoms are carbon because the elements play no part in the distances compared here.
        for (const Cartesian& p : c.positions) deck += cartesianRecord("C", p);
        Job job;
        readDeck(job, "", deck);
        // The three-atom decks also count as Cartesian, because each has a number in a place that
        // internal coordinates leave unused.
        EXPECT_FALSE(job.state.geometry.inputWasInternal);
        const std::vector<Cartesian> built = inRadiansBuilt(job);
        ASSERT_EQ(built.size(), c.positions.size());
        for (std::size_t i = 0; i < built.size(); ++i) {
            // Taking j below i visits each pair once. Distances do not depend on where the rebuilt
            // molecule sits or how it is turned, so no fit is needed first.
            for (std::size_t j = 0; j < i; ++j) {
                EXPECT_NEAR(distance(built[i], built[j]), distance(c.positions[i], c.positions[j]), 1.0e-8)
                    << i << "-" << j;
            }
        }
    }
}

TEST(GeometryInput, FlagsOnCoordinatesThatDoNotExistAreClearedWithANotice) {
    // Each atom is flagged in all three slots, though atom 1 has no internal coordinates, atom 2
    // has a length, atom 3 adds an angle and atom 4 is the first with a dihedral. The -1 on atom 1
    // must be cleared just like the 1s.
    const std::string deck = "C 0 1 0 1 0 -1\nO 1.2 1 0 1 0 1 1\nH 1.1 1 120 1 0 1 1 2\nH 1.1 1 120 1 180 1 1 2 3\n";
    const std::string notice = "\n\n           AN UNOPTIMIZABLE GEOMETRIC PARAMETER HAS\n"
                               "           BEEN MARKED FOR OPTIMIZATION. THIS IS A NON-FATAL ERROR\n";
    Job job;
    readDeck(job, "", deck);
    const GeometryTable& g = job.state.geometry;
    const auto fixed = CoordinateFlag::fixed;
    const auto optimise = CoordinateFlag::optimise;
    EXPECT_EQ(g.atom(1).flags, (std::array<CoordinateFlag, 3>{fixed, fixed, fixed}));
    EXPECT_EQ(g.atom(2).flags, (std::array<CoordinateFlag, 3>{optimise, fixed, fixed}));
    EXPECT_EQ(g.atom(3).flags, (std::array<CoordinateFlag, 3>{optimise, optimise, fixed}));
    EXPECT_EQ(g.atom(4).flags, (std::array<CoordinateFlag, 3>{optimise, optimise, optimise}));
    // The notice does not end the job: the flags that make sense are kept and reading goes on.
    EXPECT_NE(job.io.capturedReport.str().find(notice), std::string::npos) << job.io.capturedReport.str();

    Job clean;
    // The flags here sit on a length, a length and an angle, which all exist, so the notice must
    // not appear.
    readDeck(clean, "", "C\nO 1.2 1\nH 1.1 1 120 1 0 0 1 2\n");
    EXPECT_EQ(clean.io.capturedReport.str().find("UNOPTIMIZABLE"), std::string::npos);
}

TEST(GeometryInput, DrcReadsFlagsAsLettersAndLeavesThemAll) {
    Job job;
    // T and F stand for marked and not marked, and lower case t works too. The last record mixes
    // the digit 0 with letters, and its 0 leaves the length unmarked.
    readDeck(job, "DRC", "C 0 T 0 F 0 F\nC 1.5 T\nH 1.1 T 110 F 0 0 1 2\nH 1.1 0 110 T -60 t 1 2 3\n");
    const GeometryTable& g = job.state.geometry;
    const auto fixed = CoordinateFlag::fixed;
    const auto marked = CoordinateFlag::optimise;
    // The mark on atom 1 survives although that atom has no internal coordinate. Without DRC the
    // same mark would be cleared with a notice.
    EXPECT_EQ(g.atom(1).flags, (std::array<CoordinateFlag, 3>{marked, fixed, fixed}));
    EXPECT_EQ(g.atom(2).flags, (std::array<CoordinateFlag, 3>{marked, fixed, fixed}));
    EXPECT_EQ(g.atom(3).flags, (std::array<CoordinateFlag, 3>{marked, fixed, fixed}));
    EXPECT_EQ(g.atom(4).flags, (std::array<CoordinateFlag, 3>{fixed, marked, marked}));
    EXPECT_DOUBLE_EQ(g.atom(4).coordinates[2], -60.0);
    EXPECT_EQ(g.atom(4).referenceAtoms, (std::array<int, 3>{1, 2, 3}));
    EXPECT_NE(job.io.capturedReport.str().find(" IN DRC MONITOR POTENTIAL ENERGY TURNING POINTS\n"), std::string::npos);
    EXPECT_EQ(job.io.capturedReport.str().find("UNOPTIMIZABLE"), std::string::npos);
}

TEST(GeometryInput, ReferenceDecksReproduceTheReferenceGeometries) {
    // The decks and the xyz files lie in sibling folders and are paired by file stem, so a new
    // deck needs an xyz file of the same name.
    const std::filesystem::path root = std::filesystem::path(QUORB_TEST_DATA) / "reference";
    int decks = 0;
    for (const auto& entry : std::filesystem::directory_iterator(root / "decks")) {
        if (entry.path().extension() != ".dat") continue;
        ++decks;
        SCOPED_TRACE(entry.path().filename().string());
        Job job;
        testing::buildJob(job, testing::readText(entry.path()), testing::JobStage::deckAttached);
        std::string keywordRecord;
        ASSERT_TRUE(job.io.deck.readRecord(keywordRecord));
        // Drops the first character of the record. An empty record would make substr throw, so
        // each deck needs a keyword line.
        setKeywords(job, keywordRecord.substr(1));
        // The geometry is read from the deck's current position, so the position is moved on by
        // hand past the records in front of it.
        job.io.deck.nextRecord = 3;
        readGeometry(job.setup, job.state, job.io, job.state.geometry);
        const testing::Molecule m =
            testing::readXyz((root / "geom" / entry.path().stem()).string() + ".xyz");
        ASSERT_EQ(job.state.geometry.atomCount(), static_cast<int>(m.positions.size()));
        // Atoms in the table are counted from 1 and the vector from 0, hence the i - 1.
        for (int i = 1; i <= job.state.geometry.atomCount(); ++i) EXPECT_EQ(job.state.geometry.atom(i).element, m.elements[i - 1]);
        // In these decks molecules of fewer than four atoms are typed in internal coordinates and
        // larger ones in Cartesian.
        EXPECT_EQ(job.state.geometry.inputWasInternal, m.positions.size() < 4);
        const std::vector<Cartesian> p = inRadiansBuilt(job);
        for (std::size_t i = 0; i < p.size(); ++i) {
            for (std::size_t j = 0; j < i; ++j) {
                EXPECT_NEAR(distance(p[i], p[j]), distance(m.positions[i], m.positions[j]), 2.0e-6);
            }
        }
    }
    // With no decks in the folder the loop would check nothing and still pass, so at least one
    // must have been found.
    EXPECT_GT(decks, 0);
}

TEST(GeometryInput, VelocitiesInTheInternalFrameAreStoredUnchanged) {
    // Atom 1 is at the origin, atom 2 on +x and atom 3 in the xy plane with y above 0. That is
    // already the internal frame, so the turn applied to the velocities is the identity. The
    // velocity records mix blanks, commas and a tab as separators.
    const std::string deck = cartesianRecord("C", {0, 0, 0}) + cartesianRecord("C", {1.2, 0, 0}) +
                             cartesianRecord("H", {0.3, 1.1, 0}) + cartesianRecord("H", {0.5, 0.4, 0.9}) +
                             "\n0.1 -0.2 0.3\n1, 2, 3\n-4\t5 6\n0 0 -7.5\n";
    Job job;
    readDeck(job, "DRC VELO", deck);
    const std::vector<double> expected = {0.1, -0.2, 0.3, 1, 2, 3, -4, 5, 6, 0, 0, -7.5};
    // The velocities are stored as one flat list, three numbers for each atom in deck order.
    ASSERT_EQ(job.setup.path.pathPoints.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) EXPECT_NEAR(job.setup.path.pathPoints[k], expected[k], 1.0e-9);
    EXPECT_FALSE(job.state.geometry.inputWasInternal);
}

TEST(GeometryInput, VelocitiesTurnWithTheMoleculeForManyAtoms) {
    // The velocity of every atom is set to its position relative to atom 1;
    // turned into the internal frame, it must equal the atom's position as
    // built from the internal coordinates (atom 2 on +x, atom 3 in the xy
    // plane with y > 0).  70 atoms: more than the 64 that a 200-value path
    // array could carry.
    std::mt19937 random(7);
    // The engine has a fixed seed, so repeated runs draw the same positions.
    std::uniform_real_distribution<double> coordinate(-4.0, 4.0);
    std::vector<Cartesian> positions;
    // A point is kept if it is more than 0.9 from the points already placed. The 69 earlier points
    // exclude at most 69 * 3.05 = 211 of the box volume of 512, so there is room for the last one
    // and the loop can finish. A larger count or spacing needs this sum done again.
    while (positions.size() < 70) {
        const Cartesian p{coordinate(random), coordinate(random), coordinate(random)};
        bool apart = true;
        for (const Cartesian& q : positions) apart = apart && distance(p, q) > 0.9;
        if (apart) positions.push_back(p);
    }
    std::string deck;
    for (const Cartesian& p : positions) deck += cartesianRecord("C", p);
    // The blank record ends the geometry, and the velocity records follow it.
    deck += "\n";
    for (const Cartesian& p : positions) {
        char line[100];
        // Subtracting atom 1 matches the built positions, which have atom 1 at the origin. What
        // remains between the two sets is a pure rotation, the part that velocities have to
        // follow.
        std::snprintf(line, sizeof line, "%.10f %.10f %.10f\n", p[0] - positions[0][0], p[1] - positions[0][1],
                      p[2] - positions[0][2]);
        deck += line;
    }

    Job job;
    readDeck(job, "IRC VELO", deck);
    // Three numbers for each of the 70 atoms make 210 values.
    ASSERT_EQ(job.setup.path.pathPoints.size(), 3u * positions.size());
    const std::vector<Cartesian> built = inRadiansBuilt(job);
    ASSERT_EQ(built.size(), positions.size());
    for (std::size_t i = 0; i < built.size(); ++i) {
        // Positions are compared directly here, not through distances, because the test is about
        // the direction of the axes. The velocity of atom i starts at index 3 * i.
        for (std::size_t s = 0; s < 3; ++s) EXPECT_NEAR(job.setup.path.pathPoints[3 * i + s], built[i][s], 1.0e-6) << i;
    }
}

}  // namespace
}  // namespace quorb
