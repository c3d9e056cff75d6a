// End-to-end runs of the quorb binary in a scratch directory.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/output_lock.h"
#include "driver/deck_runs.h"

namespace quorb {
namespace {

namespace fs = std::filesystem;
using testing::readText;

struct BinaryRun {
    int status = -1;
    std::string out;
    std::string err;
};

class QuorbBinary : public ::testing::Test {
protected:
    void SetUp() override {
        dir = testing::scratchPath(".dir");
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    void write(const std::string& name, const std::string& text) { std::ofstream(dir / name) << text; }

    // A job that hangs is killed after two minutes (status -1).
    BinaryRun run(const std::string& arguments) {
        const std::string command = "cd '" + dir.string() + "' && env -u SHUTDOWN timeout -s KILL 120 '" +
                                    std::string(QUORB_BINARY) + "' " + arguments +
                                    " >stdout.txt 2>stderr.txt </dev/null";
        const int raw = std::system(command.c_str());
        BinaryRun result;
        result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        result.out = readText(dir / "stdout.txt");
        result.err = readText(dir / "stderr.txt");
        return result;
    }

    fs::path dir;
};

const std::string done = "\n == QUORB DONE ==\n";
const std::string stopped = "\n == QUORB STOPPED, RESTART WRITTEN ==\n";

// Every line on standard error starts with "quorb:".
bool everyLineIsQuorbs(const std::string& err) {
    std::size_t start = 0;
    while (start < err.size()) {
        if (err.compare(start, 6, "quorb:") != 0) return false;
        const std::size_t end = err.find('\n', start);
        if (end == std::string::npos) return false;
        start = end + 1;
    }
    return true;
}

// Water with its bonds and angle marked, optimised.
std::string waterDeck(const std::string& keywords) {
    return " " + keywords + "\n t\n t\n" + std::string(testing_support::waterGeometry);
}

// Methanol from a rough start, Cartesian coordinates: an optimisation of
// several cycles.
std::string methanolDeck(const std::string& keywords) {
    const std::string text = readText(testing::referenceDirectory() / "start" / "methanol.AM1.dat");
    return " XYZ " + keywords + text.substr(text.find('\n'));
}

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST_F(QuorbBinary, DeckArgumentNamesTheReportBesideIt) {
    fs::copy_file(fs::path(QUORB_EXAMPLES) / "ethanol.dat", dir / "ethanol.dat");
    const BinaryRun r = run("ethanol.dat");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(endsWith(readText(dir / "ethanol.out"), done));
    EXPECT_FALSE(fs::exists(dir / "FOR006"));
}

TEST_F(QuorbBinary, UnitNamesWithoutArguments) {
    fs::copy_file(fs::path(QUORB_EXAMPLES) / "ethanol.dat", dir / "FOR005");
    const BinaryRun r = run("");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(endsWith(readText(dir / "FOR006"), done));
    EXPECT_NE(readText(dir / "FOR005.json").find("\"exit_status\": 0"), std::string::npos);
}

TEST_F(QuorbBinary, DeckWithoutExtensionOrNamedLikeAnOutput) {
    const std::string ethanol = readText(fs::path(QUORB_EXAMPLES) / "ethanol.dat");
    write("job", ethanol);
    EXPECT_EQ(run("job").status, 0);
    EXPECT_TRUE(endsWith(readText(dir / "job.out"), done));
    // A deck called like its report is not overwritten.
    write("run.out", ethanol);
    EXPECT_EQ(run("run.out").status, 0);
    EXPECT_EQ(readText(dir / "run.out"), ethanol);
    EXPECT_TRUE(endsWith(readText(dir / "run.out.out"), done));
}

TEST_F(QuorbBinary, MissingDeckAndExtraArgumentsWriteNoReport) {
    const BinaryRun missing = run("absent.dat");
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("absent.dat"), std::string::npos) << missing.err;
    EXPECT_EQ(std::count(missing.err.begin(), missing.err.end(), '\n'), 1);
    EXPECT_FALSE(fs::exists(dir / "absent.out"));

    const BinaryRun noUnit5 = run("");
    EXPECT_EQ(noUnit5.status, 2);
    EXPECT_NE(noUnit5.err.find("FOR005"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "FOR006"));

    fs::create_directories(dir / "folder.dat");
    const BinaryRun folder = run("folder.dat");
    EXPECT_EQ(folder.status, 2);
    EXPECT_NE(folder.err.find("is a directory"), std::string::npos) << folder.err;
    EXPECT_FALSE(fs::exists(dir / "folder.out"));

    const BinaryRun option = run("--frobnicate water.dat");
    EXPECT_EQ(option.status, 2);
    EXPECT_NE(option.err.find("quorb: usage: quorb"), std::string::npos) << option.err;
}

TEST_F(QuorbBinary, HelpAndVersionNameTheFilesAndStatuses) {
    const BinaryRun help = run("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    for (const char* text : {"usage: quorb", "job.json", "job.molden", "job.out", "  0  ", "  1  ", "  2  ", "  3  ",
                             "  4  "})
        EXPECT_NE(help.out.find(text), std::string::npos) << text;
    const BinaryRun version = run("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "quorb 5.00\n");
}

// An optimisation shows its cycles on standard error only when that is a
// terminal (script gives the program one).
TEST_F(QuorbBinary, ProgressLineOnlyOnATerminal) {
    write("opt.dat", " PM3\n t\n t\nO 0.10 1 0.2 1 0.3 1\nH 1.05 1 0.1 1 -0.2 1\nH -0.20 1 0.95 1 0.4 1\n\n");
    const BinaryRun quiet = run("opt.dat");
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
    if (std::system("script -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "script (util-linux) is not installed";
    const std::string command = "cd '" + dir.string() + "' && script -qec \"env -u SHUTDOWN '" +
                                std::string(QUORB_BINARY) + "' opt.dat\" /dev/null >terminal.txt 2>&1 </dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string shown = readText(dir / "terminal.txt");
    EXPECT_NE(shown.find("\rquorb: opt.dat  cycle    1  heat "), std::string::npos) << shown;
    EXPECT_NE(shown.find("cycle    2"), std::string::npos) << shown;
}

// Each deck gets its own files; the status is the most serious one.
TEST_F(QuorbBinary, SeveralDecksRunInTurn) {
    write("water.dat", " PM3 1SCF\n t\n t\n" + std::string(testing_support::waterGeometry));
    write("unknown.dat", " PM3 1SCF FROBNICATE\n t\n t\n" + std::string(testing_support::waterGeometry));
    write("cation.dat", " PM3 1SCF CHARGE=1\n t\n t\n" + std::string(testing_support::waterGeometry));
    const BinaryRun two = run("water.dat cation.dat");
    EXPECT_EQ(two.status, 0) << two.err;
    EXPECT_TRUE(endsWith(readText(dir / "water.out"), done));
    EXPECT_TRUE(fs::exists(dir / "water.json"));
    EXPECT_TRUE(fs::exists(dir / "cation.json"));

    const BinaryRun three = run("cation.dat absent.dat unknown.dat water.dat");
    EXPECT_EQ(three.status, 2) << three.err;
    const BinaryRun error = run("cation.dat unknown.dat water.dat");
    EXPECT_EQ(error.status, 1) << error.err;
    EXPECT_NE(three.err.find("quorb: cannot read input deck 'absent.dat'"), std::string::npos) << three.err;
}

TEST_F(QuorbBinary, ErrorsAndFinishedJobsSetTheStatus) {
    write("twomethods.dat", " AM1 PM3 0SCF\n t\n t\n" + std::string(testing_support::waterGeometry));
    const BinaryRun error = run("twomethods.dat");
    EXPECT_EQ(error.status, 1);
    EXPECT_NE(error.err.find("quorb: ONLY ONE OF MINDO, MNDO, AM1 AND PM3 ALLOWED\n"), std::string::npos) << error.err;
    EXPECT_TRUE(everyLineIsQuorbs(error.err)) << error.err;
    const std::string report = readText(dir / "twomethods.out");
    EXPECT_NE(report.find("ONLY ONE OF MINDO, MNDO, AM1 AND PM3 ALLOWED"), std::string::npos);
    EXPECT_EQ(report.find("QUORB DONE"), std::string::npos);

    write("water.dat", " PM3 1SCF\n t\n t\n" + std::string(testing_support::waterGeometry));
    const BinaryRun single = run("water.dat");
    EXPECT_EQ(single.status, 0) << single.err;
    EXPECT_NE(readText(dir / "water.out").find("FINAL HEAT OF FORMATION"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(dir / "water.summary"));

    // A restricted open shell runs to the report and the closing line.
    write("cation.dat", " PM3 1SCF CHARGE=1\n t\n t\n" + std::string(testing_support::waterGeometry));
    const BinaryRun radical = run("cation.dat");
    EXPECT_EQ(radical.status, 0) << radical.err;
    EXPECT_NE(readText(dir / "cation.out").find("AND NO. OF OPEN LEVELS  =          1"), std::string::npos);
}

// A FIFO, a device or a link loop where a file is expected is refused at
// once, naming the file and the reason, with the status of that file's
// stage; a FIFO called SHUTDOWN is no stop request and blocks nothing.
TEST_F(QuorbBinary, SpecialFilesAreRefusedWithoutHanging) {
    struct Case {
        const char* name;
        std::string keywords;
        const char* special;  // made a FIFO before the run
        int status;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"report", "PM3 1SCF", "job.out", 1, "quorb: cannot write report 'job.out': it is a FIFO, not a regular file"},
        {"restart read", "PM3 RESTART", "job.restart", 1,
         "quorb: RESTART FILE job.restart CANNOT BE READ: IT IS A FIFO, NOT A REGULAR FILE"},
        {"restart dumped", "AM1 T=0", "job.restart", 1,
         "COULD NOT BE WRITTEN\nquorb: JOB.RESTART: IT IS A FIFO, NOT A REGULAR FILE"},
        {"density dumped", "AM1 T=0", "job.density", 1,
         "COULD NOT BE WRITTEN\nquorb: JOB.DENSITY: IT IS A FIFO, NOT A REGULAR FILE"},
        {"density read", "PM3 1SCF OLDENS", "job.density", 1,
         "quorb: DENSITY FILE job.density CANNOT BE READ: IT IS A FIFO, NOT A REGULAR FILE"},
        {"summary", "PM3 1SCF", "job.summary", 1,
         "quorb: SUMMARY FILE job.summary COULD NOT BE WRITTEN: IT IS A FIFO, NOT A REGULAR FILE"},
        {"results file", "PM3 1SCF", "job.json", 1,
         "quorb: cannot write results file 'job.json': it is a FIFO, not a regular file"},
        {"stop request", "PM3", "SHUTDOWN", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        fs::create_directories(dir);
        write("job.dat", c.keywords.find("T=0") != std::string::npos ? methanolDeck(c.keywords) : waterDeck(c.keywords));
        ASSERT_EQ(mkfifo((dir / c.special).c_str(), 0600), 0);
        const BinaryRun r = run("job.dat");
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_TRUE(everyLineIsQuorbs(r.err)) << r.err;
        EXPECT_TRUE(fs::is_fifo(dir / c.special));
    }

    struct DeckCase {
        std::string argument;
        std::string reason;
    };
    ASSERT_EQ(mkfifo((dir / "fifo.dat").c_str(), 0600), 0);
    fs::create_symlink("loop2.dat", dir / "loop1.dat");
    fs::create_symlink("loop1.dat", dir / "loop2.dat");
    for (const DeckCase& c : std::vector<DeckCase>{{"/dev/zero", "it is a character device, not a regular file"},
                                                   {"fifo.dat", "it is a FIFO, not a regular file"},
                                                   {"loop1.dat", "too many levels of symbolic links"}}) {
        SCOPED_TRACE(c.argument);
        const BinaryRun r = run(c.argument);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "quorb: cannot read input deck '" + c.argument + "': " + c.reason + "\n");
    }
}

// A time-up is a stop, not a result: exit status 4, the restart written,
// the report closed by its own line; "RESTART" then finishes (status 0).
// A SHUTDOWN file left from before the start stops nothing, and no run
// creates one.
TEST_F(QuorbBinary, StoppedJobsExitWithFourAndResume) {
    write("job.dat", methanolDeck("AM1 T=0"));
    const BinaryRun stop = run("job.dat");
    EXPECT_EQ(stop.status, 4) << stop.err;
    EXPECT_TRUE(everyLineIsQuorbs(stop.err)) << stop.err;
    EXPECT_NE(stop.err.find("job.restart"), std::string::npos) << stop.err;
    EXPECT_TRUE(endsWith(readText(dir / "job.out"), stopped));
    EXPECT_TRUE(fs::exists(dir / "job.restart"));
    EXPECT_FALSE(fs::exists(dir / "job.summary"));
    EXPECT_FALSE(fs::exists(dir / "SHUTDOWN"));

    write("SHUTDOWN", "stop\n");
    write("job.dat", methanolDeck("AM1 RESTART"));
    const BinaryRun resumed = run("job.dat");
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_EQ(resumed.err, "");
    const std::string report = readText(dir / "job.out");
    EXPECT_TRUE(endsWith(report, done));
    EXPECT_NE(report.find("RESTORING DATA FROM DISK"), std::string::npos);
    EXPECT_EQ(report.find("JOB STOPPED BY OPERATOR"), std::string::npos);
    EXPECT_EQ(readText(dir / "SHUTDOWN"), "stop\n");
}

// A restart file of another Hamiltonian, or with one changed byte, stops
// the resumed job with exit status 1 instead of being used.
TEST_F(QuorbBinary, ForeignOrDamagedRestartFilesAreRefused) {
    write("job.dat", methanolDeck("AM1 T=0"));
    ASSERT_EQ(run("job.dat").status, 4);
    const std::string restart = readText(dir / "job.restart");

    write("job.dat", methanolDeck("PM3 RESTART"));
    const BinaryRun otherMethod = run("job.dat");
    EXPECT_EQ(otherMethod.status, 1);
    EXPECT_NE(otherMethod.err.find("quorb: RESTART FILE job.restart WAS WRITTEN WITH THE AM1 HAMILTONIAN\n"
                                   "quorb: THIS CALCULATION USES PM3\n"),
              std::string::npos)
        << otherMethod.err;

    std::string flipped = restart;
    flipped[restart.size() / 2] = static_cast<char>(flipped[restart.size() / 2] ^ 0x01);
    std::ofstream(dir / "job.restart", std::ios::binary | std::ios::trunc) << flipped;
    write("job.dat", methanolDeck("AM1 RESTART"));
    const BinaryRun damaged = run("job.dat");
    EXPECT_EQ(damaged.status, 1);
    EXPECT_NE(damaged.err.find("IS DAMAGED: ITS CHECKSUM DOES NOT MATCH ITS RECORDS"), std::string::npos) << damaged.err;
}

// A re-run that fails leaves no summary of the earlier run beside its report.
TEST_F(QuorbBinary, EarlierResultsDoNotSurviveAFailedRun) {
    write("job.dat", waterDeck("PM3 1SCF"));
    ASSERT_EQ(run("job.dat").status, 0);
    ASSERT_TRUE(fs::exists(dir / "job.summary"));
    std::string bad = waterDeck("PM3 1SCF");
    bad.replace(bad.find(" O "), 3, " Qq");
    write("job.dat", bad);
    const BinaryRun failed = run("job.dat");
    EXPECT_EQ(failed.status, 1);
    EXPECT_FALSE(fs::exists(dir / "job.summary"));
    EXPECT_EQ(readText(dir / "job.out").find("FINAL HEAT OF FORMATION"), std::string::npos);
    // The earlier results go while the job runs; the failed job's own
    // results file, written moments after it starts, is not among them.
    ASSERT_TRUE(fs::exists(dir / "job.json"));
    EXPECT_NE(readText(dir / "job.json").find("\"exit_status\": 1"), std::string::npos);
}

// While another job holds the outputs of a name, a second job on it stops
// at once with exit status 2 and touches none of them.
TEST_F(QuorbBinary, SecondJobOnTheSameNameStops) {
    write("job.dat", waterDeck("PM3 1SCF"));
    write("job.out", "the first job's report\n");
    write("job.summary", "the first job's summary\n");
    {
        const OutputLock firstJob(dir / "job.out");
        ASSERT_TRUE(firstJob.held());
        const BinaryRun second = run("job.dat");
        EXPECT_EQ(second.status, 2);
        EXPECT_EQ(second.err,
                  "quorb: the outputs of 'job.dat' are in use: another quorb job is writing 'job.out'; nothing was "
                  "written\n");
        EXPECT_EQ(readText(dir / "job.out"), "the first job's report\n");
        EXPECT_EQ(readText(dir / "job.summary"), "the first job's summary\n");
    }
    EXPECT_EQ(run("job.dat").status, 0);
    EXPECT_TRUE(endsWith(readText(dir / "job.out"), done));
}

// A molecule whose arrays do not fit the memory the process may have stops
// with its size and status 1 instead of crashing; the BLAS library, on one
// thread, reserves one work buffer.  (An address-space limit and
// AddressSanitizer's shadow memory do not go together.)
TEST_F(QuorbBinary, MoleculeTooLargeForTheMemoryStopsWithItsSize) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "address-space limit under AddressSanitizer";
#else
    std::string deck = " 1SCF NOINTER\n 3000 hydrogen atoms\n far apart\n";
    char record[100];
    for (int c = 0; c < 3000; ++c) {
        const int i = c % 15, j = (c / 15) % 15, k = c / 225;
        std::snprintf(record, sizeof record, " H %12.4f 0 %12.4f 0 %12.4f 0\n", 3.0 * (i + 0.11 * j + 0.05 * k),
                      3.0 * (0.13 * i + j + 0.07 * k), 3.0 * (0.03 * i + 0.17 * j + k));
        deck += record;
    }
    write("large.dat", deck + "\n");
    const std::string command = "cd '" + dir.string() + "' && ulimit -v 300000 && unset OPENBLAS_NUM_THREADS OMP_NUM_THREADS && '" +
                                std::string(QUORB_BINARY) +
                                "' large.dat >stdout.txt 2>stderr.txt </dev/null";
    const int raw = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 1);
    const std::string message = "NOT ENOUGH MEMORY FOR THIS MOLECULE:    3000 ATOMS,     3000 ORBITALS";
    EXPECT_NE(readText(dir / "stderr.txt").find(message), std::string::npos) << readText(dir / "stderr.txt");
    EXPECT_NE(readText(dir / "large.out").find(message), std::string::npos);
#endif
}

// A PM3 water single point run under a data-size limit (ulimit -d, in
// KiB); the exit status of the job (124 when it hangs past a minute).
[[maybe_unused]] int waterJobUnderDataLimit(const std::filesystem::path& dir, int kibibytes) {
    const std::string command = "cd '" + dir.string() + "' && ulimit -d " + std::to_string(kibibytes) +
                                " && timeout 60 '" + std::string(QUORB_BINARY) +
                                "' job.dat >stdout.txt 2>stderr.txt </dev/null";
    const int raw = std::system(command.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// Under a data-size limit the heap reserves nothing for large pages: a job
// that fits the limit runs as it would without one.  A limit that leaves no
// room for the linear-algebra library's work buffer stops the job at once
// with exit status 1 and says why (the library itself would wait for the
// memory forever).
TEST_F(QuorbBinary, JobsUnderADataLimit) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "data-size limit under AddressSanitizer";
#else
    write("job.dat", waterDeck("PM3 1SCF"));
    EXPECT_EQ(waterJobUnderDataLimit(dir, 200000), 0) << readText(dir / "stderr.txt");
    EXPECT_NE(readText(dir / "job.out").find("FINAL HEAT OF FORMATION"), std::string::npos);

    EXPECT_EQ(waterJobUnderDataLimit(dir, 100000), 1);
    EXPECT_NE(readText(dir / "stderr.txt").find("not enough memory for the linear-algebra library"),
              std::string::npos)
        << readText(dir / "stderr.txt");
#endif
}

}  // namespace
}  // namespace quorb
