#include "optimize/flepo.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "common/job.h"
#include "common/job_stop.h"
#include "common/stop_signals.h"
#include "energy/heat_of_formation.h"
#include "optimize/optimize_fixtures.h"
#include "support/reference_data.h"
#include "support/stop_after_report.h"

namespace quorb {
namespace {

namespace fs = std::filesystem;
using testing::buildJob;
using testing::JobStage;
using testing::startDeck;
using testing::useScratchFiles;

using testing::OptimisationRow;

struct Optimised {
    double heat = 0.0;
    std::vector<double> x;
};

// Optimises a deck in a fresh job; the job is left for inspection.
Optimised optimise(Job& job, const std::string& deck) {
    buildJob(job, deck, JobStage::variablesSet);
    Optimised result;
    result.x = testing::variableValues(job);
    FLEPO(job.setup, job.state, job.io, result.x, result.heat);
    return result;
}

// Our heat at the independent program's own minimum geometry (the
// single-point deck of the same molecule and method).
double heatAtReferenceMinimum(const std::string& startDeckName) {
    Job job;
    useScratchFiles(job, "minimum");
    buildJob(job, startDeck("decks/" + startDeckName.substr(startDeckName.find('/') + 1)), JobStage::variablesSet);
    std::vector<double> x;
    return COMPFG(job.setup, job.state, job.io, x, true, false);
}

// One row: the optimised heat agrees with the independent program's, and
// the optimiser has found the minimum of our own surface: it ends within
// the convergence tolerance of our heat at the reference minimum geometry
// (the two surfaces differ by the physical constants, so their minima
// nearly coincide).
void expectReferenceOptimum(const OptimisationRow& row, double heat, double referenceTolerance) {
    EXPECT_NEAR(heat, row.heat, referenceTolerance);
    EXPECT_NEAR(heat, heatAtReferenceMinimum(row.deck), 0.005);
}

// From the rough starts to the reference heats, for internal (water) and
// Cartesian (ammonia, methanol) variables, all three methods, BFGS and
// DFP.  The point, heat and gradient returned belong together, and the
// gradient is small.
TEST(Flepo, RoughStartsReachTheReferenceHeats) {
    for (const OptimisationRow& row : testing::optimisationRows()) {
        if (row.name != "water" && row.name != "ammonia" && row.name != "methanol") continue;
        for (const char* update : {"", "DFP"}) {
            SCOPED_TRACE(row.name + " " + row.method + " " + update);
            Job job;
            useScratchFiles(job);
            const Optimised result = optimise(job, startDeck(row.deck, update));
            // Water PM3 sits 0.077 kcal/mol below the reference already at
            // the reference geometry (the energy, not the optimiser).
            expectReferenceOptimum(row, result.heat, row.name == "water" && row.method == "PM3" ? 0.1 : 0.05);
            EXPECT_TRUE(job.state.exitReason == 3 || job.state.exitReason == 6) << job.state.exitReason;
            EXPECT_LT(job.state.GNORM, 2.0);
            const std::vector<double> g = job.state.gradientVector;
            EXPECT_NEAR(COMPFG(job.setup, job.state, job.io, result.x, true, true), result.heat, 1e-6);
            for (std::size_t i = 0; i < g.size(); ++i) EXPECT_NEAR(job.state.gradientVector[i], g[i], 0.01);
        }
    }
}

// Every row of the reference table: closed shells, the UHF methyl radical
// and the ammonium cation.
TEST(ReferenceOptimisations, EveryRowReachesTheReferenceHeat) {
    const std::vector<OptimisationRow> rows = testing::optimisationRows();
    ASSERT_EQ(rows.size(), 73u);
    for (const OptimisationRow& row : rows) {
        SCOPED_TRACE(row.name + " " + row.method);
        Job job;
        useScratchFiles(job);
        try {
            const Optimised result = optimise(job, startDeck(row.deck));
            expectReferenceOptimum(row, result.heat, 0.1);
        } catch (const JobStop& stop) {
            ADD_FAILURE() << "stopped: " << stop.message;
        }
    }
}

// Water at the reference MNDO minimum: the bonds and the angle marked.
constexpr std::string_view waterAtMinimum =
    " %s\n water at its MNDO minimum\n\n O\n H      0.943229 1 0.0 0 0.0 0 1 0 0\n"
    " H      0.943229 1   106.800413 1 0.0 0 1 2 0\n\n";

std::string waterAtMinimumDeck(const std::string& keywords) {
    std::string text(waterAtMinimum);
    text.replace(text.find("%s"), 2, keywords);
    return text;
}

// The ways out without cycles, and the settings printed at entry.
TEST(Flepo, EndsWithoutCyclesWhenThereIsNothingToDo) {
    struct Case {
        const char* name;
        std::string deck;
        int exitReason;
        bool cycles;
        std::string printed;
    };
    const std::string noVariables =
        " \n water, nothing marked\n\n O\n H 0.95 0 0.0 0 0.0 0 1 0 0\n H 0.95 0 105.0 0 0.0 0 1 2 0\n\n";
    const std::vector<Case> cases = {
        {"no variables", noVariables, 2, false, ""},
        {"gradient already small", waterAtMinimumDeck(""), 2, false, ""},
        {"SADDLE prints its criterion", waterAtMinimumDeck("SADDLE"), 2, false, " GRADIENT CRITERION IN FLEPO ="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Job job;
        useScratchFiles(job);
        const Optimised result = optimise(job, c.deck);
        EXPECT_EQ(job.state.exitReason, c.exitReason);
        const std::string text = testing::reportText(job);
        EXPECT_EQ(text.find(" CYCLE:") != std::string::npos, c.cycles);
        if (!c.printed.empty()) {
            EXPECT_NE(text.find(c.printed), std::string::npos);
        }
        std::vector<double> x = result.x;
        EXPECT_NEAR(COMPFG(job.setup, job.state, job.io, x, true, false), result.heat, 1e-6);
    }
}

// Each way out of the cycles that these molecules provoke, with its
// message, ends at the minimum.  "GNORM=" below 1.0e-4 is raised to
// 1.0e-4 with a message unless "LET" is given.
TEST(Flepo, EachWayOutOfTheCyclesEndsAtTheMinimum) {
    struct Case {
        const char* deck;
        const char* keywords;
        int exitReason;
        std::string message;
        bool gnormReset;
    };
    const std::vector<Case> cases = {
        {"start/water.MNDO.dat", "", 6, " PETERS TEST SATISFIED", false},
        {"start/ethane.MNDO.dat", "", 3, "HERBERTS TEST SATISFIED - GEOMETRY OPTIMIZED", false},
        {"start/fluoromethane.MNDO.dat", "PRECISE", 8, " THERE HAVE BEEN 3 ATTEMPTS TO REDUCE THE  GRADIENT.", false},
        {"start/methanol.AM1.dat", "GNORM=0.00001", 6, " HEAT OF FORMATION IS ESSENTIALLY STATIONARY", true},
        {"start/methanol.AM1.dat", "GNORM=0.00001 LET", 6, " HEAT OF FORMATION IS ESSENTIALLY STATIONARY", false},
        {"start/water.MNDO.dat", "GNORM=0.05", 6, " PETERS TEST SATISFIED", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.deck) + " " + c.keywords);
        Job job;
        useScratchFiles(job);
        const Optimised result = optimise(job, startDeck(c.deck, c.keywords));
        const std::string text = testing::reportText(job);
        EXPECT_EQ(job.state.exitReason, c.exitReason);
        EXPECT_NE(text.find(c.message), std::string::npos);
        EXPECT_EQ(text.find("GNORM HAS BEEN SET TOO LOW, RESET TO 0.0001") != std::string::npos, c.gnormReset);
        EXPECT_NEAR(result.heat, heatAtReferenceMinimum(c.deck), 0.005);
    }
}

// A transition-state search scales the gradient criterion in force to the
// last gradient evaluated when it starts, base * min(|g| - 3, 10); the
// criterion the keywords set stays as it was, and the next set-up starts
// from it again.
TEST(Flepo, SaddleScalesTheWorkingCriterionAndTheSetUpRestoresIt) {
    const std::string deck = startDeck("start/water.MNDO.dat", "SADDLE");
    Job job;
    useScratchFiles(job);
    buildJob(job, deck, JobStage::variablesSet);
    const double keywordCriterion = job.setup.optimizer.gradientTolerance;
    EXPECT_DOUBLE_EQ(job.state.optimizer.gradientTolerance, keywordCriterion);

    std::vector<double> x = testing::variableValues(job);
    COMPFG(job.setup, job.state, job.io, x, true, true);
    double startGradientNorm = 0.0;
    for (std::size_t i = 0; i < job.state.variables.count; ++i)
        startGradientNorm += job.state.gradientVector[i] * job.state.gradientVector[i];
    startGradientNorm = std::sqrt(startGradientNorm);
    ASSERT_GT(startGradientNorm - 3.0, 1.0) << "the start must be far enough from the minimum to scale";

    double heat = 0.0;
    FLEPO(job.setup, job.state, job.io, x, heat);
    EXPECT_NEAR(job.state.optimizer.gradientTolerance,
                job.setup.optimizer.gradientBase * std::min(startGradientNorm - 3.0, 10.0), 1e-9);
    EXPECT_DOUBLE_EQ(job.setup.optimizer.gradientTolerance, keywordCriterion);

    buildJob(job, deck, JobStage::variablesSet);
    EXPECT_DOUBLE_EQ(job.state.optimizer.gradientTolerance, keywordCriterion);
}

// A start point whose heat is not a number (a bond length read as
// infinite) passes none of the tests: the job stops with a message instead
// of cycling until its time runs out.
// A bond that is not a finite number gives the start point no Cartesian
// coordinates: the job stops there, before any cycle.
TEST(Flepo, StartPointWithoutFiniteCoordinatesStopsTheJob) {
    for (const double bond : {HUGE_VAL, std::nan("")}) {
        SCOPED_TRACE(bond);
        Job job;
        useScratchFiles(job);
        buildJob(job, startDeck("start/water.MNDO.dat"), JobStage::variablesSet);
        std::vector<double> x = testing::variableValues(job);
        x[0] = bond;
        double heat = 0.0;
        try {
            FLEPO(job.setup, job.state, job.io, x, heat);
            ADD_FAILURE() << "the optimisation went on";
        } catch (const JobStop& stop) {
            EXPECT_EQ(stop.exitStatus, ExitStatus::jobError);
        }
        const std::string text = testing::reportText(job);
        EXPECT_NE(text.find("THE CARTESIAN COORDINATES OF ATOM   2 ARE NOT FINITE NUMBERS"), std::string::npos) << text;
        EXPECT_EQ(text.find(" CYCLE:"), std::string::npos);
    }
}

struct OptimisationRun {
    double heat = 0.0;
    std::string report;
};

// The uninterrupted optimisation of a start deck (by default methanol, AM1,
// 18 Cartesian variables).
OptimisationRun uninterrupted(const std::string& keywords, const std::string& deck = "start/methanol.AM1.dat") {
    Job job;
    useScratchFiles(job, "uninterrupted");
    const double heat = optimise(job, startDeck(deck, keywords)).heat;
    return {heat, testing::reportText(job)};
}

// The heat printed on the cycle line of `cycle`.
double heatOfCycle(const std::string& report, int cycle) {
    char label[32];
    std::snprintf(label, sizeof label, " CYCLE:%4d ", cycle);
    const std::size_t line = report.find(label);
    if (line == std::string::npos) return 0.0;
    return std::stod(report.substr(report.find("HEAT:", line) + 5, 13));
}

// Resumes the dumped optimisation in a new job with "RESTART".  The cycles
// continue where they stopped, on the path of the uninterrupted run: the
// first cycle after the restart reaches the heat that cycle reached
// without the interruption.
double resumedHeat(const Job& stopped, const std::string& keywords, int stoppedAtCycle, const OptimisationRun& reference) {
    Job job;
    testing::useFilesOf(job, stopped);
    job.io.files.stopRequest = testing::scratchPath(".resumed.stop");
    const Optimised result = optimise(job, startDeck("start/methanol.AM1.dat", keywords + " RESTART"));
    const std::string text = testing::reportText(job);
    EXPECT_NE(text.find("RESTORING DATA FROM DISK"), std::string::npos);
    EXPECT_EQ(text.find(" CYCLE:   1 "), std::string::npos);
    const double resumedCycleHeat = heatOfCycle(text, stoppedAtCycle + 1);
    EXPECT_NE(resumedCycleHeat, 0.0) << text;
    EXPECT_NEAR(resumedCycleHeat, heatOfCycle(reference.report, stoppedAtCycle + 1), 1.0e-5);
    return result.heat;
}

// A stop request during cycle 4 dumps the optimisation at the end of that
// cycle and ends the job; resumed with "RESTART" it ends at the heat of
// the uninterrupted run.
TEST(Flepo, StopRequestDumpsAndRestartFinishesTheSameOptimisation) {
    // Default criteria: the resumed run must repeat the path exactly (line
    // search and SCF state included), not merely reach a tight minimum.
    const std::string keywords = "";
    const OptimisationRun expected = uninterrupted(keywords);

    Job job;
    useScratchFiles(job);
    testing::ActionOnReport console(" CYCLE:   3", testing::writeStopRequest(job.io.files.stopRequest));
    std::ostream report(&console);
    job.io.files.report = &report;
    try {
        optimise(job, startDeck("start/methanol.AM1.dat", keywords));
        ADD_FAILURE() << "the optimisation was not stopped";
    } catch (const JobStop& stop) {
        EXPECT_EQ(stop.exitStatus, ExitStatus::stoppedEarly);
    }
    const std::string text = console.str();
    EXPECT_NE(text.find("****   JOB STOPPED BY OPERATOR   ****"), std::string::npos);
    EXPECT_NE(text.find("THERE IS NOT ENOUGH TIME FOR ANOTHER CYCLE"), std::string::npos);
    EXPECT_NE(text.find("- - - - - - - TIME UP - - - - - - -"), std::string::npos);
    EXPECT_NE(text.find(" RESTART FILE WRITTEN"), std::string::npos);
    EXPECT_EQ(text.find(" CYCLE:   5"), std::string::npos);
    ASSERT_TRUE(fs::exists(job.io.files.restart));
    ASSERT_TRUE(fs::exists(job.io.files.density));

    job.io.files.report = &job.io.capturedReport;
    EXPECT_NEAR(resumedHeat(job, keywords, 4, expected), expected.heat, 1e-5);
}

// SIGTERM or SIGINT during cycle 3 is a stop request: the optimisation is
// dumped at the end of cycle 4, the report says why, the job ends with
// exit status 4, and "RESTART" ends at the heat of the uninterrupted run.
// The job runs in a child process, whose signal handling it changes.
TEST(Flepo, StopSignalDumpsAndRestartFinishesTheSameOptimisation) {
    const std::string keywords = "";
    const OptimisationRun expected = uninterrupted(keywords);
    for (const int signalNumber : {SIGTERM, SIGINT}) {
        const std::string name = stopSignalName(signalNumber);
        SCOPED_TRACE(name);
        Job job;
        useScratchFiles(job, name);
        const fs::path reportFile = testing::scratchPath(name + ".out");
        std::fflush(nullptr);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            installStopSignalHandlers();
            testing::ActionOnReport console(" CYCLE:   3", [signalNumber] { std::raise(signalNumber); });
            std::ostream report(&console);
            job.io.files.report = &report;
            int status = 100;  // not stopped
            try {
                optimise(job, startDeck("start/methanol.AM1.dat", keywords));
            } catch (const JobStop& stop) {
                status = static_cast<int>(stop.exitStatus);
            }
            std::ofstream(reportFile) << console.str();
            _exit(status);
        }
        int raw = 0;
        ASSERT_EQ(waitpid(child, &raw, 0), child);
        ASSERT_TRUE(WIFEXITED(raw)) << "the signal ended the process";
        EXPECT_EQ(WEXITSTATUS(raw), static_cast<int>(ExitStatus::stoppedEarly));
        const std::string text = testing::readText(reportFile);
        EXPECT_NE(text.find("****   JOB STOPPED BY " + name + "   ****"), std::string::npos) << text;
        EXPECT_NE(text.find(" - THE CALCULATION IS BEING DUMPED TO DISK"), std::string::npos);
        EXPECT_NE(text.find(" CYCLE:   3"), std::string::npos);
        EXPECT_EQ(text.find(" CYCLE:   5"), std::string::npos);
        EXPECT_NE(text.find(" == QUORB STOPPED, RESTART WRITTEN =="), std::string::npos);
        ASSERT_TRUE(fs::exists(job.io.files.restart));
        EXPECT_NEAR(resumedHeat(job, keywords, 4, expected), expected.heat, 1e-5);
        fs::remove(reportFile);
    }
}

// A CPU budget of nothing: the first cycle is dumped,
// and the resumed run (without the budget) ends at the uninterrupted heat.
TEST(Flepo, TinyTimeLimitDumpsAndRestartFinishesTheSameOptimisation) {
    const std::string keywords = "PRECISE";
    const OptimisationRun expected = uninterrupted(keywords);

    Job job;
    useScratchFiles(job);
    try {
        optimise(job, startDeck("start/methanol.AM1.dat", keywords + " T=0"));
        ADD_FAILURE() << "the optimisation was not stopped";
    } catch (const JobStop& stop) {
        EXPECT_EQ(stop.exitStatus, ExitStatus::stoppedEarly);
    }
    const std::string text = testing::reportText(job);
    EXPECT_NE(text.find("THERE IS NOT ENOUGH TIME FOR ANOTHER CYCLE"), std::string::npos);
    EXPECT_EQ(text.find(" CYCLE:   2"), std::string::npos) << text;
    ASSERT_TRUE(fs::exists(job.io.files.restart));
    EXPECT_NEAR(resumedHeat(job, keywords, 1, expected), expected.heat, 1e-5);
}

// "DUMP=": a dump interval shorter than a cycle writes the restart file
// whenever the CPU clock has moved on since the last dump, and the
// optimisation goes on to the minimum.  Benzene takes long enough (some
// 20 ms) for a clock that advances in scheduler ticks to move.
TEST(Flepo, PeriodicDumpsDoNotDisturbTheOptimisation) {
    const std::string deck = "start/benzene.PM3.dat";
    const double expected = uninterrupted("", deck).heat;
    Job job;
    useScratchFiles(job);
    const Optimised result = optimise(job, startDeck(deck, "DUMP=0.000001"));
    const std::string text = testing::reportText(job);
    EXPECT_NE(text.find(" RESTART FILE WRITTEN,   TIME LEFT:"), std::string::npos);
    EXPECT_TRUE(fs::exists(job.io.files.restart));
    EXPECT_DOUBLE_EQ(result.heat, expected);
}


using Dense = std::vector<std::vector<double>>;

Dense product(const Dense& a, const Dense& b) {
    const std::size_t n = a.size();
    Dense c(n, std::vector<double>(n, 0.0));
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t k = 0; k < n; ++k)
            for (std::size_t j = 0; j < n; ++j) c[i][j] += a[i][k] * b[k][j];
    return c;
}

Dense inverse(Dense a) {
    const std::size_t n = a.size();
    Dense r(n, std::vector<double>(n, 0.0));
    for (std::size_t i = 0; i < n; ++i) r[i][i] = 1.0;
    for (std::size_t c = 0; c < n; ++c) {
        std::size_t pivot = c;
        for (std::size_t i = c + 1; i < n; ++i)
            if (std::abs(a[i][c]) > std::abs(a[pivot][c])) pivot = i;
        std::swap(a[c], a[pivot]);
        std::swap(r[c], r[pivot]);
        const double d = a[c][c];
        for (std::size_t j = 0; j < n; ++j) a[c][j] /= d, r[c][j] /= d;
        for (std::size_t i = 0; i < n; ++i) {
            if (i == c) continue;
            const double f = a[i][c];
            for (std::size_t j = 0; j < n; ++j) a[i][j] -= f * a[c][j], r[i][j] -= f * r[c][j];
        }
    }
    return r;
}

Dense dense(const PackedMatrix& m) {
    Dense d(m.order, std::vector<double>(m.order));
    for (std::size_t i = 0; i < m.order; ++i)
        for (std::size_t j = 0; j < m.order; ++j) d[i][j] = m(i, j);
    return d;
}

// Both updates satisfy the secant condition H y = s, and each is the
// inverse of its direct update of the Hessian B = H^-1:
//   BFGS: B' = B - B s s'B / s'B s + y y' / y's
//   DFP:  B' = (I - y s'/y's) B (I - s y'/y's) + y y' / y's
// A zero curvature s.y leaves H alone.
TEST(Flepo, InverseHessianUpdatesAreTheInversesOfTheDirectUpdates) {
    const std::size_t n = 4;
    PackedMatrix start(n);
    const double entries[4][4] = {{2.0, 0.3, -0.2, 0.1}, {0.3, 1.5, 0.4, 0.0}, {-0.2, 0.4, 1.2, -0.3}, {0.1, 0.0, -0.3, 0.8}};
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j <= i; ++j) start(i, j) = entries[i][j];
    const std::vector<double> s = {0.1, -0.05, 0.2, 0.03}, y = {0.4, 0.1, 0.3, -0.2};
    double sy = 0.0;
    for (std::size_t i = 0; i < n; ++i) sy += s[i] * y[i];
    ASSERT_GT(sy, 0.0);

    for (const bool dfp : {false, true}) {
        SCOPED_TRACE(dfp ? "DFP" : "BFGS");
        PackedMatrix H = start;
        std::vector<double> Hy;
        updateInverseHessian(H, s, y, Hy, dfp);
        for (std::size_t i = 0; i < n; ++i) {
            double Hyi = 0.0;
            for (std::size_t j = 0; j < n; ++j) Hyi += H(i, j) * y[j];
            EXPECT_NEAR(Hyi, s[i], 1e-12);
        }

        const Dense B = inverse(dense(start));
        Dense direct(n, std::vector<double>(n, 0.0));
        if (!dfp) {
            std::vector<double> Bs(n, 0.0);
            double sBs = 0.0;
            for (std::size_t i = 0; i < n; ++i)
                for (std::size_t j = 0; j < n; ++j) Bs[i] += B[i][j] * s[j];
            for (std::size_t i = 0; i < n; ++i) sBs += s[i] * Bs[i];
            for (std::size_t i = 0; i < n; ++i)
                for (std::size_t j = 0; j < n; ++j) direct[i][j] = B[i][j] - Bs[i] * Bs[j] / sBs + y[i] * y[j] / sy;
        } else {
            Dense left(n, std::vector<double>(n, 0.0)), right(n, std::vector<double>(n, 0.0));
            for (std::size_t i = 0; i < n; ++i)
                for (std::size_t j = 0; j < n; ++j) {
                    left[i][j] = (i == j ? 1.0 : 0.0) - y[i] * s[j] / sy;
                    right[i][j] = (i == j ? 1.0 : 0.0) - s[i] * y[j] / sy;
                }
            direct = product(product(left, B), right);
            for (std::size_t i = 0; i < n; ++i)
                for (std::size_t j = 0; j < n; ++j) direct[i][j] += y[i] * y[j] / sy;
        }
        const Dense identity = product(dense(H), direct);
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j) EXPECT_NEAR(identity[i][j], i == j ? 1.0 : 0.0, 1e-10);

        PackedMatrix unchanged = start;
        updateInverseHessian(unchanged, s, {0.0, 0.0, 0.0, 0.0}, Hy, dfp);
        EXPECT_EQ(unchanged.values, start.values);
    }
}

}  // namespace
}  // namespace quorb
