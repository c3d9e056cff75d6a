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
#include "support/scratch_job.h"

namespace quorb::testing {

inline std::string referenceDeck(const std::string& name) {
    return readText(std::filesystem::path(QUORB_TEST_DATA) / "reference" / "decks" / name);
}

// Reads the deck, sets up the molecule and evaluates it once (as a "1SCF"
// job does); returns the heat of formation.
inline double evaluateDeck(Job& job, std::string_view deckText) {
    job.deck = deckFromText(deckText);
    readInputDeck(job);
    setUpCalculation(job);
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
