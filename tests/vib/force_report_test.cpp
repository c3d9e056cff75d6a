// The report of a force job: its sections in order, the description of
// the vibrations, the Hessian of "DFORCE", the large-gradient paths and
// the THERMO table against the rigid-rotor harmonic-oscillator formulas.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/output_layout.h"
#include "vib/thermodynamic_properties.h"
#include "vib/vib_fixtures.h"

namespace quorb::testing {
namespace {

// Position of each text in `report`, in order; npos when one is missing
// or out of order.
bool inOrder(const std::string& report, const std::vector<std::string>& texts, std::string& missing) {
    // Each search starts behind the previous match, so a text that occurs only earlier counts as
    // missing, and one listed twice must be printed twice. On failure missing holds the first text
    // not found; on success it is left alone.
    std::size_t at = 0;
    for (const std::string& t : texts) {
        const std::size_t found = report.find(t, at);
        if (found == std::string::npos) {
            missing = t;
            return false;
        }
        at = found + t.size();
    }
    return true;
}

// The rotation member is the ROT keyword, the symmetry number the THERMO table needs, and linear
// picks which of the two linearity lines the report must hold.
struct ReportCase {
    const char* name;
    const char* method;
    const char* rotation;
    bool linear;
};

class ForceReports : public ::testing::TestWithParam<ReportCase> {};

TEST_P(ForceReports, SectionsInOrderAndEveryVibrationAbove50Described) {
    const ReportCase c = GetParam();
    // THERMO without arguments covers 200 to 400 K, which is why the list below looks for the
    // first and the last row of the table.
    const ForceJob f = runForceDeck(referenceForceDeck(c.name, c.method, std::string("FORCE THERMO ") + c.rotation));
    ASSERT_FALSE(f.run.stopStatus) << f.run.stopMessage;
    const VibrationResults& v = f.vibrations();
    const std::string& report = f.run.report;
    std::string missing;
    EXPECT_TRUE(inOrder(report,
                        {"HEAT OF FORMATION =", "INTERNAL COORDINATE DERIVATIVES", "GRADIENT NORM =",
                         "MOLECULAR WEIGHT =", "PRINCIPAL MOMENTS OF INERTIA IN CM(-1)",
                         "ORIENTATION OF MOLECULE IN FORCE CALCULATION",
                         "FIRST DERIVATIVES WILL BE USED IN THE CALCULATION OF SECOND DERIVATIVES", " STEP:   1 TIME =",
                         "FORCE MATRIX IN MILLIDYNES/ANGSTROM", "ZERO POINT ENERGY",
                         "VIBRATIONS ARE THE TRANSLATION AND ROTATION MODES", "NORMAL COORDINATE ANALYSIS",
                         "MASS-WEIGHTED COORDINATE ANALYSIS", "DESCRIPTION OF VIBRATIONS", "SYSTEM IS A GROUND STATE",
                         c.linear ? "MOLECULE IS LINEAR" : "MOLECULE IS NOT LINEAR",
                         "CALCULATED THERMODYNAMIC PROPERTIES", "    200  VIB.", "    400  VIB.",
                         "HEATS OF FORMATION ARE RELATIVE TO THE", "TOTAL CPU TIME:", "== QUORB DONE =="},
                        missing))
        << missing;
    EXPECT_EQ(report.find("FINAL HEAT OF FORMATION"), std::string::npos) << "no optimisation was needed";
    // The searches below start at this heading, so a similar line in an earlier section cannot
    // pass for a description.
    const std::size_t description = report.find("DESCRIPTION OF VIBRATIONS");
    for (std::size_t k = 0; k < v.frequencies.size(); ++k) {
        // The slash in the format begins a new line, so character 0 is the line break. The 14
        // characters kept are the 10 of the label with its leading blank and the 4 of the number.
        const std::string head = formatRecords("(/,' VIBRATION',I4)", {static_cast<int>(k + 1)}).substr(1, 14);
        const bool described = report.find(head, description) != std::string::npos;
        // Checked both ways: a mode at 49 cm^-1 must be left out just as one at 51 must appear.
        // The absolute value counts an imaginary mode by its size.
        EXPECT_EQ(described, std::abs(v.frequencies[k]) >= 50.0) << "mode " << k + 1 << " " << v.frequencies[k];
    }
    // Building the expected line with the same kind of format pins down its column widths and
    // rounding as well as the value.
    const std::string genuine = formatRecords("(/,10X,'THERE ARE',I3,' GENUINE VIBRATIONS IN THIS ','SYSTEM')",
                                              {v.genuineVibrationCount});
    EXPECT_NE(report.find(genuine), std::string::npos);
    EXPECT_NE(report.find(formatRecords("(/,/,10X,' ZERO POINT ENERGY',F12.3,' KILOCALORIES PER MOLE')",
                                        {v.zeroPointEnergy})),
              std::string::npos);
}

// The test name is the molecule alone, so a molecule can stand here only once; a second row for it
// would need the method in its name.
INSTANTIATE_TEST_SUITE_P(, ForceReports,
                         ::testing::Values(ReportCase{"water", "MNDO", "ROT=2", false},
                                           ReportCase{"ammonia", "AM1", "ROT=3", false},
                                           ReportCase{"ethylene", "PM3", "ROT=4", false},
                                           ReportCase{"carbon_dioxide", "AM1", "ROT=2", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ForceReport, DforcePrintsTheFullHessian) {
    const ForceJob plain = runForceDeck(referenceForceDeck("hydrogen_fluoride", "AM1", "FORCE"), "plain");
    const ForceJob full = runForceDeck(referenceForceDeck("hydrogen_fluoride", "AM1", "DFORCE"), "full");
    ASSERT_FALSE(plain.run.stopStatus || full.run.stopStatus);
    // The plain job shows that the heading comes from the keyword and is not printed by each force
    // job.
    EXPECT_EQ(plain.run.report.find("FULL FORCE MATRIX, INVOKED BY \"DFORCE\""), std::string::npos);
    const std::size_t at = full.run.report.find("FULL FORCE MATRIX, INVOKED BY \"DFORCE\"");
    ASSERT_NE(at, std::string::npos);
    // Six numbered rows, the largest element the stretch along the bond.
    const std::size_t condensed = full.run.report.find("FORCE MATRIX IN MILLIDYNES/ANGSTROM", at);
    // Cutting the block off at the condensed matrix keeps that matrix's own row labels out of the
    // check. Two atoms give 6 coordinates, so rows 1 and 6 are the first and the last.
    const std::string block = full.run.report.substr(at, condensed - at);
    for (const char* row : {"     1 ", "     6 "}) EXPECT_NE(block.find(row), std::string::npos) << row;
}

TEST(ForceReport, LargeGradientOptimisesFirstUnlessLet) {
    // Water with a bond stretched by 0.3 A.
    const std::string stretched = " MNDO FORCE\n water\n\n O\n H 1.26 1\n H 0.95 1 105.0 1 0.0 0 1 2\n\n";
    const ForceJob optimised = runForceDeck(stretched, "optimised");
    ASSERT_FALSE(optimised.run.stopStatus) << optimised.run.stopMessage;
    std::string missing;
    // The order shows the sequence of work: the refusal, the optimisation with its final heat,
    // then a new gradient norm and the analysis at the optimised geometry.
    EXPECT_TRUE(inOrder(optimised.run.report,
                        {"GRADIENT IS TOO LARGE TO ALLOW FORCE MATRIX TO BE CALCULATED, (LIMIT=10) **",
                         "GEOMETRY WILL BE OPTIMIZED FIRST", "USING FLEPO", "FINAL HEAT OF FORMATION",
                         "GRADIENT NORM =", "NORMAL COORDINATE ANALYSIS"},
                        missing))
        << missing;
    // The three genuine modes of water, 9 - 6, must all be real and high, which shows that the
    // force matrix was taken at a minimum and not at the stretched start.
    for (int k = 0; k < 3; ++k) EXPECT_GT(optimised.vibrations().frequencies[k], 1000.0);

    std::string let = stretched;
    // Replaces the 5 letters of the keyword only, so the second job starts from the same stretched
    // geometry and differs by its keywords alone.
    let.replace(let.find("FORCE"), 5, "FORCE LET THERMO ROT=2");
    const ForceJob continued = runForceDeck(let, "let");
    ASSERT_FALSE(continued.run.stopStatus) << continued.run.stopMessage;
    // Two separate notices are expected: LET overrides the general gradient limit, and THERMO adds
    // a warning with its own stricter limit of 0.2.
    EXPECT_TRUE(inOrder(continued.run.report,
                        {"** GRADIENT IS VERY LARGE, BUT SINCE \"LET\" IS USED, CALCULATION WILL CONTINUE",
                         "**** WARNING ****", "GRADIENT IS VERY LARGE FOR A THERMO CALCULATION",
                         "0.2 FOR THERMO", "NORMAL COORDINATE ANALYSIS", "CALCULATED THERMODYNAMIC PROPERTIES"},
                        missing))
        << missing;
    EXPECT_EQ(continued.run.report.find("GEOMETRY WILL BE OPTIMIZED FIRST"), std::string::npos);
}

// The rigid-rotor harmonic-oscillator functions of an ideal gas at
// temperature T, as a textbook writes them, with the program's constants.
struct Textbook {
    // For vibration, rotation and translation in turn: q is the partition function, h the enthalpy
    // in cal/mol, c the heat capacity and s the entropy, both in cal/mol/K.
    double qVib, hVib, cVib, sVib, qRot, hRot, cRot, sRot, qTra, hTra, cTra, sTra;
};

Textbook textbook(const VibrationResults& v, double sigma, double T) {
    // R is in cal/mol/K and the rest in CGS units. They must equal the constants behind the
    // printed table: the modern speed of light, 2.99792e10, would shift x by about 5 parts in
    // 100000, far beyond the relative tolerance on hVib.
    const double R = 1.98726, h = 6.626e-27, c = 2.99776e10, k = 1.3807e-16, amu = 1.6606e-24;
    // qVib is a product over the modes and so starts at 1; the other vibrational terms are sums.
    Textbook t{1.0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // Only genuine modes enter: for a trivial one near zero, 1 - exp(-x) would vanish and qVib
    // grow without bound.
    for (int i = 0; i < v.genuineVibrationCount; ++i) {
        // The ratio of the vibrational quantum to kT: 1000 cm^-1 at 298 K gives x = 4.83 and a
        // factor of 1.008 in qVib. Energies count from the lowest level, so the zero-point energy
        // is not part of hVib.
        const double x = h * c * v.frequencies[static_cast<std::size_t>(i)] / (k * T);
        t.qVib /= 1.0 - std::exp(-x);
        t.hVib += R * T * x / (std::exp(x) - 1.0);
        t.cVib += R * x * x * std::exp(x) / std::pow(std::exp(x) - 1.0, 2);
        t.sVib += R * (x / (std::exp(x) - 1.0) - std::log(1.0 - std::exp(-x)));
    }
    const auto& B = v.rotationalConstants;  // cm^-1
    // kT as a wavenumber, 207 cm^-1 at 298 K, so that it can be divided by the rotational
    // constants directly.
    const double theta = k * T / (h * c);
    // A linear molecule turns about two axes only, so it gets R * T and R where three axes give
    // 1.5 times as much. It uses the single constant B[1], as the one for its own axis has no
    // meaning.
    if (v.linear) {
        t.qRot = theta / (sigma * B[1]);
        t.hRot = R * T;
        t.cRot = R;
        t.sRot = R * (std::log(t.qRot) + 1.0);
    } else {
        t.qRot = std::sqrt(3.14159 * theta * theta * theta / (B[0] * B[1] * B[2])) / sigma;
        t.hRot = 1.5 * R * T;
        t.cRot = 1.5 * R;
        t.sRot = R * (std::log(t.qRot) + 1.5);
    }
    // The partition function per cubic centimetre. The entropy below multiplies it by k * T /
    // 1.01325e6, the volume per molecule at one atmosphere in dyn/cm^2.
    t.qTra = std::pow(2.0 * 3.14159 * v.molecularWeight * amu * k * T / (h * h), 1.5);
    // 1.5 from the motion and 1 from the pressure-volume term, which makes this an enthalpy and
    // not an energy.
    t.hTra = 2.5 * R * T;
    t.cTra = 2.5 * R;
    t.sTra = R * (std::log(t.qTra * k * T / 1.01325e6) + 2.5);
    return t;
}

std::vector<double> numbersAfter(const std::string& report, const std::string& key, std::size_t from) {
    // The key must occur at or after from, as nothing here handles a failed search. The text read
    // ends at the line break, so numbers of the next row are not picked up.
    const std::size_t at = report.find(key, from);
    std::istringstream line(report.substr(at + key.size(), report.find('\n', at) - at - key.size()));
    std::vector<double> values;
    // Reading stops at the first word that is not a number, so the size of the result depends on
    // the line.
    for (double x; line >> x;) values.push_back(x);
    return values;
}

TEST(Thermo, TableFollowsTheRigidRotorHarmonicOscillatorFormulas) {
    for (const char* name : {"water", "carbon_dioxide"}) {
        for (int T : {298, 1000}) {
            // Equal limits give a table with a single row, whatever the step of 7, so the searches
            // below can only hit the temperature meant.
            const std::string range = "THERMO(" + std::to_string(T) + "," + std::to_string(T) + ",7) ROT=2";
            const ForceJob f = runForceDeck(referenceForceDeck(name, "PM3", "FORCE " + range), name);
            ASSERT_FALSE(f.run.stopStatus) << f.run.stopMessage;
            const VibrationResults& v = f.vibrations();
            ASSERT_TRUE(v.thermo);
            ASSERT_EQ(v.thermo->rows.size(), 1u);
            const std::string& r = f.run.report;
            // As the slash begins a new line, character 0 is dropped; 7 columns of temperature and
            // 6 characters of label make the 13.
            const std::size_t table = r.find(formatRecords("(/,I7,'  VIB.')", {T}).substr(1, 13));
            ASSERT_NE(table, std::string::npos) << name << " " << T;
            // The symmetry number 2.0 has to match ROT=2 in the keywords, since it divides qRot
            // and lowers sRot.
            const Textbook t = textbook(v, 2.0, T);
            const std::vector<double> vib = numbersAfter(r, "VIB.", table), rot = numbersAfter(r, "ROT.", table),
                                      tra = numbersAfter(r, "TRA.", table), tot = numbersAfter(r, "TOT.", table);
            const std::string where = std::string(name) + " at " + std::to_string(T) + " K";
            // Partition functions are compared relative to their size, the other columns mostly by
            // a fixed amount: 6.0e-6 is just over half a unit in the fifth decimal. The part
            // proportional to hVib allows for rounding in large values.
            EXPECT_NEAR(vib[0], t.qVib, 1.0e-3 * t.qVib) << where;
            EXPECT_NEAR(vib[1], t.hVib, 6.0e-6 + 1.0e-7 * t.hVib) << where;
            EXPECT_NEAR(vib[2], t.cVib, 6.0e-6) << where;
            EXPECT_NEAR(vib[3], t.sVib, 6.0e-6) << where;
            EXPECT_NEAR(rot[0], t.qRot, 6.0e-3 * t.qRot) << where;
            EXPECT_NEAR(rot[1], t.hRot, 6.0e-4) << where;
            EXPECT_NEAR(rot[2], t.cRot, 6.0e-4) << where;
            EXPECT_NEAR(rot[3], t.sRot, 6.0e-4) << where;
            EXPECT_NEAR(tra[0], t.qTra, 6.0e-3 * t.qTra) << where;
            EXPECT_NEAR(tra[1], t.hTra, 6.0e-4) << where;
            EXPECT_NEAR(tra[2], t.cTra, 6.0e-4) << where;
            EXPECT_NEAR(tra[3], t.sTra, 6.0e-4) << where;
            // Enthalpies, heat capacities and entropies of the three motions add up. In the total
            // row element 0 is the heat of formation, not a partition function, so elements 1 to 3
            // still line up with the rows above.
            const double H = t.hVib + t.hRot + t.hTra;
            EXPECT_NEAR(tot[1], H, 6.0e-5 + 1.0e-8 * H) << where;
            EXPECT_NEAR(tot[2], t.cVib + t.cRot + t.cTra, 6.0e-5) << where;
            EXPECT_NEAR(tot[3], t.sVib + t.sRot + t.sTra, 6.0e-5) << where;
            // The heat of formation corrected from 298 K by the enthalpy change.
            const Textbook t298 = textbook(v, 2.0, 298);
            const double H298 = t298.hVib + t298.hRot + t298.hTra;
            // The table's enthalpies are in cal/mol and the heat in kcal/mol, hence the division
            // by 1000. At 298 K the correction is zero and the heat itself must appear.
            EXPECT_NEAR(tot[0], v.heatOfFormation + (H - H298) / 1000.0, 6.0e-4) << where;
        }
    }
}

TEST(Thermo, TemperatureRangesOfTheKeyword) {
    struct Range {
        const char* keyword;
        int lower, upper, step;
    };
    // A missing upper limit, or one below the lower, becomes lower + 200; a lower limit of 50 is
    // raised to 100 and a step of 0 to 1. The steps chosen by default fit a twentieth of the span
    // cut down to a round number: 1000 / 20 = 50, but 60 / 20 = 3 gives 2 and 2900 / 20 = 145
    // gives 100.
    for (const Range& c : {Range{"THERMO", 200, 400, 10}, Range{"THERMO(300)", 300, 500, 10},
                           Range{"THERMO(300,200)", 300, 500, 10}, Range{"THERMO(100,1100)", 100, 1100, 50},
                           Range{"THERMO(100,160)", 100, 160, 2}, Range{"THERMO(100,3000)", 100, 3000, 100},
                           Range{"THERMO(200,400,0)", 200, 400, 1}, Range{"THERMO(50,250)", 100, 250, 5}}) {
        // A new job for each case keeps settings from carrying over; the keyword line is all it
        // needs, as no molecule is read.
        Job job;
        setKeywords(job, std::string(c.keyword) + " ROT=1");
        const TemperatureRange r = temperatureRange(job.setup.settings.thermoTemperatures);
        EXPECT_EQ(r.lower, c.lower) << c.keyword;
        EXPECT_EQ(r.upper, c.upper) << c.keyword;
        EXPECT_EQ(r.step, c.step) << c.keyword;
    }
}

}  // namespace
}  // namespace quorb::testing

namespace quorb::testing {
namespace {

// The heat of every point an IRC printed, in order.
std::vector<double> ircHeats(const std::string& report) {
    std::vector<double> heats;
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);) {
        // The percent sign marks the lines of path points, and the line with REF is left out so
        // that it does not count as a point.
        if (line.find('%') == std::string::npos || line.find("REF") != std::string::npos) continue;
        std::istringstream words(line);
        int point = 0;
        double heat = 0.0;
        // Both the point number and the heat must parse, which drops headings that happen to
        // contain a percent sign.
        if (words >> point >> heat) heats.push_back(heat);
    }
    return heats;
}

double finalHeat(const std::string& deck) {
    const DeckRun run = runForceDeck(deck).run;
    EXPECT_FALSE(run.stopStatus) << run.stopMessage;
    // The last match is taken, and 25 is the length of the text searched for, so the 17 characters
    // after it hold the number. A report without the line gives 0.0.
    const std::size_t at = run.report.rfind("FINAL HEAT OF FORMATION =");
    return at == std::string::npos ? 0.0 : std::stod(run.report.substr(at + 25, 17));
}

// "IRC=" at the HCN/HNC saddle point (MNDO, refined by NLLSQ): the force
// calculation prints the normal coordinates, silent otherwise, and its mode
// of negative curvature starts the reaction path, which falls all the way
// to HCN one way and to HNC the other.
TEST(ForceReport, ReactionCoordinateStartsTheDynamicsFromTheNormalModes) {
    const std::string saddle = "\n saddle\n\n C    0.000  0    0.000  0    0.000  0    0  0  0\n"
                               " N    1.22134  1    0.000  0    0.000  0    1  0  0\n"
                               " H    1.26135  1   67.63447  1    0.000  0    1  2  0\n\n";
    // Both minima are started a degree off the straight line. At 179 degrees the hydrogen sits on
    // the carbon; at 1 degree and 2.15 A it lies beyond the nitrogen, about 2.15 - 1.17 = 0.98 A
    // from it.
    const double hcn = finalHeat(" MNDO\n hcn\n\n C\n N 1.16 1\n H 1.07 1 179.0 1 0.0 0 1 2 0\n\n");
    const double hnc = finalHeat(" MNDO\n hnc\n\n C\n N 1.17 1\n H 2.15 1 1.0 1 0.0 0 1 2 0\n\n");
    // The sign of IRC picks the direction along the same mode, so the two runs must end in
    // different minima.
    for (const auto& [keywords, minimum] : {std::pair{" MNDO IRC=1", hcn}, std::pair{" MNDO IRC=-1", hnc}}) {
        const ForceJob f = runForceDeck(keywords + saddle);
        ASSERT_FALSE(f.run.stopStatus) << f.run.stopMessage;
        const std::string& r = f.run.report;
        const std::size_t modes = r.find("NORMAL COORDINATE ANALYSIS");
        // Fatal, since the report is split at this position: what precedes it must be silent, what
        // follows holds the path.
        ASSERT_NE(modes, std::string::npos) << keywords;
        // "IRC=" silences the heat, derivatives, orientation, matrix and zero-point lines.
        const std::string force = r.substr(0, modes);
        for (const char* silent : {"HEAT OF FORMATION =", "INTERNAL COORDINATE DERIVATIVES", "ORIENTATION OF MOLECULE",
                                   "FORCE MATRIX IN MILLIDYNES/ANGSTROM", "ZERO POINT ENERGY"})
            EXPECT_EQ(force.find(silent), std::string::npos) << silent;
        EXPECT_NE(r.find("IRC CALCULATION COMPLETE"), std::string::npos) << keywords;
        const std::vector<double> heats = ircHeats(r.substr(modes));
        // Guards the checks below: with few points the falling heats would prove little, and with
        // none back() would be undefined.
        ASSERT_GT(heats.size(), 10u) << keywords;
        // Each point may lie above the one before by 1.0e-5 at most, which lets rounding through
        // on the flat end of the path.
        for (std::size_t k = 1; k < heats.size(); ++k) EXPECT_LE(heats[k], heats[k - 1] + 1.0e-5) << keywords << k;
        EXPECT_NEAR(heats.back(), minimum, 0.1) << keywords;
    }
}

TEST(Thermo, TransitionStateKeywordsLeaveOutTheLowestVibrations) {
    struct Case {
        const char* keywords;
        const char* notice;
        int leftOut;
    };
    // Ammonia has 12 - 6 = 6 genuine vibrations, so TRANS must leave 5 in the thermodynamic sums
    // and TRANS=2 must leave 4.
    for (const Case& c : {Case{"TRANS", "SYSTEM IS A TRANSITION STATE", 1},
                          Case{"TRANS=2", "THE LOWEST  2 VIBRATIONS ARE NOT", 2}}) {
        const ForceJob f =
            runForceDeck(referenceForceDeck("ammonia", "MNDO", std::string("FORCE THERMO(300,300) ROT=3 ") + c.keywords),
                         c.keywords);
        ASSERT_FALSE(f.run.stopStatus) << f.run.stopMessage;
        EXPECT_NE(f.run.report.find(c.notice), std::string::npos) << c.keywords;
        EXPECT_EQ(f.vibrations().thermo->vibrationsUsed, 6 - c.leftOut) << c.keywords;
    }
}

}  // namespace
}  // namespace quorb::testing

namespace quorb::testing {
namespace {

TEST(ForceReport, RefusesWhatItCannotTreatBeforeAnyCalculation) {
    // The symmetry number divides the rotational partition function, so zero has no meaning. The
    // stop is the expected result here, and the test therefore reads only the status and the
    // report, not the vibrations.
    const ForceJob zero = runForceDeck(referenceForceDeck("water", "AM1", "FORCE THERMO ROT=0"), "rot");
    EXPECT_EQ(zero.run.stopStatus, ExitStatus::jobError);
    EXPECT_NE(zero.run.report.find("THE SYMMETRY NUMBER \"ROT\" MUST BE A POSITIVE NUMBER"), std::string::npos);
}

}  // namespace
}  // namespace quorb::testing
