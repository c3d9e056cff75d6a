// End-to-end runs of the quorb binary in a scratch directory.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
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

    const BinaryRun extra = run("a.dat b.dat");
    EXPECT_EQ(extra.status, 2);
    EXPECT_NE(extra.err.find("usage: quorb"), std::string::npos);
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

    write("cation.dat", " PM3 1SCF CHARGE=1\n t\n t\n" + std::string(testing_support::waterGeometry));
    const BinaryRun later = run("cation.dat");
    EXPECT_EQ(later.status, 3);
    EXPECT_NE(later.err.find("\"UHF\""), std::string::npos) << later.err;
    EXPECT_NE(readText(dir / "cation.out").find("CARTESIAN COORDINATES"), std::string::npos);
}

// A molecule whose arrays do not fit the memory the process may have stops
// with its size and status 1 instead of crashing.  (An address-space limit
// and AddressSanitizer's shadow memory do not go together; the BLAS library
// starts its thread pool, stacks included, when it is loaded unless told to
// use one thread.)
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
    const std::string command = "cd '" + dir.string() + "' && ulimit -v 300000 && OPENBLAS_NUM_THREADS=1 '" +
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

}  // namespace
}  // namespace quorb
