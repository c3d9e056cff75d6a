/*
 * Tests file replacement on real files in a scratch folder that each test creates and removes.
 * Both tests compare contents after the calls and count folder entries, so a leftover temporary
 * file shows up as a wrong count.
 */
#include "common/file_replacement.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/scratch_job.h"

namespace quorb {
namespace {

namespace fs = std::filesystem;
using testing::readText;

class FileReplacementTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = testing::scratchPath(".dir");
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    // Nothing in the folder but `expected` files.
    void expectOnly(std::size_t expected) {
        std::size_t n = 0;
        for ([[maybe_unused]] const fs::directory_entry& e : fs::directory_iterator(dir)) ++n;
        EXPECT_EQ(n, expected);
    }
    fs::path dir;
};

TEST_F(FileReplacementTest, NewContentsReplaceTheFileThroughItsLinkWithItsPermissions) {
    const fs::path file = dir / "job.summary";
    EXPECT_EQ(replaceFile(file, "first\n"), "");
    EXPECT_EQ(readText(file), "first\n");
    // Group read without world read is a mode that a newly created file would seldom get by
    // default, so lost permissions show.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // The relative target is resolved from the link's own folder, not from the working directory.
    fs::create_symlink("job.summary", dir / "link");
    EXPECT_EQ(replaceFile(dir / "link", "second\n"), "");
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
    EXPECT_EQ(readText(file), "second\n");
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    expectOnly(2);
}

// A write that fails midway (a file-size limit, set in a child process)
// keeps the old file as it was and leaves no temporary file; so does a
// set of files when one of them fails, and a FIFO is refused without
// blocking.
TEST_F(FileReplacementTest, FailuresKeepTheOldFiles) {
    const fs::path restart = dir / "job.restart";
    const fs::path density = dir / "job.density";
    std::ofstream(restart) << "old restart";
    std::ofstream(density) << "old density";
    // Pending stdio output would otherwise be copied into the child.
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default SIGXFSZ kills the process; ignored, it lets the write fail with an error that
        // replaceFile can report.
        std::signal(SIGXFSZ, SIG_IGN);
        // The limit lies between the two sizes used: 100000 bytes fail after 4096, while the short
        // density text fits.
        const rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        const std::string problem = replaceFile(restart, std::string(100000, 'x'));
        // The density file comes first and could be written, so this shows that a later failure
        // holds back the earlier replacement as well.
        const std::string setProblem = replaceFiles({{density, "new density"}, {restart, std::string(100000, 'x')}});
        // _exit ends the child without running TearDown, which would delete the folder the parent
        // still checks. The exit status carries the verdict back.
        _exit(problem == "the file would exceed the file-size limit" &&
                      setProblem == restart.string() + ": the file would exceed the file-size limit"
                  ? 0
                  : 1);
    }
    int raw = 0;
    ASSERT_EQ(waitpid(child, &raw, 0), child);
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 0);
    EXPECT_EQ(readText(restart), "old restart");
    EXPECT_EQ(readText(density), "old density");
    expectOnly(2);

    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(replaceFile(dir / "fifo", "x"), "it is a FIFO, not a regular file");
    EXPECT_EQ(replaceFiles({{density, "new density"}, {dir / "fifo", "x"}}),
              (dir / "fifo").string() + ": it is a FIFO, not a regular file");
    EXPECT_EQ(readText(density), "old density");
    // rfind from position 0 tests only the start of the message, leaving the rest of its wording
    // open.
    EXPECT_EQ(replaceFile(dir / "missing" / "file", "x").rfind("cannot create a temporary file beside it", 0), 0u);
    // The two job files and the FIFO.
    expectOnly(3);
}

}  // namespace
}  // namespace quorb
