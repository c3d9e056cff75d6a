#pragma once
// Shared by the tests that run whole jobs in process: reading data files and
// giving a job unit files of its own in the test temporary folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/job.h"
#include "report/matrix_printing.h"

namespace quorb::testing {

inline std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::filesystem::path referenceDirectory() { return std::filesystem::path(QUORB_TEST_DATA) / "reference"; }

// Unit files named after the running test (and `tag`, for several jobs in
// one test); the stop-request, summary, density and graphics files start absent.
// Matrices print to the report as in a run from the command line.
inline void useScratchFiles(Job& job, const std::string& tag = "") {
    job.trace = reportTraceSink(job);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string stem = std::string("quorb_") + info->test_suite_name() + "_" + info->name() + tag;
    for (char& c : stem)
        if (c == '/') c = '_';
    const std::filesystem::path dir(::testing::TempDir());
    job.files.summary = dir / (stem + ".summary");
    job.files.density = dir / (stem + ".density");
    job.files.graphics = dir / (stem + ".graphics");
    job.files.restart = dir / (stem + ".restart");
    job.files.stopRequest = dir / (stem + ".stop");
    for (const auto& p : {job.files.summary, job.files.density, job.files.graphics, job.files.stopRequest})
        std::filesystem::remove(p);
}

}  // namespace quorb::testing
