#pragma once
// Molecules from the reference start decks, set up in process for the
// optimiser tests: deck text with extra keywords, scratch unit files, the
// variable values.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/input_deck.h"
#include "common/job.h"
#include "driver/input_deck_reader.h"
#include "driver/job_driver.h"
#include "params/molecule_setup.h"
#include "support/scratch_job.h"

namespace quorb::testing {

// A start deck (name relative to reference/, e.g. "start/water.MNDO.dat")
// with `extraKeywords` appended to its keyword line.
inline std::string startDeck(const std::string& name, std::string_view extraKeywords = "") {
    std::string text = readText(referenceDirectory() / name);
    const std::size_t end = text.find('\n');
    std::string keywords = text.substr(0, end);
    while (!keywords.empty() && (keywords.back() == ' ' || keywords.back() == '\r')) keywords.pop_back();
    if (keywords.empty()) keywords = " ";
    keywords += " ";
    keywords += extraKeywords;
    return keywords + text.substr(end);
}

// The shared scratch unit files, with the restart file absent as well.
inline void freshUnitFiles(Job& job, const std::string& tag = "") {
    useScratchFiles(job, tag);
    std::filesystem::remove(job.files.restart);
}

// Reads the deck and sets up the molecule as the job driver does before
// it dispatches; the clock starts here.
inline void setUpJob(Job& job, std::string_view deckText) {
    job.calculationSerial = 1;
    checkStopRequest(job);
    job.clock.jobStartTime = cpuSeconds(job.clock);
    job.deck = deckFromText(deckText);
    readInputDeck(job);
    setupMolecule(job);
    expandCartesianVariables(job);
    prepareSinglePoint(job);
}

inline std::vector<double> currentVariableValues(const Job& job) {
    std::vector<double> x;
    for (std::size_t k = 0; k < job.variables.count; ++k) x.push_back(job.variables.entries[k].value);
    return x;
}

inline std::string reportText(const Job& job) { return job.capturedReport.str(); }

}  // namespace quorb::testing
