#include "optimize/restart_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <climits>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/job.h"
#include "common/job_stop.h"
#include "common/record_checksum.h"
#include "energy/heat_of_formation.h"
#include "geometry/coordinates.h"
#include "optimize/optimize_fixtures.h"

namespace quorb {
namespace {

namespace fs = std::filesystem;

// Everything a dump writes, filled with values that differ from every
// default so that a block lost or shifted on the way shows up.
struct SavedState {
    double time = 4321.25;
    std::vector<double> x, probeGradient, lastPoint;
    double energy = 0.0;
    OptimizerCounters counters;
    OptimizerReals reals;
};

SavedState fillState(Job& job) {
    const std::size_t n = job.state.variables.count;
    SavedState s;
    s.x = testing::variableValues(job);
    s.energy = COMPFG(job.setup, job.state, job.io, s.x, true, false);  // leaves densities for the density file
    for (std::size_t i = 0; i < n; ++i) {
        const double k = static_cast<double>(i + 1);
        s.probeGradient.push_back(0.5 + k);
        s.lastPoint.push_back(s.x[i] - 0.01 * k);
    }
    job.state.gradientVector.assign(n, 0.0);
    job.state.gradientErrors.assign(n, 0.0);
    job.state.optimizer.lastGradient.assign(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        job.state.gradientVector[i] = -3.0 * static_cast<double>(i) + 0.125;
        job.state.gradientErrors[i] = 0.001 * static_cast<double>(i + 2);
        job.state.optimizer.lastGradient[i] = 7.0 - static_cast<double>(i);
    }
    job.state.optimizer.inverseHessian.resize(n);
    for (std::size_t k = 0; k < job.state.optimizer.inverseHessian.values.size(); ++k)
        job.state.optimizer.inverseHessian.values[k] = 0.01 * static_cast<double>(k + 1);
    s.counters.cycle = 7;
    s.counters.updateCount = 4;
    s.counters.eventCount = 15;
    s.counters.rebuildPending = false;
    s.counters.savedScfCount = 42;
    s.counters.restartMode = RestartMode::periodicDump;
    s.reals = {0.7, 0.3, 0.02, 0.004, 0.005, -60.125, 0.25, 12.5, 0.0};
    if (job.setup.path.defined()) {
        job.state.optimizer.path.pointIndex = 3;
        job.state.optimizer.path.coordinateHistory = {1.0, 1.1, 1.2};
        job.state.optimizer.path.variableHistory.assign(n, {0.0, 0.0, 0.0});
        for (std::size_t i = 0; i < n; ++i)
            job.state.optimizer.path.variableHistory[i] = {s.x[i], s.x[i] + 0.1, s.x[i] + 0.2};
    }
    return s;
}

void dump(Job& job, SavedState& s) {
    optimizerRestart(job.setup, job.state, job.io, s.time, s.x, s.probeGradient, s.lastPoint, s.energy, s.counters,
                     s.reals);
}

SavedState restore(Job& job) {
    SavedState r;
    r.time = 0.0;
    r.counters.restartMode = RestartMode::restore;
    optimizerRestart(job.setup, job.state, job.io, r.time, r.x, r.probeGradient, r.lastPoint, r.energy, r.counters,
                     r.reals);
    return r;
}

// A second job on the same deck and the same unit files, as a new run.
void setUpResumedJob(Job& resumed, const Job& original, const std::string& deck) {
    testing::useFilesOf(resumed, original);
    testing::buildJob(resumed, deck, testing::JobStage::variablesSet);
}

std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

// Every block comes back bit for bit, with and without the path records,
// and the density file with it.  Only the first restore prints.
TEST(OptimizerRestartFile, DumpAndRestoreReturnEveryBlock) {
    for (const bool withPath : {false, true}) {
        SCOPED_TRACE(withPath ? "path" : "optimisation");
        const std::string deck = testing::startDeck("start/water.MNDO.dat");
        Job job;
        testing::useScratchFiles(job);
        testing::buildJob(job, deck, testing::JobStage::variablesSet);
        if (withPath) job.setup.path.pathAtom = 3, job.setup.path.pathSlot = 2;
        SavedState saved = fillState(job);
        dump(job, saved);
        ASSERT_TRUE(fs::exists(job.io.files.density));

        Job resumed;
        setUpResumedJob(resumed, job, deck);
        if (withPath) resumed.setup.path = job.setup.path;
        const SavedState back = restore(resumed);

        const OptimizerState& a = job.state.optimizer;
        const OptimizerState& b = resumed.state.optimizer;
        EXPECT_EQ(back.time, saved.time);
        EXPECT_EQ(back.energy, saved.energy);
        EXPECT_EQ(back.x, saved.x);
        EXPECT_EQ(back.probeGradient, saved.probeGradient);
        EXPECT_EQ(back.lastPoint, saved.lastPoint);
        EXPECT_EQ(back.counters.cycle, 7);
        EXPECT_EQ(back.counters.updateCount, 4);
        EXPECT_EQ(back.counters.eventCount, 15);
        EXPECT_FALSE(back.counters.rebuildPending);
        EXPECT_EQ(back.counters.savedScfCount, 42);
        EXPECT_EQ(back.counters.restartMode, RestartMode::periodicDump);
        EXPECT_EQ(back.reals.alpha, 0.7);
        EXPECT_EQ(back.reals.attemptReferenceEnergy, -60.125);
        EXPECT_EQ(back.reals.earlierRunsSeconds, 12.5);
        EXPECT_EQ(resumed.state.gradientVector, job.state.gradientVector);
        EXPECT_EQ(resumed.state.gradientErrors, job.state.gradientErrors);
        EXPECT_EQ(b.lastGradient, a.lastGradient);
        EXPECT_EQ(b.inverseHessian.values, a.inverseHessian.values);
        EXPECT_EQ(resumed.state.density.PA.values, job.state.density.PA.values);
        if (withPath) {
            EXPECT_EQ(b.path.pointIndex, 3);
            EXPECT_EQ(b.path.coordinateHistory, a.path.coordinateHistory);
            EXPECT_EQ(b.path.variableHistory, a.path.variableHistory);
        }

        restore(resumed);
        const std::string text = testing::reportText(resumed);
        EXPECT_EQ(occurrences(text, "RESTORING DATA FROM DISK"), 1u);
        EXPECT_EQ(occurrences(text, "FUNCTION ="), 1u);
    }
}

// A restart file that cannot belong to this calculation stops the job
// with a message and exit status 1 instead of starting from garbage.
TEST(OptimizerRestartFile, UnusableFilesStopTheJobWithAMessage) {
    const std::string water = testing::startDeck("start/water.MNDO.dat");
    const std::string ammonia = testing::startDeck("start/ammonia.MNDO.dat");
    std::string hydrogenSulfide = water;
    hydrogenSulfide.replace(hydrogenSulfide.find("\n O "), 4, "\n S ");
    auto cutTo = [](std::uintmax_t size) { return [size](const fs::path& p) { fs::resize_file(p, size); }; };
    auto cutBy = [](std::uintmax_t bytes) {
        return [bytes](const fs::path& p) { fs::resize_file(p, fs::file_size(p) - bytes); };
    };
    // A value of the file overwritten; the header of water is 44 bytes (24,
    // the method, three elements), every record starts with an 8-byte
    // length, record 1 holds 9 integers, then reals.
    auto overwrite = [](std::streamoff at, auto value) {
        return [at, value](const fs::path& p) {
            std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(at);
            f.write(reinterpret_cast<const char*>(&value), sizeof value);
        };
    };
    auto overwriteReal = [&](std::streamoff at, double value) { return overwrite(at, value); };
    constexpr std::streamoff headerBytes = 24 + 8 + 3 * 4;
    constexpr std::streamoff record1Integers = headerBytes + 8;
    constexpr std::streamoff record1Reals = record1Integers + 9 * 4;
    constexpr std::streamoff record2Values = record1Reals + 11 * 8 + 8;
    struct Case {
        const char* name;
        std::string writerDeck;
        bool writerHasPath;
        std::function<void(const fs::path&)> damage;
        std::string message;
        // The damage is sealed with a new checksum, as if the program had
        // written it, so that the checks behind the checksum are reached.
        bool resealed = true;
    };
    const std::size_t n = 3;  // water: two bonds and the angle
    const std::vector<Case> cases = {
        {"missing", water, false, [](const fs::path& p) { fs::remove(p); }, "NO RESTART FILE EXISTS!"},
        {"empty", water, false, cutTo(0), "NO RESTART FILE EXISTS!"},
        {"foreign",
         water,
         false,
         [](const fs::path& p) { std::ofstream(p, std::ios::trunc) << "HEAT OF FORMATION -60.9\n"; },
         "WAS NOT WRITTEN BY THIS PROGRAM"},
        {"header only", water, false, cutTo(headerBytes), "IS TRUNCATED OR DAMAGED AT RECORD  1"},
        {"half a file", water, false, cutTo(200), "IS TRUNCATED OR DAMAGED AT RECORD  2"},
        // The last records: the SCF state (water has 6 orbitals, 21 packed
        // elements), then the optimiser's cycle bookkeeping (7 values).
        {"last record missing", water, false, cutBy(8 + 8 * 7), "IS TRUNCATED OR DAMAGED AT RECORD 10"},
        {"last value missing", water, false, cutBy(8), "IS TRUNCATED OR DAMAGED AT RECORD 10"},
        {"SCF record missing", water, false, cutBy(8 + 8 * 7 + 8 + 8 * (17 + 2 * 21 + 4 * 6 + 2 * 36)),
         "IS TRUNCATED OR DAMAGED AT RECORD  9"},
        {"gradient record missing", water, false,
         cutBy(8 + 8 * 7 + 8 + 8 * (17 + 2 * 21 + 4 * 6 + 2 * 36) + 8 + 8 * n), "IS TRUNCATED OR DAMAGED AT RECORD  8"},
        {"infinite probe step", water, false, overwriteReal(record1Reals + 4 * 8, HUGE_VAL),
         "IS TRUNCATED OR DAMAGED AT RECORD  1"},
        {"variable not a number", water, false, overwriteReal(record2Values, std::nan("")),
         "IS TRUNCATED OR DAMAGED AT RECORD  2"},
        // Counters beyond any run, which counting on from would overflow.
        {"update count out of range", water, false, overwrite(record1Integers + 4, std::int32_t{INT_MAX}),
         "IS TRUNCATED OR DAMAGED AT RECORD  1"},
        {"negative cycle", water, false, overwrite(record1Integers, std::int32_t{-1}),
         "IS TRUNCATED OR DAMAGED AT RECORD  1"},
        // One changed byte that the records alone would accept (a digit
        // of a variable) is caught by the checksum.
        {"flipped byte", water, false,
         [&](const fs::path& p) {
             std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
             f.seekg(record2Values + 3);
             const char byte = static_cast<char>(f.get() ^ 0x10);
             f.seekp(record2Values + 3);
             f.put(byte);
         },
         "IS DAMAGED: ITS CHECKSUM DOES NOT MATCH ITS RECORDS", false},
        {"another Hamiltonian", testing::startDeck("start/water.MNDO.dat", "AM1"), false, [](const fs::path&) {},
         "WAS WRITTEN WITH THE AM1 HAMILTONIAN\n          THIS CALCULATION USES MNDO"},
        {"other elements", hydrogenSulfide, false, [](const fs::path&) {},
         "WAS WRITTEN FOR OTHER ELEMENTS\n          ATOM   1 IS ELEMENT  16 THERE AND ELEMENT   8 HERE"},
        {"another driver",
         water,
         false,
         [](const fs::path& p) {
             std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(8);
             f.write("NLLSQ   ", 8);
         },
         "HOLDS A NLLSQ RESTART"},
        {"a path file", water, true, [](const fs::path&) {}, "HOLDS A PATH RESTART"},
        {"another molecule", ammonia, false, [](const fs::path&) {},
         "WAS WRITTEN FOR  12 VARIABLES AND   4 ATOMS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Job writer;
        testing::useScratchFiles(writer);
        testing::buildJob(writer, c.writerDeck, testing::JobStage::variablesSet);
        if (c.writerHasPath) writer.setup.path.pathAtom = 3, writer.setup.path.pathSlot = 2;
        SavedState saved = fillState(writer);
        dump(writer, saved);
        const fs::path& file = writer.io.files.restart;
        if (c.resealed) fs::resize_file(file, fs::file_size(file) - 4);
        c.damage(file);
        if (c.resealed && fs::exists(file) && fs::file_size(file) > 0) {
            std::string bytes = testing::readText(file);
            appendChecksum(bytes);
            std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
        }

        Job reader;
        setUpResumedJob(reader, writer, water);
        try {
            restore(reader);
            ADD_FAILURE() << "the restore went ahead";
        } catch (const JobStop& stop) {
            EXPECT_EQ(stop.exitStatus, ExitStatus::jobError);
            EXPECT_NE(testing::reportText(reader).find(c.message), std::string::npos) << testing::reportText(reader);
        }
    }
}

// A dump that fails midway (here: a file-size limit smaller than the
// restart file, set in a child process) keeps the previous restart and
// density files byte for byte, says so, and leaves no temporary file; the
// kept files still restore.
TEST(OptimizerRestartFile, FailedDumpKeepsThePreviousFiles) {
    const std::string water = testing::startDeck("start/water.MNDO.dat");
    Job job;
    testing::useScratchFiles(job);
    testing::buildJob(job, water, testing::JobStage::variablesSet);
    SavedState saved = fillState(job);
    dump(job, saved);
    const std::string restartBefore = testing::readText(job.io.files.restart);
    const std::string densityBefore = testing::readText(job.io.files.density);
    ASSERT_GT(restartBefore.size(), 1024u);

    const std::string outcomeFile = testing::scratchPath(".outcome").string();
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{1024, 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        SavedState changed = saved;
        changed.energy += 1.0;
        std::string outcome = "dumped";
        try {
            dump(job, changed);
        } catch (const JobStop& stop) {
            outcome = stop.message;
        }
        limit = {RLIM_INFINITY, RLIM_INFINITY};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::ofstream(outcomeFile) << outcome;
        _exit(0);
    }
    int raw = 0;
    ASSERT_EQ(waitpid(child, &raw, 0), child);
    ASSERT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << "the file-size limit ended the process";
    const std::string outcome = testing::readText(outcomeFile);
    EXPECT_NE(outcome.find("COULD NOT BE WRITTEN"), std::string::npos) << outcome;
    EXPECT_NE(outcome.find("FILE-SIZE LIMIT"), std::string::npos) << outcome;
    EXPECT_NE(outcome.find("THE PREVIOUS RESTART AND DENSITY FILES ARE KEPT AS THEY WERE"), std::string::npos);
    EXPECT_EQ(testing::readText(job.io.files.restart), restartBefore);
    EXPECT_EQ(testing::readText(job.io.files.density), densityBefore);
    const fs::path folder = job.io.files.restart.parent_path();
    for (const fs::directory_entry& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        for (const fs::path& kept : {job.io.files.restart, job.io.files.density})
            EXPECT_NE(name.rfind("." + kept.filename().string() + ".", 0), 0u) << "left behind: " << name;
    }

    Job resumed;
    setUpResumedJob(resumed, job, water);
    EXPECT_EQ(restore(resumed).energy, saved.energy);
    fs::remove(outcomeFile);
}

// The lines of the report from the keyword line after "CURRENT VALUE OF
// HEAT OF FORMATION" to the all-zero terminator, as a deck.
std::string deckFromTimeUpText(const std::string& text) {
    std::istringstream in(text.substr(text.find("CURRENT VALUE OF HEAT OF FORMATION")));
    std::string line, deck;
    std::getline(in, line);
    for (int k = 0; k < 3 && std::getline(in, line); ++k) deck += line + "\n";
    while (std::getline(in, line)) {
        deck += line + "\n";
        if (line.rfind("   0", 0) == 0) break;
    }
    return deck;
}

std::vector<double> distances(const std::vector<Cartesian>& r) {
    std::vector<double> d;
    for (std::size_t i = 0; i < r.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            d.push_back(std::hypot(r[i][0] - r[j][0], r[i][1] - r[j][1], r[i][2] - r[j][2]));
    return d;
}

// The time-up dump prints a deck that reads back as the molecule at the
// dumped point with every variable marked, for internal (water) and
// Cartesian (ammonia) geometries, and writes both files.  The dumped point
// is not the last one evaluated (after a failed line search the optimiser
// returns to the start of its cycle without evaluating it again).
TEST(OptimizerRestartFile, TimeUpPrintsADeckOfTheCurrentGeometry) {
    for (const char* name : {"start/water.MNDO.dat", "start/ammonia.MNDO.dat"}) {
        SCOPED_TRACE(name);
        Job job;
        testing::useScratchFiles(job);
        testing::buildJob(job, testing::startDeck(name), testing::JobStage::variablesSet);
        SavedState saved = fillState(job);
        saved.counters.restartMode = RestartMode::timeUpDump;
        GeometryTable dumped = job.state.geometry;
        for (std::size_t k = 0; k < job.state.variables.count; ++k) {
            const OptimizationVariable& v = job.state.variables.entries[k];
            saved.x[k] += 0.01 * static_cast<double>(k % 3 + 1);
            dumped.atom(v.atom).coordinates[static_cast<std::size_t>(v.slot - 1)] = saved.x[k];
        }
        dump(job, saved);
        EXPECT_TRUE(fs::exists(job.io.files.restart));
        EXPECT_TRUE(fs::exists(job.io.files.density));
        const std::string text = testing::reportText(job);
        EXPECT_NE(text.find("- - - - - - - TIME UP - - - - - - -"), std::string::npos);
        EXPECT_NE(text.find("RESTART IT USING THE MAGIC WORD \"RESTART\""), std::string::npos);

        Job reread;
        testing::useScratchFiles(reread, "reread");
        testing::buildJob(reread, deckFromTimeUpText(text), testing::JobStage::deckRead);
        ASSERT_EQ(reread.state.geometry.atomCount(), job.state.geometry.atomCount());
        const std::vector<double> before = distances(buildCartesian(job.setup, job.state, job.io.report(), dumped));
        const std::vector<double> after = distances(buildCartesian(reread.setup, reread.state, reread.io.report(), reread.state.geometry));
        ASSERT_EQ(before.size(), after.size());
        for (std::size_t k = 0; k < before.size(); ++k) EXPECT_NEAR(after[k], before[k], 2.0e-6);
        // The internal deck keeps its variables; the Cartesian one (read
        // with " XYZ" again) has every internal coordinate marked, which
        // the reader turns back into Cartesian variables.
        if (!job.setup.keywords.contains(" XYZ")) {
            ASSERT_EQ(reread.state.variables.count, job.state.variables.count);
            for (std::size_t k = 0; k < job.state.variables.count; ++k) {
                EXPECT_EQ(reread.state.variables.entries[k].atom, job.state.variables.entries[k].atom);
                EXPECT_EQ(reread.state.variables.entries[k].slot, job.state.variables.entries[k].slot);
            }
        } else {
            EXPECT_TRUE(reread.state.geometry.cartesian);
            EXPECT_GT(reread.state.variables.count, 0u);
        }
    }
}

// A transition-state search has no restart: both geometries are printed as
// decks, no file is written and the job ends.
TEST(OptimizerRestartFile, TimeUpOfASaddleSearchPrintsBothGeometriesAndEnds) {
    Job job;
    testing::useScratchFiles(job);
    testing::buildJob(job, testing::startDeck("start/water.MNDO.dat", "SADDLE"), testing::JobStage::variablesSet);
    job.setup.secondGeometry = job.state.geometry;
    job.setup.secondGeometry.atom(3).coordinates[1] += 0.3;
    SavedState saved = fillState(job);
    saved.counters.restartMode = RestartMode::timeUpDump;
    try {
        dump(job, saved);
        ADD_FAILURE() << "the job went on";
    } catch (const JobStop& stop) {
        EXPECT_EQ(stop.exitStatus, ExitStatus::stoppedEarly);
    }
    EXPECT_FALSE(fs::exists(job.io.files.restart));
    const std::string text = testing::reportText(job);
    EXPECT_NE(text.find("NO RESTART EXISTS FOR SADDLE"), std::string::npos);
    EXPECT_NE(text.find("CALCULATION TERMINATED HERE"), std::string::npos);
    // Two decks, each ended by its all-zero record; the second has the wider angle.
    EXPECT_EQ(occurrences(text, "   0    0.000000  0    0.000000  0    0.000000  0   0  0  0"), 2u);
    const double widened = (job.state.geometry.atom(3).coordinates[1]) * 57.29577951;
    std::ostringstream angle;
    angle.setf(std::ios::fixed);
    angle.precision(6);
    angle << widened;
    EXPECT_NE(text.find(angle.str()), std::string::npos);
}

}  // namespace
}  // namespace quorb
