#include "common/regular_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/scratch_job.h"

namespace quorb {
namespace {

namespace fs = std::filesystem;

// Everything that is not a regular file is refused at once with its reason
// (a FIFO without a writer would block an ordinary open forever); a
// regular file, also through a link, is read whole.
TEST(RegularFile, OnlyRegularFilesAreReadAndNothingBlocks) {
    const fs::path dir = testing::scratchPath(".dir");
    fs::create_directories(dir);
    std::ofstream(dir / "deck.dat") << "one\ntwo\n";
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink("loop.b", dir / "loop.a");
    fs::create_symlink("loop.a", dir / "loop.b");
    fs::create_symlink("deck.dat", dir / "link.dat");
    fs::create_directory(dir / "folder");
    struct Case {
        fs::path path;
        bool ok;
        bool absent;
        std::string problem;
    };
    const std::vector<Case> cases = {
        {dir / "deck.dat", true, false, ""},
        {dir / "link.dat", true, false, ""},
        {dir / "absent", false, true, "no such file"},
        {dir / "fifo", false, false, "it is a FIFO, not a regular file"},
        {"/dev/zero", false, false, "it is a character device, not a regular file"},
        {dir / "loop.a", false, false, "too many levels of symbolic links"},
        {dir / "folder", false, false, "it is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        const FileContents file = readRegularFile(c.path);
        EXPECT_EQ(file.ok, c.ok);
        EXPECT_EQ(file.absent, c.absent);
        EXPECT_EQ(file.problem, c.problem);
        if (c.ok) {
            EXPECT_EQ(file.bytes, "one\ntwo\n");
        }
        // As an output: absent and regular files may be written, nothing else.
        EXPECT_EQ(outputFileProblem(c.path).empty(), c.ok || c.absent);
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace quorb
