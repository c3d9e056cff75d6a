// End-to-end runs of the quorb binary in a scratch directory.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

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

    BinaryRun run(const std::string& arguments) {
        const std::string command = "cd '" + dir.string() + "' && env -u SHUTDOWN '" + std::string(QUORB_BINARY) +
                                    "' " + arguments + " >stdout.txt 2>stderr.txt </dev/null";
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

TEST_F(QuorbBinary, ErrorsAndUnavailableCalculationsSetTheStatus) {
    write("twomethods.dat", " AM1 PM3 0SCF\n t\n t\n" + std::string(testing_support::waterGeometry));
    const BinaryRun error = run("twomethods.dat");
    EXPECT_EQ(error.status, 1);
    EXPECT_NE(error.err.find("ONLY ONE OF MINDO, MNDO, AM1 AND PM3 ALLOWED"), std::string::npos) << error.err;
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

}  // namespace
}  // namespace quorb
