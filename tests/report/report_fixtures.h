#pragma once
// A single point from deck to final report, in process, for the report tests.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "common/input_deck.h"
#include "common/job.h"
#include "driver/input_deck_reader.h"
#include "driver/job_driver.h"
#include "optimize/flepo.h"
#include "params/molecule_setup.h"
#include "report/final_report.h"

namespace quorb::testing {

inline std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::string referenceDeck(const std::string& name) {
    return readText(std::filesystem::path(QUORB_TEST_DATA) / "reference" / "decks" / name);
}

// Unit files of the running test, in the test temporary directory.
inline void useScratchFiles(Job& job) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string stem = std::string("quorb_") + info->test_suite_name() + "_" + info->name();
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

// Reads the deck, sets up the molecule and evaluates it once (as a "1SCF"
// job does); returns the heat of formation.
inline double evaluateDeck(Job& job, std::string_view deckText) {
    job.deck = deckFromText(deckText);
    readInputDeck(job);
    setupMolecule(job);
    prepareSinglePoint(job);
    std::vector<double> x;
    for (std::size_t k = 0; k < job.variables.count; ++k) x.push_back(job.variables.entries[k].value);
    double heat = 0.0;
    FLEPO(job, x, heat);
    return heat;
}

// evaluateDeck followed by the final report; the report text from here on.
inline std::string reportOf(Job& job, std::string_view deckText, double& heat) {
    heat = evaluateDeck(job, deckText);
    const std::size_t start = job.capturedReport.str().size();
    writeFinalReport(job, job.clock.jobStartTime, heat);
    return job.capturedReport.str().substr(start);
}

}  // namespace quorb::testing
