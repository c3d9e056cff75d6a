#pragma once
// Reading data files, and scratch files of the running test in the test
// temporary folder: the one place tests name files they write.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/job.h"
#include "report/matrix_printing.h"

namespace quorb::testing {

inline std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::filesystem::path referenceDirectory() { return std::filesystem::path(QUORB_TEST_DATA) / "reference"; }

// A path in the test temporary folder named after the running test and
// `suffix`; nothing is there at first.
inline std::filesystem::path scratchPath(const std::string& suffix) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("quorb_") + info->test_suite_name() + "_" + info->name() + suffix;
    for (char& c : name)
        if (c == '/') c = '_';
    const std::filesystem::path path = std::filesystem::path(::testing::TempDir()) / name;
    std::filesystem::remove_all(path);
    return path;
}

// Unit files named after the running test (and `tag`, for several jobs in
// one test); all of them, the restart file too, start absent.  Matrices
// print to the report as in a run from the command line.
inline void useScratchFiles(Job& job, const std::string& tag = "") {
    job.io.trace = reportTraceSink(job.setup, job.io);
    job.io.files.summary = scratchPath(tag + ".summary");
    job.io.files.density = scratchPath(tag + ".density");
    job.io.files.graphics = scratchPath(tag + ".graphics");
    job.io.files.restart = scratchPath(tag + ".restart");
    job.io.files.stopRequest = scratchPath(tag + ".stop");
}

}  // namespace quorb::testing
