// The final report of real single points, from the deck through COMPFG:
// record layouts, their order, and the values checked against the
// reference heats and against each other by physics.

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "common/job_stop.h"
#include "driver/keyword_catalogue.h"
#include "energy/heat_of_formation.h"
#include "report_fixtures.h"
#include "scf/density_matrix.h"

namespace quorb {
namespace {

// Runs reference decks through the calculation, then checks the captured report and the summary
// file record by record. OrderedLines walks the text with a cursor that only moves forward, so a
// record printed out of order counts as missing. fixedField and integerField check the layout of a
// record and hand back its number, which the tests compare with the state, with reference heats
// and with other printed values. Several tests change the job between evaluateDeck and
// writeFinalReportOf; that order matters, because the report is written from whatever state the
// job holds at that moment.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Walks the lines in order: every expected record must come after the previous one.
class OrderedLines {
public:
    // The lines are copied out of the text, so the string passed in may be a temporary, as in the
    // stop request test.
    explicit OrderedLines(const std::string& text) : lines_(linesOf(text)) {}

    // The next line that starts with `prefix`; fails the test when there is none.
    const std::string& next(const std::string& prefix) {
        // The scan starts at the cursor and leaves it one past the match, so lines stepped over
        // can't be found again. A short prefix such as four blanks matches the first line that
        // begins that way. That is why callers compare the whole returned line: the comparison
        // also shows that no other such line came earlier.
        for (; at_ < lines_.size(); ++at_)
            if (lines_[at_].rfind(prefix, 0) == 0) return lines_[at_++];
        // By now the cursor is at the end, so after one missing record the later calls of next
        // fail too and following returns empty lines. The first failure in the log is the one to
        // look at.
        ADD_FAILURE() << "no line starting with \"" << prefix << "\" in order";
        // The function returns a reference, so the empty line needs static storage to outlive the
        // call.
        static const std::string none;
        return none;
    }
    // The line after the last one returned.
    const std::string& following(std::size_t offset = 0) {
        static const std::string none;
        return at_ + offset < lines_.size() ? lines_[at_ + offset] : none;
    }
    // Makes following count from a later line, usually to pass over a line between a heading and
    // its values. No bounds check is needed here because next and following both test the cursor
    // before they index.
    void skip(std::size_t n) { at_ += n; }

private:
    std::vector<std::string> lines_;
    // Index of the first line not yet passed; it never decreases.
    std::size_t at_ = 0;
};

// The number in a fixed field: the line is prefix, a right-justified
// number of `width` characters with `decimals` decimals, then suffix.
bool isFixedPoint(const std::string& field, int decimals) {
    // Blanks, an optional minus, digits, a point and exactly `decimals` digits.
    std::size_t i = field.find_first_not_of(' ');
    // An empty or all-blank field has no number in it.
    if (i == std::string::npos) return false;
    if (field[i] == '-') ++i;
    while (i < field.size() && std::isdigit(static_cast<unsigned char>(field[i]))) ++i;
    // The digit loop may match nothing, so ".50000" and "-.50000" are accepted as well as
    // "0.50000". A field filled with asterisks stops here, since its first character is neither a
    // digit nor a point.
    if (i >= field.size() || field[i] != '.') return false;
    const std::string fraction = field.substr(i + 1);
    // The fraction runs to the end of the field, so a trailing blank or an exponent fails the
    // test. With 5 decimals "  -59.22420" passes, while "-59.2242" has only four digits after the
    // point and does not.
    return static_cast<int>(fraction.size()) == decimals &&
           fraction.find_first_not_of("0123456789") == std::string::npos;
}

// Checks total width, prefix, suffix and number format separately, so the log tells which part of
// a record is off. The checks are EXPECT rather than ASSERT because a fatal assertion can't be
// used in a function that returns a value. For the total energy the line is the prefix, 17 columns
// of number and " EV".
double fixedField(const std::string& line, const std::string& prefix, int width, int decimals,
                  const std::string& suffix = "") {
    EXPECT_EQ(line.size(), prefix.size() + static_cast<std::size_t>(width) + suffix.size()) << "[" << line << "]";
    EXPECT_EQ(line.substr(0, prefix.size()), prefix);
    // The substr calls below would throw on a start position past the end. NAN makes the caller's
    // comparisons fail as well, so a short line can't pass by accident.
    if (line.size() < prefix.size() + static_cast<std::size_t>(width)) return NAN;
    EXPECT_EQ(line.substr(prefix.size() + static_cast<std::size_t>(width)), suffix);
    const std::string field = line.substr(prefix.size(), static_cast<std::size_t>(width));
    EXPECT_TRUE(isFixedPoint(field, decimals)) << "[" << field << "]";
    return std::stod(field);
}

// The integer counterpart of fixedField without a suffix: the number must end exactly at the end
// of the line. The width check also catches text after the number, which stoi would ignore.
int integerField(const std::string& line, const std::string& prefix, int width) {
    EXPECT_EQ(line.size(), prefix.size() + static_cast<std::size_t>(width)) << "[" << line << "]";
    EXPECT_EQ(line.substr(0, prefix.size()), prefix);
    return std::stoi(line.substr(prefix.size()));
}

// Stops at the first token that is not a number, so callers cut off the row label with substr
// first. A label left in place gives an empty result, which the size assertions in the tests
// catch.
std::vector<double> numbersOf(const std::string& line) {
    std::istringstream in(line);
    std::vector<double> values;
    for (double v; in >> v;) values.push_back(v);
    return values;
}

// For rows that mix symbols and numbers, where numbersOf would stop at the first symbol.
std::vector<std::string> wordsOf(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// Fills a notice with blanks to 58 columns. The text must not be longer than that, because the
// subtraction is unsigned and would wrap to a huge count.
std::string padded58(const std::string& text) { return text + std::string(58 - text.size(), ' '); }

// Replaces the first line of the deck, which holds the keywords, and keeps its line break, so
// title and geometry stay as they were. The new text replaces all the old keywords; a caller that
// still wants 1SCF has to repeat it.
std::string withKeywords(std::string deck, const std::string& keywords) {
    deck.replace(0, deck.find('\n'), keywords);
    return deck;
}

// Goes down the report once, from top to bottom, so the order of the statements below is itself
// the check of the record order. Printed values are then tied to each other: energies to the heat,
// eigenvalues to the ionization potential, charges to the dipole.
TEST(SinglePointReport, WaterReportHasEveryRecordInOrderAndConsistentValues) {
    Job job;
    testing::useScratchFiles(job);
    double heat = 0.0;
    const std::string report = testing::reportOf(job, testing::referenceDeck("water.AM1.dat"), heat);
    OrderedLines r(report);

    EXPECT_EQ(r.next(" ----"), " " + std::string(79, '-'));
    EXPECT_EQ(r.following(), " AM1 1SCF" + std::string(71, ' '));
    EXPECT_EQ(r.next("    "), "    " + padded58(" 1SCF WAS SPECIFIED, SO BFGS WAS NOT USED"));
    EXPECT_EQ(r.following(), "    " + padded58(" SCF FIELD WAS ACHIEVED"));
    EXPECT_EQ(r.next("                              "), std::string(30, ' ') + "  AM1    CALCULATION");
    EXPECT_EQ(r.next(std::string(55, ' ') + "VERSION"), std::string(55, ' ') + "VERSION  5.00");

    const double printedHeat = fixedField(r.next("          FINAL HEAT"), "          FINAL HEAT OF FORMATION =", 17,
                                          5, " KCAL");
    EXPECT_NEAR(printedHeat, -59.2242, 0.05);  // reference heat
    // Half a unit of the fifth printed decimal, the most that rounding alone can change.
    EXPECT_NEAR(printedHeat, heat, 5e-6);
    const double total = fixedField(r.next("          TOTAL"), "          TOTAL ENERGY            =", 17, 5, " EV");
    const double electronic =
        fixedField(r.following(), "          ELECTRONIC ENERGY       =", 17, 5, " EV");
    const double core = fixedField(r.following(1), "          CORE-CORE REPULSION     =", 17, 5, " EV");
    // Three values rounded to five decimals can each be off by 5e-6, which adds up to 1.5e-5.
    EXPECT_NEAR(total, electronic + core, 1.5e-5);
    // 23.061 converts eV to kcal/mol. Rounding of the two printed energies is magnified by it to
    // about 2.3e-4, so the tolerance has to be wider than for the energies themselves.
    EXPECT_NEAR((electronic + core) * 23.061 + job.setup.basis.atomisationHeat, printedHeat, 1e-3);
    const double ip = fixedField(r.next("          IONIZATION"), "          IONIZATION POTENTIAL    =", 17, 5);
    EXPECT_EQ(integerField(r.following(), "          NO. OF FILLED LEVELS    =", 11), 4);  // 8 valence electrons
    const double weight = fixedField(r.following(1), "          MOLECULAR WEIGHT        =", 11, 3);
    EXPECT_NEAR(weight, 15.999 + 2 * 1.008, 0.0015);
    EXPECT_EQ(integerField(r.next("          SCF CALCULATIONS"), "          SCF CALCULATIONS  =   ", 14), 1);
    r.next("          COMPUTATION TIME");

    r.next("    ATOM   CHEMICAL");
    EXPECT_EQ(r.next("            INTERATOMIC"), "            INTERATOMIC DISTANCES");
    // H-H distance of an isosceles triangle: 2 r sin(angle / 2).
    const auto hh = numbersOf(r.next("     H    3").substr(11));
    ASSERT_EQ(hh.size(), 3u);
    EXPECT_NEAR(hh[0], 0.961348, 1e-6);
    EXPECT_NEAR(hh[1], 2 * 0.961347 * std::sin(103.528392 / 2 * 3.14159265358979 / 180), 2e-6);

    EXPECT_EQ(r.next("                  EIGENVALUES"), "                  EIGENVALUES");
    // Passes over the line between the heading and the row of values.
    r.skip(1);
    const std::string eigenLine = r.following();
    EXPECT_EQ(eigenLine.size(), 60u);  // six orbitals in F10.5
    const auto eigs = numbersOf(eigenLine);
    ASSERT_EQ(eigs.size(), 6u);
    for (std::size_t i = 1; i < eigs.size(); ++i) EXPECT_LE(eigs[i - 1], eigs[i]);
    // Four filled levels occupy indices 0 to 3, so eigs[3] is the highest occupied one. This
    // relies on the ascending order checked just above.
    EXPECT_NEAR(ip, -eigs[3], 1e-5);  // Koopmans: the highest occupied level
    EXPECT_GT(ip, 10.0);
    EXPECT_LT(ip, 14.0);

    EXPECT_EQ(r.next("              NET ATOMIC"), "              NET ATOMIC CHARGES AND DIPOLE CONTRIBUTIONS");
    r.next("         ATOM NO.   TYPE          CHARGE        ATOM  ELECTRON DENSITY");
    std::vector<double> charges;
    const double coreCharges[] = {6.0, 1.0, 1.0};
    for (int a = 0; a < 3; ++a) {
        const std::string line = r.following(static_cast<std::size_t>(a));
        // The first four widths, 12 + 9 + 2 + 4 = 27, cover the atom number and symbol. The two
        // numbers follow in 13 and 16 columns, which is why the text is cut at 27 below.
        ASSERT_EQ(line.size(), 12u + 9 + 2 + 4 + 13 + 16) << line;
        const auto values = numbersOf(line.substr(27));
        ASSERT_EQ(values.size(), 2u);
        // The net charge is the core charge less the electron density on the atom: 6 less the
        // density for oxygen, 1 less the density for a hydrogen.
        EXPECT_NEAR(values[0], coreCharges[a] - values[1], 1.5e-4);
        charges.push_back(values[0]);
    }
    // The molecule is neutral, and each of the three printed charges brings its own rounding error
    // into the sum.
    EXPECT_NEAR(charges[0] + charges[1] + charges[2], 0.0, 3e-4);
    // The two hydrogens are equivalent by symmetry, and oxygen draws electrons from both.
    EXPECT_NEAR(charges[1], charges[2], 1e-4);
    EXPECT_LT(charges[0], 0.0);

    EXPECT_EQ(r.next(" DIPOLE"), " DIPOLE           X         Y         Z       TOTAL");
    // The three rows under the heading are the point-charge part, the hybrid part and their sum,
    // each after an 11-column label. The fourth number of the sum row is the length of the vector.
    const auto pointCharge = numbersOf(r.following().substr(11));
    const auto hybrid = numbersOf(r.following(1).substr(11));
    const auto sum = numbersOf(r.following(2).substr(11));
    ASSERT_EQ(sum.size(), 4u);
    EXPECT_NEAR(sum[3], std::hypot(sum[0], sum[1], sum[2]), 2e-3);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(sum[k], pointCharge[k] + hybrid[k], 1.5e-3);
    EXPECT_NEAR(sum[2], 0.0, 1e-3);  // the molecule lies in the xy plane

    EXPECT_EQ(r.next("          CARTESIAN"), "          CARTESIAN COORDINATES ");
    r.next("    NO.       ATOM");
    r.skip(1);
    std::vector<std::vector<double>> xyz;
    for (int a = 0; a < 3; ++a) {
        const std::string line = r.following(static_cast<std::size_t>(a));
        // Sixteen columns (6 + 8 + 2) come before the coordinates, so substr(16) leaves just x, y
        // and z.
        EXPECT_EQ(line.size(), 6u + 8 + 2 + 14 + 30) << line;
        xyz.push_back(numbersOf(line.substr(16)));
    }
    for (int a = 1; a < 3; ++a)
        EXPECT_NEAR(std::hypot(xyz[a][0] - xyz[0][0], xyz[a][1] - xyz[0][1], xyz[a][2] - xyz[0][2]), 0.9613, 2e-4);
    // The point-charge column is 4.803 sum q r of the printed charges and positions.
    for (int k = 0; k < 2; ++k) {
        // 4.803 debye is the dipole of one elementary charge over one angstrom. Only x and y are
        // compared, because z is zero for this planar molecule. The wide tolerance covers the
        // rounding of printed charges and positions.
        double d = 0.0;
        for (int a = 0; a < 3; ++a) d += 4.803 * charges[static_cast<std::size_t>(a)] * xyz[a][k];
        EXPECT_NEAR(pointCharge[static_cast<std::size_t>(k)], d, 3e-3);
    }

    r.next("          ATOMIC ORBITAL ELECTRON POPULATIONS");
    r.skip(1);
    // The six orbital populations must add up to the 8 valence electrons; six rounding errors of
    // 5e-6 make the 3e-5 allowed here.
    double electrons = 0.0;
    for (double p : numbersOf(r.following())) electrons += p;
    EXPECT_NEAR(electrons, 8.0, 3e-5);
}

// Takes the deck back out of the summary and runs it in a second job. This catches a geometry that
// looks right in print but has lost digits, columns or flags needed for reading it in again.
TEST(SinglePointReport, SummaryRepeatsTheResultsAndItsGeometryReadsBackToTheSameHeat) {
    Job job;
    testing::useScratchFiles(job);
    double heat = 0.0;
    const std::string report = testing::reportOf(job, testing::referenceDeck("water.PM3.dat"), heat);
    const std::string summary = testing::readText(job.io.files.summary);
    OrderedLines s(summary);

    EXPECT_EQ(s.next("                     SUMMARY"), std::string(20, ' ') + " SUMMARY OF   PM3   CALCULATION");
    EXPECT_EQ(s.next("  H"), "  H2  O  ");
    EXPECT_EQ(s.next(" water"), " water at its PM3 minimum");
    EXPECT_EQ(s.following(), " reference geometry");
    EXPECT_EQ(s.next("    "), "    " + padded58(" 1SCF WAS SPECIFIED, SO BFGS WAS NOT USED"));
    const double summaryHeat =
        fixedField(s.next("          HEAT"), "          HEAT OF FORMATION       =", 17, 6, " KCAL");
    // The summary prints the heat with six decimals against five in the report, so the rounding
    // limit is ten times smaller here.
    EXPECT_NEAR(summaryHeat, heat, 5e-7);
    EXPECT_NEAR(summaryHeat, -53.3492, 0.1);
    const double dipole = fixedField(s.next("          DIPOLE"), "          DIPOLE                  =", 16, 5,
                                     " DEBYE");
    EXPECT_GT(dipole, 1.0);
    EXPECT_EQ(integerField(s.next("          NO. OF FILLED"), "          NO. OF FILLED LEVELS    =", 10), 4);
    const double ip = fixedField(s.next("          IONIZATION"), "          IONIZATION POTENTIAL    =", 17, 6, " EV");
    EXPECT_NEAR(ip, -job.state.orbitals.EIGS[3], 1e-6);
    fixedField(s.following(), "          MOLECULAR WEIGHT        =", 14, 3);
    EXPECT_EQ(integerField(s.following(1), "          SCF CALCULATIONS        =", 10), 1);
    EXPECT_EQ(s.next("          FINAL GEOMETRY"), "          FINAL GEOMETRY OBTAINED" + std::string(36, ' ') + "CHARGE");

    // The three deck lines and the atom records up to the terminating zero record.
    std::string deck;
    // next left the cursor just after the geometry heading, so offsets 0 to 2 are the keyword line
    // and the two title lines, and the atom records begin at offset 3.
    for (int k = 0; k < 3; ++k) deck += s.following(static_cast<std::size_t>(k)) + "\n";
    EXPECT_EQ(s.following(), " PM3 1SCF");
    std::size_t atomLines = 0;
    // The loop has no upper bound of its own. It ends at the zero record, or at the assertion on
    // an empty line, which is what following returns past the end of the text.
    for (std::size_t k = 3;; ++k) {
        const std::string line = s.following(k);
        ASSERT_FALSE(line.empty());
        if (line.rfind("  0 ", 0) == 0) {
            EXPECT_EQ(line, "  0    0.000000  0    0.000000  0    0.000000  0    0    0    0");
            break;
        }
        EXPECT_EQ(line.size(), 1u + 2 + 3 * 15 + 15 + 13) << line;
        deck += line + "\n";
        // Counted separately, since a summary with an atom left out could still be a readable
        // deck.
        ++atomLines;
    }
    EXPECT_EQ(atomLines, 3u);
    // The summary must go to its own file and leave no trace in the report.
    EXPECT_EQ(report.find("SUMMARY"), std::string::npos);

    // A fresh job, so nothing but the deck text can carry over from the first run.
    Job again;
    testing::useScratchFiles(again);
    EXPECT_NEAR(testing::evaluateDeck(again, deck), heat, 1e-4);
}

TEST(SinglePointReport, FirstReportRewindsTheSummaryAndLaterOnesAppend) {
    Job job;
    testing::useScratchFiles(job);
    {
        // Puts old content in the file before the first report. The inner block closes the stream,
        // so the text is on disk before the report opens the same file.
        std::ofstream old(job.io.files.summary);
        old << "LEFT OVER FROM AN EARLIER RUN\n";
    }
    double heat = 0.0;
    testing::reportOf(job, testing::referenceDeck("hydrogen.AM1.dat"), heat);
    // The second report uses the same job, so it counts as a later one and must keep the first
    // summary.
    testing::writeFinalReportOf(job, heat);
    const std::string summary = testing::readText(job.io.files.summary);
    EXPECT_EQ(summary.find("LEFT OVER"), std::string::npos);
    const std::size_t first = summary.find(" SUMMARY OF   AM1   CALCULATION");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(summary.find(" SUMMARY OF   AM1   CALCULATION", first + 1), std::string::npos);
    // Both summaries count the SCF calculations the results give; resetting
    // the count between reports is the calculation driver's business.
    OrderedLines r(summary);
    // One cursor serves both passes, so the second match has to come from the second summary.
    for (int report = 0; report < 2; ++report)
        EXPECT_EQ(integerField(r.next("          SCF CALCULATIONS"), "          SCF CALCULATIONS        =", 10),
                  job.results.scfCount);
    EXPECT_GE(job.results.scfCount, 1);
}

TEST(SinglePointReport, GradientNormAndVariableTableAppearWithGradientsOrALargeNorm) {
    struct Case {
        const char* keywords;
        double gradient;  // of the second variable; the first is 0
        bool shown;
    };
    // The norm alone brings out the section only above 2.0: exactly 2.0 stays hidden and 2.0001 is
    // shown. GRADIENTS brings it out even for a zero norm.
    const Case cases[] = {
        {" AM1 1SCF", 2.0, false},
        {" AM1 1SCF", 2.0001, true},
        {" AM1 1SCF GRADIENTS", 0.0, true},
    };
    for (const Case& c : cases) {
        Job job;
        testing::useScratchFiles(job);
        const double heat = testing::evaluateDeck(job, testing::referenceDeck("water.AM1.dat"));
        // The keywords are swapped after the calculation, so the three cases print the same
        // computed point and differ only in settings and gradient. The text is filled to 80
        // columns, and the settings must be read again from it to take effect.
        job.setup.keywords.text = std::string(c.keywords) + std::string(80 - std::string(c.keywords).size(), ' ');
        job.setup.settings = readJobSettings(job.setup.keywords);
        // Atom 2 slot 1 is a bond and atom 3 slot 2 an angle. The values given are zero, yet the
        // table must show 103.528392 for the angle, so it has to take its values from the
        // geometry.
        job.state.variables.append(2, 1, 0.0);
        job.state.variables.append(3, 2, 0.0);
        job.state.gradientVector = {0.0, c.gradient};
        const std::size_t start = job.io.capturedReport.str().size();
        testing::writeFinalReportOf(job, heat);
        const std::string report = job.io.capturedReport.str().substr(start);
        const std::string trace = std::string(c.keywords) + " " + std::to_string(c.gradient);
        // With a first component of 0 the norm is simply the second component.
        EXPECT_NEAR(job.results.GNORM, c.gradient, 1e-12) << trace;
        EXPECT_EQ(report.find("GRADIENT NORM") != std::string::npos, c.shown) << trace;
        EXPECT_EQ(report.find("FINAL  POINT  AND  DERIVATIVES") != std::string::npos, c.shown) << trace;
        if (!c.shown) continue;
        OrderedLines r(report);
        r.next("   PARAMETER     ATOM    TYPE");
        // Variable 2: the angle of atom 3, printed in degrees, per radian.
        const std::string line = r.following(1);
        EXPECT_EQ(line.substr(0, 37), "      2          3  H    ANGLE       ") << line;
        EXPECT_NEAR(std::stod(line.substr(37, 13)), 103.528392, 1e-6);
        EXPECT_EQ(line.substr(line.size() - 15), "  KCAL/RADIAN  ");
        EXPECT_NE(r.following().find("BOND"), std::string::npos);
        EXPECT_NE(r.following().find("KCAL/ANGSTROM"), std::string::npos);
    }
}

// A path point on the O-H bond (stretched off the minimum) or on the
// H-O-H angle: the coordinate in its unit, its gradient against the
// central difference of the heat, and no blank lines between the energies.
TEST(SinglePointReport, PathPointShowsTheReactionCoordinateAndItsGradient) {
    struct Case {
        int slot;
        double value;  // A or radians
        const char* valueLine;
        const char* unit;
        double printedValue;
    };
    const double degree = 3.14159265358979 / 180.0;
    // The bond is given and printed in angstroms. The angle goes in as radians (95 degrees is
    // about 1.658) and is printed in degrees, while its gradient stays per radian.
    const Case cases[] = {
        {1, 1.02, " ANGSTROMS", " KCAL/ANGSTROM", 1.02},
        {2, 95.0 * degree, " DEGREES", " KCAL/RADIAN  ", 95.0},
    };
    for (const Case& c : cases) {
        Job job;
        testing::useScratchFiles(job);
        testing::evaluateDeck(job, testing::referenceDeck("water.MNDO.dat"));
        // Central difference of the heat along the coordinate of atom 3.
        const double h = c.slot == 1 ? 1e-4 : 1e-4;
        // COMPFG takes one value per variable, so the list is cut down to the path coordinate
        // before it is called with a single number.
        job.state.variables.clear();
        job.state.variables.append(3, c.slot, c.value);
        const double slope = (COMPFG(job.setup, job.state, job.io, {c.value + h}, true, false) - COMPFG(job.setup, job.state, job.io, {c.value - h}, true, false)) / (2 * h);
        // This call must come after the two displaced ones: it brings the state back to the path
        // point itself, which is what the report prints.
        const double heat = COMPFG(job.setup, job.state, job.io, {c.value}, true, false);
        // On a path point the coordinate is held fixed, so it is named by pathAtom and pathSlot
        // and not by the variable list.
        job.state.variables.count = 0;
        job.setup.path.pathAtom = 3;
        job.setup.path.pathSlot = c.slot;

        const std::size_t start = job.io.capturedReport.str().size();
        testing::writeFinalReportOf(job, heat);
        const std::string report = job.io.capturedReport.str().substr(start);
        OrderedLines r(report);
        r.next("          FINAL HEAT");
        EXPECT_EQ(r.following().substr(0, 22), "          TOTAL ENERGY");
        // Counted from the line after the heat: total, electronic and core energy are offsets 0 to
        // 2, the coordinate is 3 and its gradient 4. A blank line in between would shift them and
        // fail here.
        EXPECT_EQ(r.following(3).substr(0, 27), "          FOR REACTION COOR") << report;
        const double x = fixedField(r.following(3), "          FOR REACTION COORDINATE =", 17, 5, c.valueLine);
        EXPECT_NEAR(x, c.printedValue, 1e-5);
        const double g = fixedField(r.following(4), "          REACTION GRADIENT       =", 17, 5, c.unit);
        // Two percent of the slope plus a fixed 0.05 leaves room for the differences between the
        // two ways of getting a derivative.
        EXPECT_NEAR(g, slope, 0.02 * std::abs(slope) + 0.05) << c.slot;
        // Near a minimum both gradients would be close to zero and would agree whatever was
        // printed; a steep point makes the comparison mean something.
        EXPECT_GT(std::abs(slope), 1.0);  // off the minimum
        r.next("          MOLECULAR WEIGHT");
        EXPECT_EQ(r.following().substr(0, 26), "          SCF CALCULATIONS");
        EXPECT_EQ(job.state.variables.count, 0u);  // the variable list is back
        // The summary marks the coordinate with -1.
        const std::string summary = testing::readText(job.io.files.summary);
        EXPECT_NE(summary.find(c.slot == 1 ? "  H    1.020000 -1" : "   95.000000 -1"),
                  std::string::npos)
            << summary;
    }
}

TEST(SinglePointReport, KeywordsSwitchTheMatrixAndAnalysisSections) {
    struct Case {
        const char* keyword;
        // Texts searched for anywhere in the report, without regard to order. Leading blanks
        // count: they limit a match to the indented form of a heading.
        std::vector<const char*> present, absent;
    };
    // The empty keyword is the baseline that shows which sections appear by default. The other
    // rows list what a keyword adds and, in some of them, what it takes away: VECT replaces the
    // plain eigenvalue list, DENSITY the orbital populations.
    const Case cases[] = {
        {"", {"EIGENVALUES", "INTERATOMIC DISTANCES", "CARTESIAN COORDINATES", "ATOMIC ORBITAL ELECTRON POPULATIONS"},
         {"FOCK MATRIX", "DENSITY MATRIX", "SIGMA-PI", "BONDING CONTRIBUTION", "BOND ORDERS", "ONE-ELECTRON",
          "MULLIKEN", "GRAPH", "EIGENVECTORS"}},
        {"VECT", {"EIGENVECTORS", "ROOT NO."}, {"   EIGENVALUES"}},
        {"NOINTER", {"CARTESIAN COORDINATES"}, {"INTERATOMIC DISTANCES"}},
        {"NOXYZ", {"NET ATOMIC CHARGES"}, {"CARTESIAN COORDINATES"}},
        {"FOCK", {" FOCK MATRIX IS "}, {}},
        {"DENSITY", {" DENSITY MATRIX IS "}, {"ATOMIC ORBITAL ELECTRON POPULATIONS"}},
        {"PI", {"SIGMA-PI BOND-ORDER MATRIX", "S-SIGMA", "P-SIGMA", "  P-PI "}, {}},
        {"BONDS", {"BONDING CONTRIBUTION OF EACH M.O.", "BOND ORDERS AND VALENCIES"}, {"ALPHA M.O."}},
        {"1ELECTRON", {" FINAL ONE-ELECTRON MATRIX "}, {}},
        {"MULLIK", {" MULLIKEN POPULATION ANALYSIS"}, {"DATA FOR GRAPH"}},
        {"GRAPH", {" DATA FOR GRAPH WRITTEN TO DISK"}, {"MULLIKEN POPULATION"}},
    };
    for (const Case& c : cases) {
        Job job;
        testing::useScratchFiles(job);
        double heat = 0.0;
        const std::string deck = withKeywords(testing::referenceDeck("water.AM1.dat"), std::string(" AM1 1SCF ") + c.keyword);
        std::string report;
        // A stop is recorded against its keyword and the loop goes on, so one failing keyword
        // doesn't hide the results of the rest.
        try {
            report = testing::reportOf(job, deck, heat);
        } catch (const JobStop& stop) {
            ADD_FAILURE() << c.keyword << " stopped: " << stop.message;
            continue;
        }
        for (const char* text : c.present) EXPECT_NE(report.find(text), std::string::npos) << c.keyword << ": " << text;
        for (const char* text : c.absent) EXPECT_EQ(report.find(text), std::string::npos) << c.keyword << ": " << text;
        // Checked for all the keywords, so a graphics file written without GRAPH fails as much as
        // a missing one.
        EXPECT_EQ(std::filesystem::exists(job.io.files.graphics), std::string(c.keyword) == "GRAPH") << c.keyword;
    }
}

// The radical has 7 valence electrons, 4 alpha and 3 beta. So Sz is (4 - 3) / 2 = 0.5, the lowest
// possible S**2 is 0.5 * 1.5 = 0.75, and the spin populations add up to 1.
TEST(SinglePointReport, UnrestrictedRadicalReportsSpinAndKeepsTheDensitiesConsistent) {
    Job job;
    testing::useScratchFiles(job);
    double heat = 0.0;
    const std::string report = testing::reportOf(job, testing::referenceDeck("methyl_radical.AM1.dat"), heat);
    OrderedLines r(report);
    EXPECT_EQ(integerField(r.next("          NO. OF ALPHA"), "          NO. OF ALPHA ELECTRONS  =", 11), 4);
    EXPECT_EQ(integerField(r.following(), "          NO. OF BETA  ELECTRONS  =", 11), 3);
    EXPECT_EQ(r.next("          ALPHA   EIGENVALUES"), "          ALPHA   EIGENVALUES");
    r.next("           BETA EIGENVALUES");
    const double sz = fixedField(r.next("                    (SZ)"), "                    (SZ)    =", 10, 6);
    const double s2 = fixedField(r.following(), "                    (S**2)  =", 10, 6);
    // Exact comparison works because the printed "0.500000" reads back as exactly 0.5.
    EXPECT_DOUBLE_EQ(sz, 0.5);
    EXPECT_GE(s2, 0.75 - 1e-6);  // <S^2> >= Sz(Sz + 1)
    EXPECT_LT(s2, 0.80);         // little spin contamination in the methyl radical
    r.next("          ATOMIC ORBITAL SPIN POPULATIONS");
    r.skip(1);
    double spin = 0.0;
    for (double v : numbersOf(r.following())) spin += v;
    EXPECT_NEAR(spin, 1.0, 5e-5);  // one unpaired electron

    // After the report PA is the alpha density again.
    const DensityMatrices& d = job.state.density;
    // If PA still held something else, such as the total or the spin density, its sum with PB
    // would no longer give P.
    for (std::size_t k = 0; k < d.P.values.size(); ++k) EXPECT_NEAR(d.PA.values[k] + d.PB.values[k], d.P.values[k], 1e-12);
    const std::string summary = testing::readText(job.io.files.summary);
    EXPECT_NE(summary.find("          (SZ)                    =         0.500000"), std::string::npos);
    EXPECT_NE(summary.find("          NO. OF BETA  ELECTRONS  =         3"), std::string::npos);
    EXPECT_NEAR(heat, 29.9435, 0.1);
}

TEST(SinglePointReport, UnrestrictedAnalysesSplitBySpin) {
    Job job;
    testing::useScratchFiles(job);
    double heat = 0.0;
    const std::string report = testing::reportOf(
        job, withKeywords(testing::referenceDeck("methyl_radical.MNDO.dat"), " 1SCF UHF BONDS SPIN HYPERFINE"), heat);
    OrderedLines r(report);
    r.next("          SPIN DENSITY MATRIX");
    r.next("              HYPERFINE COUPLING COEFFICIENTS");
    r.skip(1);
    // Four atoms, one record: symbol, atom number, coefficient, each 16
    // columns (the final skip of the last group writes nothing).
    const std::string line = r.following();
    // Four groups of 16 columns less the one unwritten column give 63. Atom n starts at column 16
    // (n - 1), hence the cut at 16 for the second atom.
    ASSERT_EQ(line.size(), 4u * 16 - 1) << line;
    EXPECT_EQ(line.substr(0, 6), "   C 1");
    EXPECT_EQ(line.substr(16, 6), "   H 2");
    r.next("          BONDING CONTRIBUTION OF EACH ALPHA M.O.");
    r.next("          BONDING CONTRIBUTION OF EACH BETA  M.O.");
    r.next("                    BOND ORDERS AND VALENCIES");
    // The heading without a spin label belongs to restricted calculations and must not appear
    // beside the alpha and beta ones.
    EXPECT_EQ(report.find("OF EACH M.O."), std::string::npos);
}

// After a stop request cpuSeconds runs 10^6 s ahead: the report leaves that
// offset out of its computation time, the summary keeps it (11.6 days).
TEST(SinglePointReport, StopRequestOffsetIsLeftOutOfTheReportTimeOnly) {
    Job job;
    testing::useScratchFiles(job);
    const double heat = testing::evaluateDeck(job, testing::referenceDeck("hydrogen.PM3.dat"));
    // Set after the calculation, so that only the reporting sees the shifted clock. The offset of
    // 1000000 s is 11 full days (950400 s) and a remainder of 49600 s.
    job.io.clock.stopOffset = 1.0e6f;
    job.io.clock.stopNoticePending = false;
    const std::size_t start = job.io.capturedReport.str().size();
    testing::writeFinalReportOf(job, heat);
    OrderedLines r(job.io.capturedReport.str().substr(start));
    const std::string time = r.next("          COMPUTATION TIME");
    EXPECT_EQ(time.find("DAY"), std::string::npos) << time;
    EXPECT_NE(time.find("SECONDS"), std::string::npos) << time;
    const std::string summary = testing::readText(job.io.files.summary);
    EXPECT_NE(summary.find("          COMPUTATION TIME = 11 DAYS"), std::string::npos) << summary;
}

TEST(SinglePointReport, CationIsReportedWithItsChargeAndItsDipoleAboutTheCentreOfMass) {
    Job job;
    testing::useScratchFiles(job);
    double heat = 0.0;
    const std::string report = testing::reportOf(job, testing::referenceDeck("ammonium.MNDO.dat"), heat);
    OrderedLines r(report);
    // The dipole of a charged system depends on the origin, so this value only makes sense
    // together with the check below that the printed coordinates are centred on the mass.
    const auto sum = numbersOf(r.next(" SUM").substr(11));
    ASSERT_EQ(sum.size(), 4u);
    EXPECT_NEAR(sum[3], 0.0, 0.01);  // a tetrahedral ion has no dipole about its centre of mass
    r.next("    NO.       ATOM");
    r.skip(1);
    // Mass-weighted centre of the printed coordinates is the origin.
    double centre[3] = {};
    double mass = 0.0;
    for (int a = 0; a < 5; ++a) {
        const auto words = wordsOf(r.following(static_cast<std::size_t>(a)));
        // Atom number, symbol, x, y and z; the assertion guards the indexing of words that
        // follows.
        ASSERT_EQ(words.size(), 5u);
        const double m = words[1] == "N" ? 14.007 : 1.008;
        for (int k = 0; k < 3; ++k) centre[k] += m * std::stod(words[2 + k]);
        mass += m;
    }
    for (double c : centre) EXPECT_NEAR(c / mass, 0.0, 2e-4);
    const std::string summary = testing::readText(job.io.files.summary);
    // The line breaks at both ends tie the match to the whole line, so extra text or decimals
    // would fail it.
    EXPECT_NE(summary.find("\n          CHARGE ON SYSTEM        =         1\n"), std::string::npos) << summary;
}

TEST(SinglePointReport, DenoutWritesTheDensityFileThatTheSCFReadsBack) {
    Job job;
    testing::useScratchFiles(job);
    double heat = 0.0;
    testing::reportOf(job, withKeywords(testing::referenceDeck("water.MNDO.dat"), " 1SCF DENOUT"), heat);
    const PackedMatrix alpha = job.state.density.PA;
    // Clearing the matrix first means that any value matching afterwards must have come from the
    // file. The near-exact comparison also requires the file to keep full precision.
    job.state.density.PA.values.assign(alpha.values.size(), 0.0);
    readDensityFile(job.setup, job.state, job.io, false);
    ASSERT_EQ(job.state.density.PA.values.size(), alpha.values.size());
    for (std::size_t k = 0; k < alpha.values.size(); ++k) EXPECT_DOUBLE_EQ(job.state.density.PA.values[k], alpha.values[k]);
}

TEST(SinglePointReport, UnwritableSummaryFileStopsWithAnError) {
    Job job;
    testing::useScratchFiles(job);
    // Has to follow useScratchFiles, which sets the paths. The parent directory does not exist, so
    // the file can't be opened.
    job.io.files.summary = testing::scratchPath(".no such directory") / "job.summary";
    const double heat = testing::evaluateDeck(job, testing::referenceDeck("hydrogen.MNDO.dat"));
    try {
        testing::writeFinalReportOf(job, heat);
        // Reached only when no stop was thrown, so a silently lost summary fails the test.
        ADD_FAILURE() << "the summary was lost without a word";
    } catch (const JobStop& stop) {
        EXPECT_EQ(stop.exitStatus, ExitStatus::jobError);
    }
    EXPECT_NE(job.io.capturedReport.str().find("SUMMARY FILE"), std::string::npos);
}

TEST(SinglePointReport, ScfFailurePrintsTheNoticeAndTheGeometryAndStopsWithoutSummary) {
    Job job;
    testing::useScratchFiles(job);
    const double heat = testing::evaluateDeck(job, testing::referenceDeck("water.AM1.dat"));
    // A converged point is marked as failed by hand, which gives the failure branch of the report
    // a complete state to print from. Both values are set after evaluateDeck, just before the
    // report reads them.
    job.state.exitReason = 9;
    job.state.scfStatus = 2;
    const std::size_t start = job.io.capturedReport.str().size();
    try {
        testing::writeFinalReportOf(job, heat);
        ADD_FAILURE() << "the report went on after an SCF failure";
    } catch (const JobStop& stop) {
        EXPECT_EQ(stop.exitStatus, ExitStatus::jobError);
        EXPECT_FALSE(stop.message.empty());
    }
    const std::string report = job.io.capturedReport.str().substr(start);
    OrderedLines r(report);
    EXPECT_EQ(r.next("    "), "    " + padded58(" A FAILURE HAS OCCURRED, TREAT RESULTS WITH CAUTION!!"));
    EXPECT_EQ(r.following(), "    " + padded58("  ++++----**** FAILED TO ACHIEVE SCF. ****----++++"));
    EXPECT_EQ(r.next(" FOR SOME"), " FOR SOME REASON THE SCF CALCULATION FAILED.");
    EXPECT_EQ(r.following(), " THE RESULTS WOULD BE MEANINGLESS, SO WILL NOT BE PRINTED.");
    EXPECT_EQ(r.following(1), " TRY TO FIND THE REASON FOR THE FAILURE BY USING \"PL\".");
    EXPECT_EQ(r.following(2), " CHECK YOUR GEOMETRY AND ALSO TRY USING SHIFT OR PULAY. ");
    // The geometry is still printed for diagnosis, while the heat must not appear anywhere in the
    // report.
    r.next("    ATOM   CHEMICAL");
    EXPECT_EQ(report.find("FINAL HEAT OF FORMATION"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(job.io.files.summary));
}

// The records the report used to change while printing: it brought angles
// into range, read the variables back, clipped orbital energies, rebuilt
// PA, kept distances, counts and status words in the state and converted
// Cartesian geometries in place.
void expectSameRecords(const CalculationState& before, const CalculationState& after, const std::string& trace) {
    ASSERT_EQ(after.geometry.atoms.size(), before.geometry.atoms.size()) << trace;
    for (std::size_t i = 0; i < before.geometry.atoms.size(); ++i) {
        const GeometryAtom &a = before.geometry.atoms[i], &b = after.geometry.atoms[i];
        EXPECT_EQ(b.element, a.element) << trace << " atom " << i + 1;
        EXPECT_EQ(b.coordinates, a.coordinates) << trace << " atom " << i + 1;
        EXPECT_EQ(b.referenceAtoms, a.referenceAtoms) << trace << " atom " << i + 1;
    }
    EXPECT_EQ(after.geometry.cartesian, before.geometry.cartesian) << trace;
    // Checks the stored entries as well as count, so an entry beyond the active ones that was
    // added or altered is noticed too.
    ASSERT_EQ(after.variables.entries.size(), before.variables.entries.size()) << trace;
    EXPECT_EQ(after.variables.count, before.variables.count) << trace;
    for (std::size_t k = 0; k < before.variables.entries.size(); ++k) {
        const OptimizationVariable &a = before.variables.entries[k], &b = after.variables.entries[k];
        EXPECT_EQ(std::tie(b.atom, b.slot, b.value), std::tie(a.atom, a.slot, a.value)) << trace << " variable " << k + 1;
    }
    EXPECT_EQ(after.gradientVector, before.gradientVector) << trace;
    EXPECT_EQ(after.GNORM, before.GNORM) << trace;
    EXPECT_EQ(after.heatOfFormation, before.heatOfFormation) << trace;
    EXPECT_EQ(after.exitReason, before.exitReason) << trace;
    EXPECT_EQ(after.scfStatus, before.scfStatus) << trace;
    EXPECT_EQ(after.scfCount, before.scfCount) << trace;
    EXPECT_EQ(after.orbitals.EIGS, before.orbitals.EIGS) << trace;
    EXPECT_EQ(after.orbitals.betaEigenvalues, before.orbitals.betaEigenvalues) << trace;
    EXPECT_EQ(after.orbitals.C, before.orbitals.C) << trace;
    EXPECT_EQ(after.density.P.values, before.density.P.values) << trace;
    EXPECT_EQ(after.density.PA.values, before.density.PA.values) << trace;
    EXPECT_EQ(after.density.PB.values, before.density.PB.values) << trace;
    EXPECT_EQ(after.distances.values, before.distances.values) << trace;
    EXPECT_EQ(after.coordinates, before.coordinates) << trace;
    EXPECT_EQ(after.translations.count, before.translations.count) << trace;
    EXPECT_EQ(after.conversionHasRun, before.conversionHasRun) << trace;
    EXPECT_EQ(after.keepReferenceAtoms, before.keepReferenceAtoms) << trace;
}

// For internal coordinates in radians: slot 2 must lie in 0 to pi and slot 3 in -pi to pi. An
// angle of -125 degrees or a dihedral of 540 degrees makes it true.
bool hasAngleOutOfRange(const GeometryTable& geometry) {
    const double pi = 3.14159265358979;
    for (const GeometryAtom& a : geometry.atoms)
        if (a.coordinates[1] < 0.0 || a.coordinates[1] > pi || std::abs(a.coordinates[2]) > pi) return true;
    return false;
}

// An optimised internal geometry with a dummy atom and angles outside
// 0..180 degrees, and an unrestricted Cartesian single point with every
// printout and file: the report prints the geometry in range and the
// outlying orbital energy as zero, and leaves the state as it was.
TEST(FinalReport, LeavesTheStateAsItWas) {
    // Without 1SCF in the keywords evaluateDeck goes through FLEPO. A 1 after a value marks it as
    // a variable, which gives five here: two bonds, two angles and the 540-degree dihedral.
    const std::string dummyDeck =
        " AM1 GRADIENTS DENOUT\n water with a dummy atom\n angles outside 0..180\n O\n"
        " XX  1.0 0   0.0 0    0.0 0  1 0 0\n"
        " H   0.96 1 -125.0 1   0.0 0  1 2 0\n"
        " H   0.96 1  125.0 1 540.0 1  1 2 3\n\n";
    struct Case {
        const char* name;
        std::string deck;
        bool cartesian;
    };
    const Case cases[] = {
        {"internal", dummyDeck, false},
        {"Cartesian",
         withKeywords(testing::referenceDeck("methyl_radical.MNDO.dat"),
                      " 1SCF XYZ UHF DENOUT GRAPH PI BONDS SPIN HYPERFINE MULLIK VECT GRADIENTS"),
         true},
    };
    for (const Case& c : cases) {
        Job job;
        testing::useScratchFiles(job, c.name);
        const double heat = testing::evaluateDeck(job, c.deck);
        ASSERT_EQ(job.state.geometry.cartesian, c.cartesian) << c.name;
        // Confirms that the optimisation left the conditions the test depends on: an angle still
        // out of range, the dummy atom in place and active variables. Otherwise an unchanged state
        // would prove nothing.
        if (!c.cartesian) {
            ASSERT_TRUE(hasAngleOutOfRange(job.state.geometry)) << c.name;
            ASSERT_EQ(job.state.geometry.atom(2).element, dummyElement);
            ASSERT_GT(job.state.variables.count, 0u);
        }
        job.state.orbitals.EIGS.back() = 1500.0;  // printed as 0
        // The snapshot is taken after the orbital energy is raised, so the comparison also shows
        // that the report clips only what it prints and not the stored value.
        const CalculationState before = job.state;
        const std::size_t start = job.io.capturedReport.str().size();
        testing::writeFinalReportOf(job, heat);
        const std::string report = job.io.capturedReport.str().substr(start);
        expectSameRecords(before, job.state, c.name);
        // This flag lives in job.io and not in the state, so the report may change it: it tells
        // the next report to append to the summary.
        EXPECT_FALSE(job.io.summaryFirstCall) << c.name;
        EXPECT_EQ(report.find("1500.0"), std::string::npos) << c.name;

        if (c.cartesian) continue;
        // The variable table shows the angles as brought into range.
        GeometryTable inRange = before.geometry;
        // Works on a copy of the saved geometry, giving the values the table should show while the
        // job keeps the originals.
        bringAnglesIntoRange(inRange);
        ASSERT_FALSE(hasAngleOutOfRange(inRange));
        OrderedLines r(report);
        r.next("   PARAMETER     ATOM    TYPE");
        for (std::size_t k = 0; k < before.variables.count; ++k) {
            const OptimizationVariable& v = before.variables.entries[k];
            const std::vector<std::string> words = wordsOf(r.following(k));
            // The words are the variable number, atom, symbol, type, value and gradient, so
            // words[4] is the value.
            ASSERT_GE(words.size(), 6u) << r.following(k);
            const double value = inRange.atom(v.atom).coordinates[static_cast<std::size_t>(v.slot - 1)];
            // Slot 1 is a length and is printed as stored; slots 2 and 3 are stored in radians and
            // printed in degrees, at 57.29577951 degrees per radian.
            EXPECT_NEAR(std::stod(words[4]), v.slot == 1 ? value : value * 57.29577951, 1e-6) << r.following(k);
        }
    }
}

}  // namespace
}  // namespace quorb
