#pragma once
// A job's channels to the outside: the deck it reads, the report and the
// unit files it writes, the CPU clock and the printer of debug matrices.

#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <ostream>
#include <sstream>

#include "common/input_deck.h"
#include "common/optimization_history.h"
#include "common/run_clock.h"
#include "common/trace_sink.h"

namespace quorb {

// Where the unit files go.  The report (unit 6) is a stream; the others are
// opened by name when a routine writes or reads them.
struct UnitFiles {
    std::ostream* report = nullptr;        // unit 6
    std::filesystem::path summary = "FOR012";   // unit 12
    std::filesystem::path restart = "FOR009";   // unit 9
    std::filesystem::path density = "FOR010";   // unit 10
    std::filesystem::path graphics = "FOR013";  // unit 13
    // Stop-request file (unit 4); empty means: the SHUTDOWN environment
    // variable, or "SHUTDOWN" when it is unset or blank.
    std::filesystem::path stopRequest;
};

struct JobIo {
    JobIo() { files.report = &capturedReport; }
    JobIo(const JobIo&) = delete;
    JobIo& operator=(const JobIo&) = delete;

    std::ostream& report() const { return *files.report; }

    UnitFiles files;
    std::ostringstream capturedReport;  // the report when no file is attached (tests)
    InputDeck deck;                     // unit 5
    RunClock clock;
    bool summaryFirstCall = true;  // the first final report of the run rewinds the summary file (unit 12)
    // The report side's printer of matrices and vectors, installed by the
    // driver; without one they are not printed.
    std::unique_ptr<TraceSink> trace;
    // Called after every optimisation cycle when someone watches the job
    // (the command line's progress line on a terminal); may be empty.
    std::function<void(const OptimizationStep&)> progress;
    // The removal of an earlier run's result files, begun beside the job as
    // it starts (each removal waits for a journal commit) and awaited before
    // any of them is written again; empty when none was begun.
    std::shared_future<void> earlierResultsRemoval;
};

// Waits until the earlier run's result files are gone, so that a file this
// job writes is never removed after it.
inline void awaitEarlierResultsRemoval(JobIo& io) {
    if (io.earlierResultsRemoval.valid()) io.earlierResultsRemoval.wait();
}

// beginStopRequestWatch on the job's clock and stop-request file.
inline void beginStopRequestWatch(JobIo& io) {
    beginStopRequestWatch(io.clock, stopRequestFile(io.files.stopRequest));
}

// checkStopRequest on the job's clock, stop-request file and report.
inline bool checkStopRequest(JobIo& io) {
    return checkStopRequest(io.clock, stopRequestFile(io.files.stopRequest), io.report());
}

}  // namespace quorb
