#pragma once
// Molecules from the reference start decks, set up in process for the
// optimiser tests: deck text with extra keywords, scratch unit files, the
// variable values.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/input_deck.h"
#include "common/job.h"
#include "driver/input_deck_reader.h"
#include "driver/job_driver.h"
#include "params/molecule_setup.h"

namespace quorb::testing {

inline std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::filesystem::path referenceDirectory() { return std::filesystem::path(QUORB_TEST_DATA) / "reference"; }

// A start deck (name relative to reference/, e.g. "start/water.MNDO.dat")
// with `extraKeywords` appended to its keyword line.
inline std::string startDeck(const std::string& name, std::string_view extraKeywords = "") {
    std::string text = fileText(referenceDirectory() / name);
    const std::size_t end = text.find('\n');
    std::string keywords = text.substr(0, end);
    while (!keywords.empty() && (keywords.back() == ' ' || keywords.back() == '\r')) keywords.pop_back();
    if (keywords.empty()) keywords = " ";
    keywords += " ";
    keywords += extraKeywords;
    return keywords + text.substr(end);
}

// Unit files of the running test (with a tag for several jobs in one
// test) in the test temporary directory, removed first.
inline void useScratchFiles(Job& job, const std::string& tag = "") {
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
    for (const auto& p : {job.files.summary, job.files.density, job.files.graphics, job.files.restart,
                          job.files.stopRequest})
        std::filesystem::remove(p);
}

// Reads the deck and sets up the molecule as the job driver does before
// it dispatches; the clock starts here.
inline void setUpJob(Job& job, std::string_view deckText) {
    job.calculationSerial = 1;
    job.clock.jobStartTime = cpuSeconds(job);
    job.deck = deckFromText(deckText);
    readInputDeck(job);
    setupMolecule(job);
    expandCartesianVariables(job);
    prepareSinglePoint(job);
}

inline std::vector<double> variableValues(const Job& job) {
    std::vector<double> x;
    for (std::size_t k = 0; k < job.variables.count; ++k) x.push_back(job.variables.entries[k].value);
    return x;
}

inline std::string reportText(const Job& job) { return job.capturedReport.str(); }

}  // namespace quorb::testing
