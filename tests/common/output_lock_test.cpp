#include "common/output_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "support/scratch_job.h"

namespace quorb {
namespace {

namespace fs = std::filesystem;

// One holder at a time; the file is created, never truncated; the lock
// ends with its holder.  A FIFO is refused without blocking.
TEST(OutputLock, OneHolderAtATime) {
    const fs::path dir = testing::scratchPath(".dir");
    fs::create_directories(dir);
    const fs::path report = dir / "job.out";
    {
        const OutputLock first(report);
        ASSERT_TRUE(first.held()) << first.problem();
        EXPECT_TRUE(fs::exists(report));
        std::ofstream(report) << "first job\n";
        const OutputLock second(report);
        EXPECT_FALSE(second.held());
        EXPECT_TRUE(second.inUse());
        EXPECT_EQ(second.problem(), "another quorb job is writing it");
        EXPECT_EQ(testing::readText(report), "first job\n");
    }
    const OutputLock after(report);
    EXPECT_TRUE(after.held());

    ASSERT_EQ(mkfifo((dir / "fifo.out").c_str(), 0600), 0);
    const OutputLock fifo(dir / "fifo.out");
    EXPECT_FALSE(fifo.held());
    EXPECT_FALSE(fifo.inUse());
    EXPECT_EQ(fifo.problem(), "it is a FIFO, not a regular file");
    fs::remove_all(dir);
}

}  // namespace
}  // namespace quorb
