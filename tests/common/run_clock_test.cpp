#include "common/run_clock.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/job.h"

namespace quorb {
namespace {

// A stop-request file of the running test alone (absent at first).
std::filesystem::path scratchStopFile(const std::string& tag = "") {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("quorb_stop_") + info->test_suite_name() + "_" + info->name() + tag;
    for (char& c : name) {
        if (c == '/') c = '_';
    }
    const auto path = std::filesystem::path(::testing::TempDir()) / name;
    std::filesystem::remove(path);
    return path;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A file that appears after the start is a request, seen once and in force
// for the rest of the run; the check only looks: nothing is created.
TEST(StopRequest, FileThatAppearsIsSeenOnceAndNothingIsCreated) {
    Job job;
    job.io.files.stopRequest = scratchStopFile();
    beginStopRequestWatch(job.io);
    EXPECT_FALSE(checkStopRequest(job.io));
    const double before = cpuSeconds(job.io.clock);
    EXPECT_GE(before, 0.0);
    EXPECT_LT(before, 1.0e6);
    EXPECT_FALSE(std::filesystem::exists(job.io.files.stopRequest));

    std::ofstream(job.io.files.stopRequest).close();  // appears, even empty
    EXPECT_LT(cpuSeconds(job.io.clock), 1.0e6);  // the clock alone never looks at the file
    EXPECT_TRUE(job.io.capturedReport.str().empty());
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(checkStopRequest(job.io));
        EXPECT_GE(cpuSeconds(job.io.clock), before + 1.0e6);
    }
    std::filesystem::remove(job.io.files.stopRequest);
    EXPECT_FALSE(checkStopRequest(job.io));
    EXPECT_GE(cpuSeconds(job.io.clock), before + 1.0e6);  // the request stays in force
    EXPECT_FALSE(job.io.clock.stopNoticePending);
    EXPECT_EQ(occurrences(job.io.capturedReport.str(), "          ****   JOB STOPPED BY OPERATOR   ****\n"), 1u);
    EXPECT_EQ(job.io.capturedReport.str(), "\n\n\n          ****   JOB STOPPED BY OPERATOR   ****\n");
}

// A file left from before the start is no request, however often it is
// looked at, until it is changed and holds something; a FIFO or a folder
// under the name is never one (and is not opened, so it cannot block).
TEST(StopRequest, FileLeftFromBeforeTheStartIsNoRequestUntilChanged) {
    const std::filesystem::path file = scratchStopFile();
    struct Case {
        const char* name;
        std::function<void()> before, during;
        bool request;
    };
    const auto write = [&](const char* text) { return [&file, text] { std::ofstream(file, std::ios::app) << text; }; };
    const auto nothing = [] {};
    const std::vector<Case> cases = {
        {"empty, left alone", write(""), nothing, false},
        {"non-empty, left alone", write("stop\n"), nothing, false},
        {"empty, then written", write(""), write("stop\n"), true},
        {"non-empty, then written again", write("stop\n"), write("now\n"), true},
        {"removed and made again", write("stop\n"),
         [&] {
             std::filesystem::remove(file);
             std::ofstream(file) << "stop\n";
         },
         true},
        {"FIFO", [&] { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); }, nothing, false},
        {"FIFO appearing", nothing, [&] { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); }, false},
        {"folder appearing", nothing, [&] { std::filesystem::create_directory(file); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(file);
        c.before();
        Job job;
        job.io.files.stopRequest = file;
        beginStopRequestWatch(job.io);
        EXPECT_FALSE(checkStopRequest(job.io));
        EXPECT_FALSE(checkStopRequest(job.io));
        // The modification time must be able to differ from the start's.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        c.during();
        EXPECT_EQ(checkStopRequest(job.io), c.request);
        EXPECT_EQ(cpuSeconds(job.io.clock) >= 1.0e6, c.request);
    }
    std::filesystem::remove_all(file);
}

TEST(StopRequest, FileNamedByTheJobElseTheEnvironmentElseShutdown) {
    const auto file = scratchStopFile();
    const auto configured = scratchStopFile("_configured");
    struct Case {
        const char* variable;  // nullptr: unset
        std::filesystem::path configured;
        std::filesystem::path expected;
    };
    const std::string padded = " \t" + file.string() + " ";
    const std::vector<Case> cases = {
        {padded.c_str(), {}, file},               // the variable, trimmed
        {file.c_str(), configured, configured},  // the job's own file takes precedence
        {"  ", {}, "SHUTDOWN"},                   // blank
        {nullptr, {}, "SHUTDOWN"},
    };
    for (const Case& c : cases) {
        if (c.variable) {
            ASSERT_EQ(setenv("SHUTDOWN", c.variable, 1), 0);
        } else {
            ASSERT_EQ(unsetenv("SHUTDOWN"), 0);
        }
        EXPECT_EQ(stopRequestFile(c.configured), c.expected) << (c.variable ? c.variable : "(unset)");
    }

    std::ofstream(file) << "x";
    ASSERT_EQ(setenv("SHUTDOWN", padded.c_str(), 1), 0);
    Job job;
    EXPECT_TRUE(checkStopRequest(job.io));
    Job explicitFile;
    explicitFile.io.files.stopRequest = configured;
    EXPECT_FALSE(checkStopRequest(explicitFile.io));
    unsetenv("SHUTDOWN");
    EXPECT_GE(cpuSeconds(job.io.clock), 1.0e6);
    EXPECT_LT(cpuSeconds(explicitFile.io.clock), 1.0e6);
}

}  // namespace
}  // namespace quorb
