#pragma once
// A single point from deck to final report, in process, for the report tests.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "common/job.h"
#include "common/results.h"
#include "optimize/flepo.h"
#include "optimize/single_point.h"
#include "report/final_report.h"
#include "support/deck_job.h"
#include "support/scratch_job.h"

namespace quorb::testing {

inline std::string referenceDeck(const std::string& name) { return readText(referenceDirectory() / "decks" / name); }

// Reads the deck, sets up the molecule and runs its calculation driver as
// the job driver does (the single point for "1SCF", else FLEPO); returns
// the heat of formation.
inline double evaluateDeck(Job& job, std::string_view deckText) {
    buildJob(job, deckText, JobStage::variablesSet);
    std::vector<double> x = variableValues(job);
    double heat = 0.0;
    if (job.setup.settings.oneScf)
        runSinglePoint(job.setup, job.state, job.io, x, heat);
    else
        FLEPO(job.setup, job.state, job.io, x, heat);
    return heat;
}

// The final report of the point job.state holds, with `heat` as its heat
// of formation, as the job driver writes it.
inline void writeFinalReportOf(Job& job, double heat) {
    job.results = resultsOf(job.state);
    job.results.heatOfFormation = heat;
    writeFinalReport(job.setup, job.state, job.results, job.io, job.io.clock.jobStartTime);
}

// evaluateDeck followed by the final report; the report text from here on.
inline std::string reportOf(Job& job, std::string_view deckText, double& heat) {
    heat = evaluateDeck(job, deckText);
    const std::size_t start = job.io.capturedReport.str().size();
    writeFinalReportOf(job, heat);
    return job.io.capturedReport.str().substr(start);
}

}  // namespace quorb::testing
