#pragma once
// The one way tests build a job from deck text: the deck is attached and
// the job driver's own steps run up to a chosen stage.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/input_deck.h"
#include "common/job.h"
#include "common/job_stop.h"
#include "driver/input_deck_reader.h"
#include "driver/job_driver.h"
#include "driver/keyword_catalogue.h"
#include "support/scratch_job.h"

namespace quorb::testing {

// How far a job goes, in the order the job driver takes it.
enum class JobStage {
    deckAttached,   // the deck is there, nothing read
    deckRead,       // clock started, deck read and printed
    moleculeSetUp,  // parameters, basis, coordinates and the settings derived from them
    variablesSet,   // the variable list as the driver dispatches it, the optimiser set up
    finished,       // the whole job, closing lines included
};

// A keyword line as the deck reader leaves it: leading blank, 80 columns
// (`words` upper case already), for tests that start after the deck.
inline void setKeywords(Job& job, std::string_view words) {
    job.setup.keywords.text = " " + std::string(words);
    job.setup.keywords.text.resize(80, ' ');
    job.setup.settings = readJobSettings(job.setup.keywords);
}

// A job not given a stop-request file gets the running test's scratch unit
// files, so that nothing is written outside the test temporary folder.
inline void buildJob(Job& job, std::string_view deckText, JobStage stage) {
    if (job.io.files.stopRequest.empty()) useScratchFiles(job);
    job.io.deck = deckFromText(deckText);
    if (stage == JobStage::deckAttached) return;
    if (stage == JobStage::finished) {
        runJob(job);
        return;
    }
    checkStopRequest(job.io);
    job.io.clock.jobStartTime = cpuSeconds(job.io.clock);
    readInputDeck(job);
    if (stage == JobStage::deckRead) return;
    setUpCalculation(job);
    if (stage == JobStage::moleculeSetUp) return;
    expandCartesianVariables(job);
    prepareSinglePoint(job);
    setUpOptimization(job);
}

// What a deck left when it was taken to a stage: the report so far, and
// the stop when a JobStop ended it.
struct DeckRun {
    std::string report;
    std::optional<ExitStatus> stopStatus;  // empty: no stop
    std::string stopMessage;
};

inline DeckRun buildJobCatchingStops(Job& job, std::string_view deckText, JobStage stage) {
    DeckRun run;
    try {
        buildJob(job, deckText, stage);
    } catch (const JobStop& stop) {
        run.stopStatus = stop.exitStatus;
        run.stopMessage = stop.message;
    }
    run.report = job.io.capturedReport.str();
    return run;
}

inline std::vector<double> variableValues(const Job& job) {
    std::vector<double> x;
    for (std::size_t k = 0; k < job.state.variables.count; ++k) x.push_back(job.state.variables.entries[k].value);
    return x;
}

inline std::string reportText(const Job& job) { return job.io.capturedReport.str(); }

}  // namespace quorb::testing
