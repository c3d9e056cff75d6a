/*
 * Exercises the job driver on hand-built jobs and on whole decks, and checks the time values,
 * variable lists, report text and optimiser flags that come out. The variable-list tests fill a
 * Job step by step: the keyword line with the settings read from it, then geometry and marked
 * variables, then the call under test. The deck tests hand text to a helper that returns the
 * report together with any stop, so a deck that fails shows its message in the assertion. A Job
 * keeps its state from one run to the next, which the last test uses by running one deck
 * repeatedly on the same job.
 */
#include "driver/job_driver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "driver/deck_runs.h"
#include "driver/keyword_catalogue.h"
#include "support/scratch_job.h"

namespace quorb {
namespace {

using testing::readText;
using testing::scratchPath;
using testing_support::deck;
using testing_support::DeckRun;
using testing_support::runDeck;

constexpr double degree = std::numbers::pi / 180.0;

// Pads the line to the full 80 columns and reads the settings again from the padded text. Both are
// set together, so code that looks at the raw line and code that looks at the settings see the
// same keywords. Returning the job lets a call stand inside an expression.
Job& withKeywords(Job& job, std::string text) {
    text.resize(80, ' ');
    job.setup.keywords.text = text;
    job.setup.settings = readJobSettings(job.setup.keywords);
    return job;
}

TEST(ReadTimeKeyword, UnitLetterAfterTheNumber) {
    struct Case {
        std::string line;
        std::string key;
        double seconds;
    };
    const std::string tail(76, 'X');
    // A key carries its leading blank and its equals sign, so it matches only at the start of a
    // word. The letter after the number scales it: 1.5H gives 1.5 * 3600 = 5400, 10M gives 10 * 60
    // = 600, and no letter leaves seconds.
    const std::vector<Case> cases = {
        {" PM3 T=2H", " T=", 7200.0},
        {" T=30M PM3", " T=", 1800.0},
        {" T=1D", " T=", 86400.0},
        {" T=100", " T=", 100.0},
        {" T=1.5H DUMP=10M", " DUMP=", 600.0},
        {" T=1.5H DUMP=10M", " T=", 5400.0},
        {" PM3", " T=", 3600.0},             // absent: the default
        {" XT=5H", " T=", 3600.0},            // not a word of its own
        {" T=2" + std::string(76, 'H'), " T=", 2.0},  // no blank before column 80: seconds
    };
    for (const Case& c : cases) {
        Job job;
        EXPECT_DOUBLE_EQ(readTimeKeyword(withKeywords(job, c.line).setup.keywords, c.key), c.seconds) << c.line << " " << c.key;
    }
    Job job;
    // The third argument replaces the default of 3600 seconds when the key is absent.
    EXPECT_DOUBLE_EQ(readTimeKeyword(withKeywords(job, " PM3").setup.keywords, " DUMP=", 120.0), 120.0);
}

// Four atoms and a dummy: O, H, XX, H, H (internal coordinates, radians).
void fourAtomsAndADummy(Job& job) {
    // Angles come in as degrees and are stored in radians. Reference atoms count from 1, with 0 in
    // the places that are not used.
    const auto atom = [](int element, double r, double a, double d, std::array<int, 3> refs) {
        GeometryAtom g;
        g.element = element;
        g.coordinates = {r, a * degree, d * degree};
        g.referenceAtoms = refs;
        return g;
    };
    job.state.geometry.atoms = {atom(8, 0, 0, 0, {0, 0, 0}), atom(1, 0.96, 0, 0, {1, 0, 0}),
                          atom(99, 1.0, 90, 0, {1, 2, 0}), atom(1, 0.96, 104.5, 0, {1, 2, 3}),
                          atom(1, 1.5, 60, 120, {1, 2, 3})};
    job.state.variables.clear();
    // The arguments are atom, slot and value. Each value repeats the coordinate it stands for,
    // which the list test later checks with exact equality.
    job.state.variables.append(2, 1, 0.96);
    job.state.variables.append(4, 2, 104.5 * degree);
}

struct VariableListCase {
    const char* keywords;
    bool cartesian;
    std::vector<std::array<int, 2>> expected;  // (atom, slot) in order
    bool proceeds;
};

TEST(VariableLists, XyzOneScfAndGradRebuildTheList) {
    const std::vector<std::array<int, 2>> asRead = {{2, 1}, {4, 2}};
    // Atom 2 has only a distance, so it gives one entry, while atoms 4 and 5 give three each: 1 +
    // 3 + 3 = 7. Atom 1 has no internal coordinates and atom 3 is the dummy, so neither appears.
    const std::vector<std::array<int, 2>> gradInternal = {{2, 1}, {4, 1}, {4, 2}, {4, 3}, {5, 1}, {5, 2}, {5, 3}};
    std::vector<std::array<int, 2>> everyAtomXyz;
    // In Cartesian coordinates the first atom is free as well, so the four real atoms give 4 * 3 =
    // 12 entries. Atom 3, the dummy, is skipped.
    for (int atom : {1, 2, 4, 5}) {
        for (int slot = 1; slot <= 3; ++slot) everyAtomXyz.push_back({atom, slot});
    }
    const std::vector<VariableListCase> cases = {
        {" PM3", false, asRead, true},
        {" 1SCF", false, {}, true},
        {" 1SCF RESTART", false, asRead, true},
        {" 1SCF GRAD", false, gradInternal, true},
        {" XYZ", true, everyAtomXyz, true},
        {" NOXYZ", true, asRead, true},  // " XYZ" needs its leading blank
        {" 1SCF GRAD XYZ", true, everyAtomXyz, true},
    };
    for (const VariableListCase& c : cases) {
        SCOPED_TRACE(c.keywords);
        Job job;
        withKeywords(job, c.keywords);
        fourAtomsAndADummy(job);
        // The flag is set by hand, independently of the keywords. The NOXYZ case has it true and
        // still expects the list as read, so the flag alone must not expand the list.
        job.state.geometry.cartesian = c.cartesian;
        // The expansion comes before the single-point step. For 1SCF GRAD XYZ the list must still
        // hold the twelve Cartesian entries after both calls, not the seven internal ones.
        expandCartesianVariables(job);
        EXPECT_EQ(prepareSinglePoint(job), c.proceeds);
        ASSERT_EQ(job.state.variables.count, c.expected.size());
        for (std::size_t k = 0; k < c.expected.size(); ++k) {
            const OptimizationVariable& v = job.state.variables.entries[k];
            EXPECT_EQ(v.atom, c.expected[k][0]);
            EXPECT_EQ(v.slot, c.expected[k][1]);
            // Atoms and slots count from 1 but the coordinate array counts from 0, hence the - 1.
            EXPECT_EQ(v.value, job.state.geometry.atom(v.atom).coordinates[v.slot - 1]);
        }
    }
}

TEST(VariableLists, OneScfKeepsTheEntriesForTheReport) {
    Job job;
    withKeywords(job, " 1SCF");
    fourAtomsAndADummy(job);
    EXPECT_TRUE(prepareSinglePoint(job));
    // Only the count drops to zero; both entries remain readable behind it. The number of active
    // variables is therefore count, not entries.size().
    EXPECT_EQ(job.state.variables.count, 0u);
    ASSERT_EQ(job.state.variables.entries.size(), 2u);
    EXPECT_EQ(job.state.variables.entries[1].atom, 4);
}

TEST(VariableLists, XyzWithNothingMarkedStaysEmpty) {
    Job job;
    withKeywords(job, " XYZ");
    fourAtomsAndADummy(job);
    // With no variable marked beforehand, XYZ must not free any coordinate, so the expansion
    // starts from an empty list here.
    job.state.variables.clear();
    expandCartesianVariables(job);
    EXPECT_EQ(job.state.variables.count, 0u);
}

TEST(VariableLists, OneScfWithAPathGoesToTheClosingLines) {
    Job job;
    withKeywords(job, " 1SCF");
    fourAtomsAndADummy(job);
    // A path coordinate on atom 2, slot 1 is what 1SCF cannot be combined with. The refusal is a
    // false return with text in the report, not a thrown stop.
    job.setup.path.pathAtom = 2;
    job.setup.path.pathSlot = 1;
    EXPECT_FALSE(prepareSinglePoint(job));
    const std::string report = job.io.capturedReport.str();
    EXPECT_NE(report.find("\n\n          1SCF SPECIFIED WITH PATH.  THIS PAIR OF\n          OPTIONS IS NOT ALLOWED\n"),
              std::string::npos)
        << report;
}

// Every deck a new user is pointed to runs to its closing line.
TEST(JobDriver, EveryExampleDeckRunsToItsEnd) {
    int decks = 0;
    for (const auto& entry : std::filesystem::directory_iterator(QUORB_EXAMPLES)) {
        if (entry.path().extension() != ".dat") continue;
        ++decks;
        Job job;
        // The stem of the deck goes into the scratch names, so one deck does not pick up the files
        // of another.
        testing::useScratchFiles(job, "." + entry.path().stem().string());
        const DeckRun run = testing::buildJobCatchingStops(job, readText(entry.path()), testing::JobStage::finished);
        EXPECT_FALSE(run.stopStatus) << entry.path() << ": " << run.stopMessage;
        EXPECT_NE(run.report.find("== QUORB DONE =="), std::string::npos) << entry.path();
    }
    // Without this count a directory holding no decks would pass, because the loop would check
    // nothing.
    EXPECT_GE(decks, 2);
}

TEST(JobDriver, ZeroScfEthanolPrintsTheWholePrologue) {
    Job job;
    const DeckRun run = testing::buildJobCatchingStops(
        job, readText(std::filesystem::path(QUORB_EXAMPLES) / "ethanol.dat"), testing::JobStage::finished);
    ASSERT_FALSE(run.stopStatus) << run.stopMessage;
    const std::string& r = run.report;
    // The prologue, in order.
    const std::vector<std::string> inOrder = {
        " " + std::string(79, '*'),
        "    PM3 CALCULATION RESULTS",
        "QUORB:  VERSION  5.00",
        " *  SYMMETRY - SYMMETRY CONDITIONS TO BE IMPOSED",
        " *  PM3      - THE PM3 HAMILTONIAN TO BE USED",
        " *  0SCF     - AFTER READING AND PRINTING DATA, STOP",
        "043BY043",
        "PARAMETER DEPENDENCE DATA",
        " PM3 0SCF SYM",
        " Ethanol, anti conformer",
        "(ANGSTROMS)",
        "CARTESIAN COORDINATES",
        "TOTAL CPU TIME:",
    };
    // Each search starts where the previous match ended, so a string that occurs only too early
    // counts as missing.
    std::size_t at = 0;
    for (const std::string& part : inOrder) {
        const auto found = r.find(part, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << part << "\n" << r;
        at = found + part.size();
    }
    EXPECT_EQ(r.substr(r.size() - std::string("\n == QUORB DONE ==\n").size()), "\n == QUORB DONE ==\n");
    // The closing lines: three blank records, the CPU time (F16.2), a blank record, the completion line.
    const std::string cpu = "\n\n\n\n TOTAL CPU TIME: ";
    // The last occurrence is the closing one. Of the four line feeds in the pattern, the first
    // ends the record before and the other three are the blank records.
    const auto cpuAt = r.rfind(cpu);
    ASSERT_NE(cpuAt, std::string::npos);
    const std::string seconds = r.substr(cpuAt + cpu.size(), 16);
    // F16.2 fills 16 columns with two decimals, which puts the point at index 13. Being the first
    // character that is neither blank nor digit, it also rules out a sign or asterisks in front of
    // it.
    EXPECT_EQ(seconds.find_first_not_of(" 0123456789"), 13u) << seconds;
    EXPECT_EQ(seconds.substr(13, 1), ".");
    EXPECT_EQ(r.substr(cpuAt + cpu.size() + 16), " SECONDS\n\n == QUORB DONE ==\n");

    // The nine real atoms: the dummy is neither printed nor placed.
    ASSERT_EQ(job.state.coordinates.size(), 9u);
    EXPECT_EQ(job.setup.realAtomCount, 9);
    const auto& p = job.state.coordinates;  // C1 C2 O H(O) H H H H H
    const auto dist = [&](int i, int j) { return std::hypot(p[i][0] - p[j][0], p[i][1] - p[j][1], p[i][2] - p[j][2]); };
    EXPECT_NEAR(dist(0, 1), 1.52, 1e-9);
    EXPECT_NEAR(dist(1, 2), 1.43, 1e-9);
    EXPECT_NEAR(dist(2, 3), 0.96, 1e-9);
    // Symmetry made the methylene and the out-of-plane methyl hydrogens mirror
    // images through the C-C-O plane (z = 0: atoms 1-3 define it).
    for (const auto& [a, b] : {std::pair{4, 5}, std::pair{7, 8}}) {
        EXPECT_NEAR(p[a][0], p[b][0], 1e-6);
        EXPECT_NEAR(p[a][1], p[b][1], 1e-6);
        EXPECT_NEAR(p[a][2], -p[b][2], 1e-6);
    }
    // Tetrahedral carbons: every H-C distance as typed, the H-C2-H angle 109.47.
    for (int h : {4, 5}) EXPECT_NEAR(dist(1, h), 1.10, 1e-9);
    for (int h : {6, 7, 8}) EXPECT_NEAR(dist(0, h), 1.09, 1e-9);
    double dot = 0;
    // Both bonds start at C2 and have length 1.10, so the dot product divided by 1.10 * 1.10 is
    // the cosine of the angle between them.
    for (int k = 0; k < 3; ++k) dot += (p[4][k] - p[1][k]) * (p[5][k] - p[1][k]);
    EXPECT_NEAR(std::acos(dot / (1.10 * 1.10)) / degree, 109.47, 1e-2);
}

TEST(JobDriver, SinglePointRunsToTheFinalReportAndTheClosingLines) {
    const DeckRun run = runDeck(deck(" PM3 1SCF", testing_support::waterGeometry));
    ASSERT_FALSE(run.stopStatus) << run.stopMessage;
    const auto heat = run.report.find("FINAL HEAT OF FORMATION =");
    const auto done = run.report.find(" == QUORB DONE ==");
    ASSERT_NE(heat, std::string::npos);
    ASSERT_NE(done, std::string::npos);
    EXPECT_LT(heat, done);
}

TEST(JobDriver, StartsTheClockBeforeReading) {
    Job job;
    const DeckRun run =
        testing::buildJobCatchingStops(job, deck(" 0SCF", testing_support::waterGeometry), testing::JobStage::finished);
    ASSERT_FALSE(run.stopStatus) << run.stopMessage;
    // The reading differs from run to run, so only a range is checked.
    EXPECT_GE(job.io.clock.jobStartTime, 0.0);
    EXPECT_LT(job.io.clock.jobStartTime, 1.0e6);
}

// The report of a run without the lines that show CPU time.
std::string withoutTimes(const std::string& report) {
    std::string kept, line;
    std::istringstream lines(report);
    // A line that contains TIME or SECONDS anywhere is dropped whole, including records that only
    // state a time limit.
    while (std::getline(lines, line))
        if (line.find("TIME") == std::string::npos && line.find("SECONDS") == std::string::npos) kept += line + '\n';
    return kept;
}

TEST(JobDriver, ASecondRunOnTheSameJobStartsTheOptimiserAfresh) {
    // A second deck on a job whose optimiser and line searches have run
    // takes the same path again, and its set-up marks the optimiser and
    // the line searches as not started: a fresh CPU budget, the restart
    // file read again, the first line search from alpha 1.
    Job job;
    const std::string text = deck(" PM3", testing_support::waterGeometry);
    const DeckRun first = testing::buildJobCatchingStops(job, text, testing::JobStage::finished);
    ASSERT_FALSE(first.stopStatus) << first.stopMessage;
    // If the first run had not set these flags, finding them cleared at the end would prove
    // nothing.
    ASSERT_TRUE(job.state.optimizer.started);
    ASSERT_TRUE(job.state.optimizer.lineSearchStarted);
    const DeckRun second = testing::buildJobCatchingStops(job, text, testing::JobStage::finished);
    ASSERT_FALSE(second.stopStatus) << second.stopMessage;
    // The report of a job keeps growing, so the second one must begin with the first unchanged.
    // What follows that length is the output of the second run alone.
    ASSERT_EQ(second.report.compare(0, first.report.size(), first.report), 0);
    EXPECT_EQ(withoutTimes(second.report.substr(first.report.size())), withoutTimes(first.report));

    // Building only as far as this stage shows the flags after set-up, before an optimiser run can
    // set them again.
    testing::buildJob(job, text, testing::JobStage::variablesSet);
    EXPECT_FALSE(job.state.optimizer.started);
    EXPECT_FALSE(job.state.optimizer.lineSearchStarted);
}

}  // namespace
}  // namespace quorb
