// Every kind of restart file refuses a damaged file and a file written with
// another Hamiltonian: the resumed job stops with exit status 1 and says why
// before anything is calculated from the file.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/job.h"
#include "common/job_stop.h"
#include "support/deck_job.h"
#include "support/scratch_job.h"

namespace quorb {
namespace {

using testing::buildJobCatchingStops;
using testing::DeckRun;
using testing::JobStage;

std::string waterDeck(const std::string& keywords, const char* lengthFlag = "1", const char* angleFlag = "1") {
    return " " + keywords + "\n water\n\n O    0.000  0    0.000  0    0.000  0    0  0  0\n" +
           " H    0.960 " + lengthFlag + "    0.000  0    0.000  0    1  0  0\n" +
           " H    0.960  1  104.500 " + angleFlag + "    0.000  0    1  2  0\n\n";
}

// Water at its MNDO minimum, so that the force calculation does not optimise first.
std::string forceDeck(const std::string& keywords) {
    std::string text = testing::readText(testing::referenceDirectory() / "decks" / "water.MNDO.dat");
    text.replace(text.find("1SCF"), 4, keywords);
    return text;
}

struct RestartKind {
    const char* name;
    std::string (*deck)(const std::string& keywords);
    const char* keywords;  // of the job that writes the file and of the jobs that resume it
    const char* stop;      // what makes the writing job stop and leave its file
};

const RestartKind kinds[] = {
    {"force", forceDeck, "FORCE", "T=5"},
    {"NLLSQ", [](const std::string& k) { return waterDeck(k); }, "NLLSQ", "T=0"},
    {"SIGMA", [](const std::string& k) { return waterDeck(k); }, "SIGMA", "T=0"},
    {"grid", [](const std::string& k) { return waterDeck(k, "-1", "-1"); }, "STEP1=0.02 STEP2=3", "T=0"},
    {"dynamics", [](const std::string& k) { return waterDeck(k); }, "DRC GEO-OK", "T=0"},
};

DeckRun runOnFiles(const UnitFiles& files, const std::string& deck) {
    Job job;
    job.io.files = files;
    job.io.files.report = &job.io.capturedReport;
    return buildJobCatchingStops(job, deck, JobStage::finished);
}

TEST(RestartKinds, ADamagedFileOrAnotherHamiltonianStopsTheResumedJob) {
    for (const RestartKind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        Job writer;
        testing::useScratchFiles(writer, kind.name);
        const UnitFiles files = writer.io.files;
        const DeckRun written = runOnFiles(files, kind.deck(std::string("MNDO ") + kind.keywords + " " + kind.stop));
        ASSERT_EQ(written.stopStatus, ExitStatus::stoppedEarly) << written.stopMessage << written.report;
        const std::string good = testing::readText(files.restart);
        ASSERT_GT(good.size(), 100u);

        const DeckRun otherMethod = runOnFiles(files, kind.deck(std::string("AM1 ") + kind.keywords + " RESTART"));
        EXPECT_EQ(otherMethod.stopStatus, ExitStatus::jobError);
        EXPECT_NE(otherMethod.report.find("WAS WRITTEN WITH THE MNDO HAMILTONIAN"), std::string::npos)
            << otherMethod.report;
        EXPECT_NE(otherMethod.report.find("THIS CALCULATION USES AM1"), std::string::npos);

        // One bit of a value in the middle of the file: the records alone could not tell.
        std::string flipped = good;
        flipped[good.size() / 2] = static_cast<char>(flipped[good.size() / 2] ^ 0x01);
        std::ofstream(files.restart, std::ios::binary | std::ios::trunc) << flipped;
        const DeckRun damaged = runOnFiles(files, kind.deck(std::string("MNDO ") + kind.keywords + " RESTART"));
        EXPECT_EQ(damaged.stopStatus, ExitStatus::jobError);
        EXPECT_NE(damaged.report.find("DAMAGED: ITS CHECKSUM DOES NOT MATCH"), std::string::npos) << damaged.report;
        EXPECT_EQ(damaged.report.find("FINAL HEAT OF FORMATION"), std::string::npos);
    }
}

// The restart file is read only when it is a regular file (a FIFO would
// block the job for ever), and written whole together with the density
// file: when one of them cannot be written, both previous files stay.
TEST(RestartKinds, AFifoIsRefusedAndAFailedDumpKeepsThePreviousFiles) {
    for (const RestartKind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        Job writer;
        testing::useScratchFiles(writer, kind.name);
        const UnitFiles files = writer.io.files;
        const std::string writing = kind.deck(std::string("MNDO ") + kind.keywords + " " + kind.stop);
        ASSERT_EQ(runOnFiles(files, writing).stopStatus, ExitStatus::stoppedEarly);
        const std::string good = testing::readText(files.restart);

        // The density file's place is taken by a folder: the dump fails.
        UnitFiles blocked = files;
        blocked.density = testing::scratchPath(std::string(kind.name) + ".blocked");
        std::filesystem::create_directory(blocked.density);
        const DeckRun failed = runOnFiles(blocked, writing);
        EXPECT_EQ(failed.stopStatus, ExitStatus::jobError);
        EXPECT_NE(failed.report.find("COULD NOT BE WRITTEN"), std::string::npos) << failed.report;
        EXPECT_NE(failed.report.find("THE PREVIOUS RESTART AND DENSITY FILES ARE KEPT AS THEY WERE"), std::string::npos);
        EXPECT_EQ(testing::readText(files.restart), good);

        UnitFiles fifo = files;
        fifo.restart = testing::scratchPath(std::string(kind.name) + ".fifo");
        ASSERT_EQ(mkfifo(fifo.restart.c_str(), 0600), 0);
        const DeckRun refused = runOnFiles(fifo, kind.deck(std::string("MNDO ") + kind.keywords + " RESTART"));
        EXPECT_EQ(refused.stopStatus, ExitStatus::jobError);
        EXPECT_NE(refused.report.find("IT IS A FIFO, NOT A REGULAR FILE"), std::string::npos) << refused.report;
        std::filesystem::remove(fifo.restart);
        std::filesystem::remove(blocked.density);
    }
}

}  // namespace
}  // namespace quorb
