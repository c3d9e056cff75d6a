/*
 * Checks the deck reader through the report it writes and the Job it leaves behind. Tests that
 * inspect the Job end the run at JobStage::deckRead through buildJobCatchingStops; those that need
 * just the report or the stop use runDeck, and the leading blank rule is tested by a direct call.
 * Atoms and slots count from 1, with slots 1 to 3 for bond length, angle and dihedral or for x, y
 * and z, while the vectors of variables and coordinates are indexed from 0. Decks give angles in
 * degrees, the Job holds them in radians.
 */
#include "driver/input_deck_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "driver/deck_runs.h"

namespace quorb {
namespace {

using testing::buildJobCatchingStops;
using testing::JobStage;
using testing_support::deck;
using testing_support::DeckRun;
using testing_support::methaneCartesian;
using testing_support::methaneInternal;
using testing_support::runDeck;
using testing_support::waterGeometry;

// Radians in one degree; expected angles are multiplied by it because the Job holds radians.
constexpr double degree = std::numbers::pi / 180.0;

// Matches a whole record, leading and trailing blanks included. The line end put in front of the
// report lets its first record match as well; a last record without a line end does not count.
bool hasLine(const std::string& report, const std::string& line) {
    return ("\n" + report).find("\n" + line + "\n") != std::string::npos;
}

double distance(const Cartesian& a, const Cartesian& b) {
    return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

// The three points must be distinct, as a zero distance would divide by zero. The angle is in
// radians, between 0 and pi.
double angleAt(const Cartesian& a, const Cartesian& centre, const Cartesian& b) {
    double dot = 0.0;
    for (int k = 0; k < 3; ++k) dot += (a[k] - centre[k]) * (b[k] - centre[k]);
    return std::acos(dot / (distance(a, centre) * distance(b, centre)));
}

// "Www Mmm dd hh:mm:ss yyyy" with English names; the day may start with a blank.
bool looksLikeRunDate(const std::string& date) {
    const std::string days = "MonTueWedThuFriSatSun";
    const std::string months = "JanFebMarAprMayJunJulAugSepOctNovDec";
    const auto digit = [&](std::size_t i) { return date[i] >= '0' && date[i] <= '9'; };
    // The length has to be checked before anything below indexes into the date; the lambda does no
    // check of its own.
    if (date.size() != 24) return false;
    // The remainder shows that the match starts on a name: "onT" is found at position 1 and
    // rejected. The comparison with npos is needed as well, because npos, 2^64 - 1 on a 64-bit
    // platform, is itself divisible by 3.
    const bool names = days.find(date.substr(0, 3)) % 3 == 0 && days.find(date.substr(0, 3)) != std::string::npos &&
                       months.find(date.substr(4, 3)) % 3 == 0 && months.find(date.substr(4, 3)) != std::string::npos;
    const bool separators = date[3] == ' ' && date[7] == ' ' && date[10] == ' ' && date[13] == ':' &&
                            date[16] == ':' && date[19] == ' ';
    const bool numbers = (date[8] == ' ' || digit(8)) && digit(9) && digit(11) && digit(12) && digit(14) &&
                         digit(15) && digit(17) && digit(18) && digit(20) && digit(21) && digit(22) && digit(23);
    return names && separators && numbers;
}

// Water with a dummy atom on the bisector: H-O-X is half of H-O-H.
constexpr std::string_view waterWithDummy =
    " O    0.00  0    0.00  0    0.0  0    0  0  0\n"
    " XX   1.00  0    0.00  0    0.0  0    1  0  0\n"
    " H    0.96  1   52.25  1    0.0  0    1  2  0\n"
    " H    0.96  1   52.25  1  180.0  1    1  2  3\n";

// The text moves right by one column until a second blank in a row absorbs the shift. In "AM1 PM3
// XYZ" the single blank moves along with the words and the double blank shrinks to one, so XYZ
// stays in its column.
TEST(LeadingBlankRule, ShiftsTheFirstWordUpToTwoBlanks) {
    struct Case {
        std::string line;
        std::string expected;
        // The expected return value: true when a character other than a blank was pushed out of
        // column 80.
        bool lostCharacter;
    };
    const std::string full(80, 'A');
    std::string alternating;  // "X X X ... X " : never two blanks in a row
    for (int i = 0; i < 40; ++i) alternating += "X ";
    const std::vector<Case> cases = {
        {"PM3 XYZ", " PM3 XYZ", false},
        {" PM3 XYZ", " PM3 XYZ", false},
        {"AM1  CHARGE=1", " AM1 CHARGE=1", false},  // the first of two blanks takes the carried character
        {"AM1 PM3  XYZ", " AM1 PM3 XYZ", false},
        {full, " " + std::string(79, 'A'), true},
        {alternating, " " + alternating.substr(0, 79), false},  // the blank of column 80 falls off
    };
    for (const Case& c : cases) {
        std::string line = c.line;
        // The rule works on records of 80 columns, so both the input and the expected text are
        // padded with blanks to that length.
        line.resize(80, ' ');
        std::string expected = c.expected;
        expected.resize(80, ' ');
        // The call changes the line in place, so the comparison of the text has to come after it.
        EXPECT_EQ(shiftToLeadingBlank(line), c.lostCharacter) << c.line;
        EXPECT_EQ(line, expected) << c.line;
    }
}

TEST(InputDeckReader, KeywordsUpperCasedAndShiftedTitlesKeepTheirCase) {
    Job job;
    const DeckRun run = buildJobCatchingStops(
        job, "0scf xyz\nWater Molecule\n  second Title\n" + std::string(waterGeometry), JobStage::deckRead);
    ASSERT_FALSE(run.stopStatus) << run.stopMessage;
    // The first keyword stood in column 1, so the line gains a leading blank besides its capitals.
    // The blank at the end of the expected text shows that padding follows directly after XYZ.
    EXPECT_EQ(job.setup.keywords.text.substr(0, 10), " 0SCF XYZ ");
    EXPECT_TRUE(job.setup.keywords.contains(" XYZ"));
    EXPECT_EQ(job.setup.firstTitle.substr(0, 16), " Water Molecule ");
    // This title already starts with blanks and stays where it is, whereas the first title moved
    // right by one column.
    EXPECT_EQ(job.setup.secondTitle.substr(0, 14), "  second Title");
    EXPECT_EQ(job.setup.keywords.text.size(), 80u);
}

TEST(InputDeckReader, WarnsWhenShiftingLosesTheLastCharacter) {
    // Four characters, then 15 times five, then the closing comma make 80. With no blank anywhere
    // the shift has nothing to absorb it and pushes out the last character.
    std::string keywords = "0SCF";
    for (int i = 0; i < 15; ++i) keywords += ",0SCF";
    keywords += ",";  // 80 characters: one word, removed whole by the catalogue
    const std::string title(80, 'T');
    const DeckRun run = runDeck(keywords + "\n" + title + "\n" + title + "\n" + std::string(waterGeometry));
    // A lost character brings a warning and nothing more; the job still runs to its end.
    EXPECT_FALSE(run.stopStatus) << run.stopMessage;
    EXPECT_TRUE(hasLine(run.report, "          WARNING-THE LAST KEYWORD MAY BE CORRUPTED"));
    EXPECT_TRUE(hasLine(run.report, " WARNING-THE LAST WORD IN FIRST COMMENT LINE MAY BE CORRUPTED"));
    EXPECT_TRUE(hasLine(run.report, " WARNING-THE LAST WORD IN SECOND COMMENT LINE MAY BE CORRUPTED"));
}

TEST(InputDeckReader, EchoWritesAtMostAThousandRecords) {
    // The trailer adds the blank line after the geometry, so the numbered records that follow lie
    // beyond the atoms.
    std::string text = deck(" ECHO 0SCF", waterGeometry, "\n");
    // Records 1-7 are the keyword line, the titles, water and a blank line.
    for (int i = 8; i <= 1100; ++i) text += "  record " + std::to_string(i) + "   \n";
    const DeckRun run = runDeck(text);
    EXPECT_FALSE(run.stopStatus) << run.stopMessage;
    EXPECT_TRUE(hasLine(run.report, "  ECHO 0SCF"));
    // The echo puts one blank before a record, so the two blanks in the deck become three here.
    EXPECT_TRUE(hasLine(run.report, "   record 1000"));  // trailing blanks removed
    // A plain search instead of hasLine, so the record would be found whatever its indentation.
    EXPECT_EQ(run.report.find("record 1001"), std::string::npos);
    EXPECT_TRUE(hasLine(run.report, "1"));  // the page break after the echo
}

TEST(InputDeckReader, HeaderCarriesMethodVersionAndDate) {
    struct Case {
        std::string keywords;
        std::string label;
    };
    // Labels are right-aligned in seven columns, the width of MINDO/3. Without a method keyword
    // the label is MNDO.
    for (const Case& c : std::vector<Case>{{" 0SCF", "   MNDO"}, {" 0SCF MINDO/3", "MINDO/3"},
                                           {" 0SCF AM1", "    AM1"}, {" 0SCF PM3", "    PM3"}}) {
        Job job;
        const DeckRun run = buildJobCatchingStops(job, deck(c.keywords, waterGeometry), JobStage::deckRead);
        ASSERT_FALSE(run.stopStatus) << run.stopMessage;
        EXPECT_EQ(job.setup.methodLabel, c.label);
        // The label follows 29 blanks, so its padding is part of the record that must match.
        EXPECT_TRUE(hasLine(run.report, std::string(29, ' ') + c.label + " CALCULATION RESULTS"))
            << c.keywords;
    }
    Job job;
    const DeckRun run = buildJobCatchingStops(job, deck(" 0SCF", waterGeometry), JobStage::deckRead);
    EXPECT_TRUE(looksLikeRunDate(job.setup.runDate)) << job.setup.runDate;
    // The date comes from the job itself, since it changes from run to run; its form is checked
    // separately in the line above.
    EXPECT_TRUE(hasLine(run.report, " *          QUORB:  VERSION  5.00               CALC'D. " + job.setup.runDate));
    // One blank and 79 stars fill a record of 80 columns.
    EXPECT_TRUE(hasLine(run.report, " " + std::string(79, '*')));
    // The site banner below the first star line is one 80-column record.
    const auto banner = run.report.find('\n') + 1;
    EXPECT_EQ(run.report.find('\n', banner) - banner, 80u);
    // One blank, 71 stars and the eight characters at the end again make 80 columns.
    EXPECT_TRUE(hasLine(run.report, " " + std::string(71, '*') + "043BY043"));
}

// One faulty deck for InputErrorsStopWithTheirMessage. The name appears in the trace of a failure.
struct ErrorDeck {
    const char* name;
    std::string deckText;
    std::vector<std::string> lines;  // records the stop must write, each a whole line
};

std::vector<ErrorDeck> errorDecks() {
    std::string twoHundredPoints;
    // 200 entries from 1.00 to 2.99. The value in the geometry is itself the first point of the
    // path, so the total comes to 201 and passes the limit by one.
    for (int k = 0; k < 200; ++k) twoHundredPoints += std::to_string(1.0 + 0.01 * k) + "\n";
    // The flag -1 makes the bond of atom 2 the reaction coordinate, starting at 1.10. A first
    // entry of 1.1 therefore repeats the starting point, as PointEqualToTheGeometry expects.
    const std::string bondPath =
        " O   0.00  0    0.0  0    0.0  0    0  0  0\n"
        " H   1.10 -1    0.0  0    0.0  0    1  0  0\n"
        " H   0.96  1  104.5  1    0.0  0    1  2  0\n";
    // Eight of the nine internal coordinates are marked; the dihedral of the last atom has flag 0,
    // and that one gap is enough for the stop under XYZ.
    const std::string methanePartial =
        " C   0.00  0    0.0   0    0.0  0    0  0  0\n"
        " H   1.09  1    0.0   0    0.0  0    1  0  0\n"
        " H   1.09  1  109.471 1    0.0  0    1  2  0\n"
        " H   1.09  1  109.471 1  120.0  1    1  2  3\n"
        " H   1.09  1  109.471 1  240.0  0    1  2  3\n";
    // The opposite case: Cartesian input with a single flag set, run without XYZ.
    const std::string methaneCartesianOneFlag =
        " C   0.0000  0   0.0000  0   0.0000  0\n"
        " H   1.0900  1   0.0000  0   0.0000  0\n"
        " H  -0.3633  0   1.0277  0   0.0000  0\n"
        " H  -0.3633  0  -0.5138  0   0.8900  0\n"
        " H  -0.3633  0  -0.5138  0  -0.8900  0\n";
    // The reaction coordinate belongs to the dummy atom, and a change to Cartesian coordinates
    // drops dummy atoms, so the path would lose its atom.
    const std::string dummyPath =
        " O    0.00  0    0.00  0    0.0  0    0  0  0\n"
        " XX   1.00 -1    0.00  0    0.0  0    1  0  0\n"
        " H    0.96  0   52.25  0    0.0  0    1  2  0\n"
        " H    0.96  0   52.25  0  180.0  0    1  2  3\n";
    // Compared as a whole record by hasLine, so letters and leading blanks must match exactly what
    // the program writes.
    const std::string absurd = "           THIS INVOLVES A LOGICALLLY ABSURD CHOICE";
    return {
        {"NoAtoms", " 0SCF\n title\n title\n\n", {"          NO ATOMS FOUND IN THE INPUT DECK"}},
        {"MissingDihedralReference",
         deck(" 0SCF",
              " C 0 0 0 0 0 0 0 0 0\n H 1.09 1 0 0 0 0 1 0 0\n H 1.09 1 109.5 1 0 0 1 2 0\n"
              " H 1.09 1 109.5 1 120 1 1 2 0\n"),
         {" ATOM NUMBER   4 IS ILLDEFINED"}},
        {"ReferenceToALaterAtom",
         deck(" 0SCF", " C 0 0 0 0 0 0 0 0 0\n H 1.09 1 0 0 0 0 1 0 0\n H 1.09 1 109.5 1 0 0 3 1 0\n"),
         {" ATOM NUMBER   3 IS ILLDEFINED"}},
        {"RepeatedReferenceAtom",
         deck(" 0SCF", " C 0 0 0 0 0 0 0 0 0\n H 1.09 1 0 0 0 0 1 0 0\n H 1.09 1 109.5 1 0 0 1 1 0\n"),
         {" ATOM NUMBER   3 IS ILLDEFINED"}},
        {"NegativeReferenceAtom",
         deck(" 0SCF",
              " C 0 0 0 0 0 0 0 0 0\n H 1.09 1 0 0 0 0 1 0 0\n H 1.09 1 109.5 1 0 0 1 2 0\n"
              " H 1.09 1 109.5 1 120 1 1 2 -3\n"),
         {" ATOM NUMBER   4 IS ILLDEFINED"}},
        {"TwoReactionCoordinates",
         deck(" 0SCF", " O 0 0 0 0 0 0 0 0 0\n H 0.96 -1 0 0 0 0 1 0 0\n H 0.96 1 104.5 -1 0 0 1 2 0\n",
              "\n1.0 1.1\n"),
         {" ONLY ONE REACTION COORDINATE PERMITTED"}},
        {"NllsqWithPath", deck(" NLLSQ 0SCF", bondPath, "\n1.2 1.3\n"),
         {" NLLSQ USED WITH REACTION PATH; THIS OPTION IS NOT ALLOWED"}},
        {"SigmaWithPath", deck(" SIGMA 0SCF", bondPath, "\n1.2 1.3\n"),
         {" SIGMA USED WITH REACTION PATH; THIS OPTION IS NOT ALLOWED"}},
        {"TwoHundredAndOnePathEntries", deck(" 0SCF", bondPath, "\n" + twoHundredPoints),
         {"    ONLY TWO HUNDRED POINTS ALLOWED IN REACTION COORDINATE"}},
        {"PointEqualToTheGeometry", deck(" 0SCF", bondPath, "\n1.1 1.2\n"),
         {" TWO ADJACENT POINTS ARE IDENTICAL:    1.100    1.100",
          " THIS IS NOT ALLOWED IN A PATH CALCULATION"}},
        {"TwoEqualPoints", deck(" 0SCF", bondPath, "\n1.2 1.3\n1.3\n"),
         {" TWO ADJACENT POINTS ARE IDENTICAL:    1.300    1.300"}},
        {"NoPathPoints", deck(" 0SCF", bondPath, "\n\n"),
         {"           NO POINTS SUPPLIED FOR REACTION PATH", "           GEOMETRY AS READ IN IS AS FOLLOWS"}},
        {"XyzOnPartlyMarkedInternal", deck(" XYZ 0SCF", methanePartial),
         {"           INTERNAL COORDINATES READ IN, AND CALCULATION ",
          "          TO BE RUN IN CARTESIAN COORDINATES, ",
          "          BUT NOT ALL COORDINATES MARKED FOR OPTIMISATION", absurd,
          "           SO THE CALCULATION IS TERMINATED AT THIS POINT"}},
        {"XyzOnInternalWithSymmetry", deck(" XYZ SYM 0SCF", methaneInternal, "\n 3 1 4 5\n"),
         {"           INTERNAL COORDINATES READ IN, AND SYMMETRY",
          "           SPECIFIED, BUT CALCULATION TO BE RUN IN CARTESIAN COORDINATES", absurd}},
        {"PartlyMarkedCartesian", deck(" 0SCF", methaneCartesianOneFlag),
         {"           CARTESIAN COORDINATES READ IN, AND CALCULATION ",
          "          TO BE RUN IN INTERNAL COORDINATES, ",
          "          BUT NOT ALL COORDINATES MARKED FOR OPTIMISATION",
          "          QUORB, BY DEFAULT, USES INTERNAL COORDINATES",
          "          TO SPECIFY CARTESIAN COORDINATES USE KEY-WORD :XYZ:",
          "          YOUR CURRENT CHOICE OF KEY-WORDS INVOLVES ALOGICALLLY ",
          "          ABSURD CHOICE SO THE CALCULATION IS TERMINATED AT THIS POINT"}},
        {"CartesianWithSymmetry", deck(" SYM 0SCF", methaneCartesian, "\n 2 1 3\n"),
         {"           CARTESIAN COORDINATES READ IN, AND SYMMETRY",
          "           SPECIFIED, BUT CALCULATION TO BE RUN IN INTERNAL COORDINATES",
          "          QUORB, BY DEFAULT, USES INTERNAL COORDINATES"}},
        {"XyzWithPathOnDummyAtom", deck(" XYZ 0SCF", dummyPath, "\n1.1 1.2\n"), {absurd}},
        // The stops of the keyword catalogue, the geometry reader and the
        // symmetry data, each through the whole reader.
        {"TwoMethods", deck(" AM1 PM3 0SCF", waterGeometry),
         {"           ONLY ONE OF MINDO, MNDO, AM1 AND PM3 ALLOWED", "           IMPOSSIBLE OPTION REQUESTED,"}},
        {"UnknownElement", deck(" 0SCF", " O 0 0 0 0 0 0 0 0 0\n QQ 0.96 1 0 0 0 0 1 0 0\n"),
         {"  UNRECOGNIZED ELEMENT NAME: (QQ)", " DATA CURRENTLY READ IN ARE "}},
        {"UndefinedSymmetryFunction", deck(" SYM 0SCF", methaneInternal, "\n 3 19 4\n"),
         {"          UNDEFINED SYMMETRY FUNCTION USED"}},
    };
}

TEST(InputDeckReader, InputErrorsStopWithTheirMessage) {
    for (const ErrorDeck& e : errorDecks()) {
        SCOPED_TRACE(e.name);
        const DeckRun run = runDeck(e.deckText);
        // Guards the dereference below. It also leaves the test at the first deck that does not
        // stop, so later decks are then not checked.
        ASSERT_TRUE(run.stopStatus.has_value());
        EXPECT_EQ(*run.stopStatus, ExitStatus::jobError);
        for (const std::string& line : e.lines) {
            // Each record must stand alone on its line in the report, while the stop message need
            // only contain it.
            EXPECT_TRUE(hasLine(run.report, line)) << "report lacks: [" << line << "]\n" << run.report;
            EXPECT_NE(run.stopMessage.find(line), std::string::npos) << "message lacks: [" << line << "]";
        }
        // A stopped run must not also carry the closing line of a finished one.
        EXPECT_EQ(run.report.find("== QUORB DONE =="), std::string::npos);
    }
}

TEST(InputDeckReader, PathPointsOverSeveralRecordsInInternalUnits) {
    // The deck spreads three points over two records with a comma, a blank line and a tab between
    // them; none of these ends the list or adds a point.
    Job job;
    const DeckRun run = buildJobCatchingStops(job,
                                              deck(" 0SCF",
                                                   " O   0.00  0    0.0  0    0.0  0    0  0  0\n"
                                                   " H   0.96  1    0.0  0    0.0  0    1  0  0\n"
                                                   " H   0.96  1  104.5 -1    0.0  0    1  2  0\n",
                                                   "\n 100, 110\n\n\t120\n"),
                                              JobStage::deckRead);
    ASSERT_FALSE(run.stopStatus) << run.stopMessage;
    // Atom 3 and slot 2 name the angle flagged -1 in the third record.
    EXPECT_EQ(job.setup.path.pathAtom, 3);
    EXPECT_EQ(job.setup.path.pathSlot, 2);
    // The angle in the geometry, 104.5, comes first, followed by the three entries of the deck,
    // all converted to radians.
    const std::vector<double> expected = {104.5 * degree, 100 * degree, 110 * degree, 120 * degree};
    // ASSERT because the loop below indexes both vectors by the expected length.
    ASSERT_EQ(job.setup.path.pathPoints.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) EXPECT_NEAR(job.setup.path.pathPoints[k], expected[k], 1e-12);
    EXPECT_TRUE(hasLine(run.report, "           POINTS ON REACTION COORDINATE"));
    // The report shows the points in degrees again, with two decimals.
    EXPECT_TRUE(hasLine(run.report, "            104.50  100.00  110.00  120.00"));
    // The reaction coordinate is not an optimisation variable.
    ASSERT_EQ(job.state.variables.count, 2u);
    EXPECT_EQ(job.state.variables.entries[1].atom, 3);
    EXPECT_EQ(job.state.variables.entries[1].slot, 1);
}

TEST(InputDeckReader, TwoHundredPathEntriesAreAccepted) {
    std::string points;
    // 199 entries, eight to a record, from 1.00 to 2.98. Together with the 0.96 of the geometry
    // that makes 200 points, the largest number accepted.
    for (int k = 0; k < 199; ++k) points += std::to_string(1.0 + 0.01 * k) + (k % 8 == 7 ? "\n" : " ");
    Job job;
    const DeckRun run = buildJobCatchingStops(job,
                                              deck(" 0SCF",
                                                   " O   0.00  0    0.0  0    0.0  0    0  0  0\n"
                                                   " H   0.96 -1    0.0  0    0.0  0    1  0  0\n"
                                                   " H   0.96  1  104.5  1    0.0  0    1  2  0\n",
                                                   "\n" + points + "\n"),
                                              JobStage::deckRead);
    ASSERT_FALSE(run.stopStatus) << run.stopMessage;
    ASSERT_EQ(job.setup.path.pathPoints.size(), 200u);
    // The last entry has k = 198, hence 1.0 + 1.98; finding it at the back shows that no entry was
    // cut off.
    EXPECT_NEAR(job.setup.path.pathPoints.back(), 2.98, 1e-12);
}

TEST(InputDeckReader, TwoReactionCoordinatesWithStep1DefineAGrid) {
    // Two flags of -1 stop the job in the deck TwoReactionCoordinates; here STEP1 and STEP2 turn
    // the same marks into a grid.
    Job job;
    const DeckRun run = buildJobCatchingStops(job,
                                              deck(" STEP1=0.1 STEP2=5 0SCF",
                                                   " O   0.00  0    0.0  0    0.0  0    0  0  0\n"
                                                   " H   0.96 -1    0.0  0    0.0  0    1  0  0\n"
                                                   " H   0.96  1  104.5 -1    0.0  0    1  2  0\n",
                                                   "\n1.0 2.0\n"),
                                              JobStage::deckRead);
    ASSERT_FALSE(run.stopStatus) << run.stopMessage;
    // A grid and a path exclude each other here: the path stays undefined although the deck has
    // numbers after the geometry.
    EXPECT_FALSE(job.setup.path.defined());
    ASSERT_TRUE(job.setup.grid.defined);
    // Read together with the slots below: the bond length of atom 2 is the first direction, the
    // angle of atom 3 the second.
    EXPECT_EQ(job.setup.grid.atom, (std::array<int, 2>{2, 3}));
    EXPECT_EQ(job.setup.grid.slot, (std::array<int, 2>{1, 2}));
    EXPECT_EQ(run.report.find("POINTS ON REACTION COORDINATE"), std::string::npos);
}

TEST(InputDeckReader, VariablesFollowAtomAndSlotOrderInRadians) {
    Job job;
    const DeckRun run = buildJobCatchingStops(job, deck(" 0SCF", methaneInternal), JobStage::deckRead);
    ASSERT_FALSE(run.stopStatus) << run.stopMessage;
    EXPECT_EQ(job.setup.realAtomCount, 5);
    // Pairs of atom and slot. Five atoms have 3 * 5 - 6 = 9 internal coordinates, as atom 1 has
    // none, atom 2 just a bond length and atom 3 no dihedral.
    const std::vector<std::array<int, 2>> order = {{2, 1}, {3, 1}, {3, 2}, {4, 1}, {4, 2},
                                                   {4, 3}, {5, 1}, {5, 2}, {5, 3}};
    ASSERT_EQ(job.state.variables.count, order.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
        EXPECT_EQ(job.state.variables.entries[k].atom, order[k][0]);
        EXPECT_EQ(job.state.variables.entries[k].slot, order[k][1]);
    }
    // Entry 2 is the pair {3, 2}, the angle of the third atom; entry 8 below is {5, 3}, the
    // dihedral of the last one.
    EXPECT_NEAR(job.state.variables.entries[2].value, 109.471 * degree, 1e-12);
    EXPECT_NEAR(job.state.variables.entries[8].value, 240.0 * degree, 1e-12);
    // The Cartesian coordinates printed are those of a regular tetrahedron.
    ASSERT_EQ(job.state.coordinates.size(), 5u);
    // Index 0 is the carbon, so these are the four C-H distances.
    for (int i = 1; i < 5; ++i) EXPECT_NEAR(distance(job.state.coordinates[0], job.state.coordinates[i]), 1.09, 1e-9);
    // The angle between atoms 4 and 5 is not in the deck; it follows from their dihedrals of 120
    // and 240 degrees. The tolerance is wide because 109.471 is the tetrahedral angle rounded to
    // three decimals.
    EXPECT_NEAR(angleAt(job.state.coordinates[3], job.state.coordinates[0], job.state.coordinates[4]), 109.471 * degree, 1e-4);
    EXPECT_TRUE(hasLine(run.report, "          CARTESIAN COORDINATES "));
    EXPECT_TRUE(hasLine(run.report, "    NO.       ATOM         X         Y         Z"));
}

TEST(InputDeckReader, NoxyzSuppressesTheCartesianPrintout) {
    const DeckRun run = runDeck(deck(" NOXYZ 0SCF", waterGeometry));
    EXPECT_FALSE(run.stopStatus) << run.stopMessage;
    // Both the heading and the column titles must be gone, so a table printed without its heading
    // would fail as well.
    EXPECT_FALSE(hasLine(run.report, "          CARTESIAN COORDINATES "));
    EXPECT_EQ(run.report.find("    NO.       ATOM"), std::string::npos);
    EXPECT_NE(run.report.find("(ANGSTROMS)"), std::string::npos);  // the geometry is still printed
}

TEST(InputDeckReader, XyzOnFullyMarkedInternalGeometryCentresAndDropsDummies) {
    Job job;
    // All five coordinates that define the hydrogens are marked, which lets the change to
    // Cartesian coordinates go ahead instead of stopping as it does for methanePartial.
    const DeckRun run = buildJobCatchingStops(job, deck(" XYZ 0SCF", waterWithDummy), JobStage::deckRead);
    ASSERT_FALSE(run.stopStatus) << run.stopMessage;
    EXPECT_EQ(run.report.find("ABSURD"), std::string::npos);
    const GeometryTable& g = job.state.geometry;
    // Checked before the coordinates are read below, as they are compared as x, y and z.
    ASSERT_TRUE(g.cartesian);
    // Four atoms went in and three remain; the elements below show that O and the two H keep their
    // order.
    ASSERT_EQ(g.atomCount(), 3);
    EXPECT_EQ(g.atom(1).element, 8);
    EXPECT_EQ(g.atom(2).element, 1);
    EXPECT_EQ(g.atom(3).element, 1);
    std::vector<Cartesian> xyz;
    Cartesian centroid{};
    for (const GeometryAtom& a : g.atoms) {
        xyz.push_back(a.coordinates);
        // A plain sum without masses, so the zero expected below means the centre of the positions
        // and not the centre of mass.
        for (int k = 0; k < 3; ++k) centroid[k] += a.coordinates[k];
    }
    for (double c : centroid) EXPECT_NEAR(c, 0.0, 1e-12);
    EXPECT_NEAR(distance(xyz[0], xyz[1]), 0.96, 1e-9);
    EXPECT_NEAR(distance(xyz[0], xyz[2]), 0.96, 1e-9);
    // Each hydrogen stands at 52.25 degrees to the dummy atom and the dihedral of 180 puts them on
    // opposite sides, so the angle between them is 104.5. It survives although the dummy atom is
    // gone.
    EXPECT_NEAR(angleAt(xyz[1], xyz[0], xyz[2]), 104.5 * degree, 1e-9);
    // Variables of old atoms 3 and 4 now address atoms 2 and 3 and hold x, y, z.
    const std::vector<std::array<int, 2>> order = {{2, 1}, {2, 2}, {3, 1}, {3, 2}, {3, 3}};
    ASSERT_EQ(job.state.variables.count, order.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
        const OptimizationVariable& v = job.state.variables.entries[k];
        EXPECT_EQ(v.atom, order[k][0]);
        EXPECT_EQ(v.slot, order[k][1]);
        // Compared exactly, since the variable must hold the same number as the table. Slots count
        // from 1, hence the subtraction for the array.
        EXPECT_EQ(v.value, g.atom(v.atom).coordinates[v.slot - 1]);
    }
}

TEST(InputDeckReader, XyzKeepsTranslationVectorsAsTheirComponents) {
    Job job;
    const DeckRun run = buildJobCatchingStops(job,
                                              deck(" XYZ 0SCF",
                                                   " H    0.00  0    0.0  0    0.0  0    0  0  0\n"
                                                   " H    0.74  1    0.0  0    0.0  0    1  0  0\n"
                                                   " TV   2.50  1   60.0  0    0.0  0    1  2  0\n"),
                                              JobStage::deckRead);
    ASSERT_FALSE(run.stopStatus) << run.stopMessage;
    // The vector is counted as a translation and yet keeps its row in the geometry table, so
    // atomCount() below gives 3.
    ASSERT_EQ(job.state.translations.count, 1);
    const GeometryTable& g = job.state.geometry;
    ASSERT_TRUE(g.cartesian);
    ASSERT_EQ(g.atomCount(), 3);
    EXPECT_EQ(g.atom(3).element, translationVectorElement);
    // 2.5 at 60 degrees to the x axis gives 1.25 and about 2.165. These are the components of the
    // vector itself; a shift of origin applied to the atoms must not alter them.
    EXPECT_NEAR(g.atom(3).coordinates[0], 2.5 * std::cos(60 * degree), 1e-9);
    EXPECT_NEAR(g.atom(3).coordinates[1], 2.5 * std::sin(60 * degree), 1e-9);
    EXPECT_NEAR(g.atom(3).coordinates[2], 0.0, 1e-12);
    // Compares a distance, not positions, as the two atoms may have been moved together.
    EXPECT_NEAR(distance(g.atom(1).coordinates, g.atom(2).coordinates), 0.74, 1e-12);
    ASSERT_EQ(job.state.variables.count, 2u);
    EXPECT_EQ(job.state.variables.entries[1].atom, 3);
    // The variable came in as the length 2.5 and now holds the x component, 1.25.
    EXPECT_EQ(job.state.variables.entries[1].value, g.atom(3).coordinates[0]);
}

TEST(InputDeckReader, CartesianInputStaysInternalWithoutXyz) {
    // Without XYZ the geometry is turned into internal coordinates, so both flags below are false:
    // neither the input nor the table in use has the form its neighbour has.
    Job job;
    const DeckRun run = buildJobCatchingStops(job, deck(" 0SCF", methaneCartesian), JobStage::deckRead);
    ASSERT_FALSE(run.stopStatus) << run.stopMessage;
    EXPECT_FALSE(job.state.geometry.inputWasInternal);
    EXPECT_FALSE(job.state.geometry.cartesian);
    // Three flags on each of five atoms give 15 variables, against the nine of the same molecule
    // entered in internal coordinates.
    EXPECT_EQ(job.state.variables.count, 15u);
    ASSERT_EQ(job.state.coordinates.size(), 5u);
    // The deck gives four decimals, so the bond lengths are not exactly 1.09: atom 3 has the
    // square root of 0.3633² + 1.0277², about 1.09002. The tolerance allows for that.
    for (int i = 1; i < 5; ++i) EXPECT_NEAR(distance(job.state.coordinates[0], job.state.coordinates[i]), 1.09, 2e-4);
}

}  // namespace
}  // namespace quorb
