// NLLSQ and SIGMA (POWSQ): both drive the gradient to zero, so they end on
// the default optimiser's minimum from a rough start and on the saddle
// point from near a transition state; their restart files resume a run.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/job.h"
#include "common/job_stop.h"
#include "optimize/flepo.h"
#include "optimize/nllsq.h"
#include "optimize/optimize_fixtures.h"
#include "optimize/powsq.h"
#include "support/sealed_restart.h"
#include "support/stop_after_report.h"

namespace quorb {
namespace {

namespace fs = std::filesystem;
using testing::buildJob;
using testing::JobStage;
using testing::startDeck;

enum class Driver { flepo, nllsq, sigma };

struct Optimised {
    double heat = 0.0;
    std::vector<double> x;
    std::vector<double> gradient;
};

// Runs one optimiser on the deck in `job` (set up as the job driver does).
Optimised optimise(Job& job, const std::string& deck, Driver driver) {
    buildJob(job, deck, JobStage::variablesSet);
    Optimised r;
    r.x = testing::variableValues(job);
    switch (driver) {
        case Driver::flepo: FLEPO(job.setup, job.state, job.io, r.x, r.heat); break;
        case Driver::nllsq: NLLSQ(job.setup, job.state, job.io, r.x, r.heat); break;
        case Driver::sigma: POWSQ(job.setup, job.state, job.io, r.x, r.heat); break;
    }
    r.gradient.assign(job.state.gradientVector.begin(),
                      job.state.gradientVector.begin() + static_cast<std::ptrdiff_t>(job.state.variables.count));
    return r;
}

const char* keywordOf(Driver d) { return d == Driver::nllsq ? "NLLSQ" : "SIGMA"; }

// Both methods accept a point when every gradient component is below 0.4.
constexpr double gradientLimit = 0.4;

void expectEveryComponentBelowTheLimit(const std::vector<double>& g) {
    for (std::size_t i = 0; i < g.size(); ++i) EXPECT_LT(std::abs(g[i]), gradientLimit) << "variable " << i + 1;
}

// Internal coordinates, rough.
const std::string ethanolDeck =
    " MNDO\n ethanol, rough start\n\n C\n C 1.50 1\n O 1.46 1 106.0 1 0.0 0 2 1 0\n"
    " H 0.99 1 104.0 1 170.0 1 3 2 1\n H 1.13 1 108.0 1 58.0 1 1 2 3\n H 1.07 1 112.0 1 185.0 1 1 2 3\n"
    " H 1.10 1 109.0 1 295.0 1 1 2 3\n H 1.08 1 111.0 1 125.0 1 2 1 3\n H 1.12 1 108.0 1 -118.0 1 2 1 3\n";

std::string withKeyword(const std::string& deck, const std::string& keyword) {
    const std::size_t end = deck.find('\n');
    return deck.substr(0, end) + " " + keyword + deck.substr(end);
}

struct MinimumCase {
    const char* name;
    const char* startDeck;  // a reference start deck, or empty for the ethanol deck
};

std::string deckOf(const MinimumCase& c) { return std::string(c.startDeck).empty() ? ethanolDeck : startDeck(c.startDeck); }

class GradientNormOptimisersAtMinima : public ::testing::TestWithParam<MinimumCase> {};

// From a rough start, both end within 0.01 kcal/mol of the default
// optimiser's heat, on a point the report calls optimised by them.
TEST_P(GradientNormOptimisersAtMinima, EndWhereTheDefaultOptimiserEnds) {
    Job reference;
    const std::string deck = deckOf(GetParam());
    const double expected = optimise(reference, deck, Driver::flepo).heat;
    for (Driver d : {Driver::nllsq, Driver::sigma}) {
        SCOPED_TRACE(keywordOf(d));
        Job job;
        const Optimised r = optimise(job, withKeyword(deck, keywordOf(d)), d);
        EXPECT_NEAR(r.heat, expected, 0.01);
        EXPECT_EQ(job.state.exitReason, d == Driver::nllsq ? 10 : 11);
        expectEveryComponentBelowTheLimit(r.gradient);
    }
}

INSTANTIATE_TEST_SUITE_P(Molecules, GradientNormOptimisersAtMinima,
                         ::testing::Values(MinimumCase{"WaterMndo", "start/water.MNDO.dat"},
                                           MinimumCase{"EthanolMndo", ""},
                                           MinimumCase{"BenzeneCartesianPm3", "start/benzene.PM3.dat"}),
                         [](const ::testing::TestParamInfo<MinimumCase>& info) { return std::string(info.param.name); });

// Ammonia nearly planar (4 degrees out of plane): the inversion saddle
// point, some 11 kcal/mol above the pyramidal minimum, is the stationary
// point both converge on; the default optimiser falls to the minimum.
TEST(GradientNormOptimisers, ConvergeOnTheSaddlePointNearATransitionState) {
    const std::string deck =
        " MNDO\n ammonia, slightly pyramidal\n\n N\n H 1.00 1\n H 1.00 1 118.0 1 0.0 0 1 2 0\n"
        " H 1.00 1 118.0 1 176.0 1 1 2 3\n";
    Job minimum;
    const double minimumHeat = optimise(minimum, deck, Driver::flepo).heat;
    for (Driver d : {Driver::nllsq, Driver::sigma}) {
        SCOPED_TRACE(keywordOf(d));
        Job job;
        const Optimised r = optimise(job, withKeyword(deck, keywordOf(d)), d);
        expectEveryComponentBelowTheLimit(r.gradient);
        EXPECT_GT(r.heat, minimumHeat + 10.0);
        // Planar: the dihedral of the last hydrogen is 180 degrees, the angles 120.
        EXPECT_NEAR(std::abs(r.x.back()), M_PI, 0.02);
        EXPECT_NEAR(r.x[r.x.size() - 2], 2.0 * M_PI / 3.0, 0.01);
    }
}

struct JobCase {
    const char* name;
    const char* keywords;
    std::vector<std::string> expected;  // texts of the report
};

// Whole jobs through the job driver: the optimiser runs, the final report
// names it, the debug keyword prints its matrices.
class GradientNormOptimiserJobs : public ::testing::TestWithParam<JobCase> {};

TEST_P(GradientNormOptimiserJobs, RunAndReport) {
    Job job;
    const testing::DeckRun run =
        testing::buildJobCatchingStops(job, startDeck("start/water.MNDO.dat", GetParam().keywords), JobStage::finished);
    EXPECT_FALSE(run.stopStatus.has_value()) << run.stopMessage;
    for (const std::string& text : GetParam().expected) EXPECT_NE(run.report.find(text), std::string::npos) << text;
    EXPECT_NE(run.report.find("FINAL HEAT OF FORMATION"), std::string::npos);
    EXPECT_NE(run.report.find(" CYCLE:"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Keywords, GradientNormOptimiserJobs,
    ::testing::Values(JobCase{"Nllsq", "NLLSQ", {"GEOMETRY OPTIMIZED USING NLLSQ. GRADIENT NORM MINIMIZED"}},
                      JobCase{"SigmaWithPrinting",
                              "SIGMA POWSQ",
                              {"GEOMETRY OPTIMIZED USING POWSQ. GRADIENT NORM MINIMIZED", "UN-NORMALIZED HESSIAN MATRIX",
                               " HESSIAN MATRIX", "P MATRIX IN POWSQ", " SEARCH VECTOR", " STARTING GRADIENTS"}}),
    [](const ::testing::TestParamInfo<JobCase>& info) { return std::string(info.param.name); });

// "CYCLES=" caps NLLSQ: the report names the limit and the exit reason says
// the cycles ran out.
TEST(Nllsq, CyclesLimitStopsTheMinimiser) {
    Job job;
    optimise(job, ethanolDeck.substr(0, 5) + " NLLSQ CYCLES=2" + ethanolDeck.substr(5), Driver::nllsq);
    EXPECT_EQ(job.state.exitReason, 12);
    const std::string text = testing::reportText(job);
    EXPECT_NE(text.find("NUMBER OF CYCLES TO BE RUN =    2"), std::string::npos);
    EXPECT_NE(text.find(" CYCLE:    1 "), std::string::npos);
    EXPECT_EQ(text.find(" CYCLE:    2 "), std::string::npos);  // the last cycle finishes instead
}

struct InterruptCase {
    const char* name;
    Driver driver;
    const char* interruption;  // extra keywords, or "" for a stop request
};

class GradientNormOptimiserRestarts : public ::testing::TestWithParam<InterruptCase> {};

// A time limit of nothing, or a stop request during the run, writes the
// optimiser's own restart file and ends the job; "RESTART" in a new job on
// the same files finishes at the heat of the uninterrupted run.
TEST_P(GradientNormOptimiserRestarts, ResumeToTheUninterruptedHeat) {
    const Driver d = GetParam().driver;
    const std::string deck = withKeyword(ethanolDeck, keywordOf(d));
    Job whole;
    const double expected = optimise(whole, deck, d).heat;

    Job job;
    testing::useScratchFiles(job);
    // NLLSQ stops during its second cycle, SIGMA in its first cycle after
    // the differences (its time limit stops it during the differences).
    testing::ActionOnReport console(d == Driver::nllsq ? " CYCLE:    2 " : " CYCLE:    1 ",
                                    testing::writeStopRequest(job.io.files.stopRequest));
    std::ostream report(&console);
    if (std::string(GetParam().interruption).empty()) job.io.files.report = &report;
    try {
        optimise(job, withKeyword(deck, GetParam().interruption), d);
        ADD_FAILURE() << "the run was not interrupted";
    } catch (const JobStop& stop) {
        EXPECT_EQ(stop.exitStatus, ExitStatus::stoppedEarly);
    }
    const std::string text = job.io.files.report == &report ? console.str() : testing::reportText(job);
    EXPECT_NE(text.find(d == Driver::nllsq ? " **** TIME UP ****" : "- - - - - - - TIME UP - - - - - - -"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\"RESTART\""), std::string::npos);
    EXPECT_NE(text.find(" == QUORB STOPPED, RESTART WRITTEN =="), std::string::npos);
    ASSERT_TRUE(fs::exists(job.io.files.restart));

    Job resumed;
    testing::useFilesOf(resumed, job);
    resumed.io.files.stopRequest = testing::scratchPath(".resumed.stop");
    const Optimised r = optimise(resumed, withKeyword(deck, "RESTART"), d);
    EXPECT_NE(testing::reportText(resumed).find("RESTORING DATA FROM DISK"), std::string::npos);
    EXPECT_NEAR(r.heat, expected, 1.0e-5);
}

INSTANTIATE_TEST_SUITE_P(Interruptions, GradientNormOptimiserRestarts,
                         ::testing::Values(InterruptCase{"NllsqTimeLimit", Driver::nllsq, "T=0"},
                                           InterruptCase{"NllsqStopRequest", Driver::nllsq, ""},
                                           InterruptCase{"SigmaTimeLimit", Driver::sigma, "T=0"},
                                           InterruptCase{"SigmaStopRequest", Driver::sigma, ""}),
                         [](const ::testing::TestParamInfo<InterruptCase>& info) {
                             return std::string(info.param.name);
                         });

// Where the restart file of a damaged-restart case comes from.
enum class Source { none, otherProgram, flepo, nllsq, sigma };

struct DamagedCase {
    const char* name;
    Driver driver;  // the optimiser that reads the file
    Source source;
    bool cutShort;
    const char* message;
};

struct WrittenFiles {
    std::string restart, density;
};

// The restart and density files that a time limit of nothing makes the source write.
WrittenFiles filesOf(Source source) {
    if (source == Source::none) return {};
    if (source == Source::otherProgram) return {"not a restart file at all", ""};
    Job job;
    testing::useScratchFiles(job, "source");
    const std::string deck = startDeck("start/water.MNDO.dat", source == Source::flepo ? "T=0"
                                                               : source == Source::nllsq ? "NLLSQ T=0"
                                                                                          : "SIGMA T=0");
    const Driver d = source == Source::flepo ? Driver::flepo : source == Source::nllsq ? Driver::nllsq : Driver::sigma;
    try {
        optimise(job, deck, d);
    } catch (const JobStop&) {
    }
    return {testing::readText(job.io.files.restart), testing::readText(job.io.files.density)};
}

// A restart file that is missing, was written by another program or
// another optimiser, or is cut short stops the job with a message and exit
// status 1 before anything is calculated from it.
class GradientNormOptimiserDamagedRestart : public ::testing::TestWithParam<DamagedCase> {};

TEST_P(GradientNormOptimiserDamagedRestart, StopsWithAClearMessage) {
    const DamagedCase& c = GetParam();
    WrittenFiles files = filesOf(c.source);
    if (c.cutShort) {
        ASSERT_GT(files.restart.size(), 100u);
        // Cut behind a fresh checksum, so that the record checks are reached.
        std::string records = testing::withoutChecksum(files.restart);
        records.resize(records.size() - 20);
        files.restart = testing::sealed(records);
    }
    Job job;
    testing::useScratchFiles(job);
    if (!files.restart.empty()) std::ofstream(job.io.files.restart, std::ios::binary) << files.restart;
    if (!files.density.empty()) std::ofstream(job.io.files.density, std::ios::binary) << files.density;
    const std::string deck = startDeck("start/water.MNDO.dat", std::string(keywordOf(c.driver)) + " RESTART");
    const testing::DeckRun run = testing::buildJobCatchingStops(job, deck, JobStage::finished);
    ASSERT_TRUE(run.stopStatus.has_value());
    EXPECT_EQ(*run.stopStatus, ExitStatus::jobError);
    EXPECT_NE(run.report.find(c.message), std::string::npos) << run.report;
    EXPECT_EQ(run.report.find("FINAL HEAT OF FORMATION"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Files, GradientNormOptimiserDamagedRestart,
    ::testing::Values(
        DamagedCase{"NllsqWithoutFile", Driver::nllsq, Source::none, false, "NO RESTART FILE EXISTS!"},
        DamagedCase{"NllsqFileOfAnotherProgram", Driver::nllsq, Source::otherProgram, false,
                    "WAS NOT WRITTEN BY THIS PROGRAM"},
        DamagedCase{"NllsqFileOfFlepo", Driver::nllsq, Source::flepo, false, "HOLDS A FLEPO RESTART"},
        DamagedCase{"NllsqCutShort", Driver::nllsq, Source::nllsq, true, "IS TRUNCATED OR DAMAGED AT RECORD"},
        DamagedCase{"SigmaWithoutFile", Driver::sigma, Source::none, false, "NO RESTART FILE EXISTS!"},
        DamagedCase{"SigmaFileOfNllsq", Driver::sigma, Source::nllsq, false, "HOLDS A NLLSQ RESTART"},
        DamagedCase{"SigmaCutShort", Driver::sigma, Source::sigma, true, "IS TRUNCATED OR DAMAGED AT RECORD"}),
    [](const ::testing::TestParamInfo<DamagedCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorb
