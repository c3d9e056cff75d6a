#pragma once
// The CPU clock of a run and the operator's stop request.

#include <filesystem>
#include <iosfwd>

namespace quorb {

struct RunClock {
    double jobStartTime = 0.0;
    double timeLimit = 3600.0;
    double dumpInterval = 3600.0;
    // Set by checkStopRequest: the operator stop request, once seen, adds
    // 1.0e6 s to cpuSeconds for the rest of the run.
    float stopOffset = 0.0f;
    bool stopNoticePending = true;
};

// User CPU seconds of the process plus the stop-request offset already
// recorded in `clock`.  Reads nothing else and writes nothing.
double cpuSeconds(const RunClock& clock);

// The stop-request file: `configured` when it is not empty, else the
// SHUTDOWN environment variable (trimmed), else "SHUTDOWN".
std::filesystem::path stopRequestFile(const std::filesystem::path& configured);

// Creates `stopFile` empty when it is absent.  A non-empty file is a stop
// request: the 1.0e6 s offset is recorded in `clock` and, the first time
// only, the operator-stop record is written to `report`.  Returns whether
// the file holds a stop request now.
bool checkStopRequest(RunClock& clock, const std::filesystem::path& stopFile, std::ostream& report);

}  // namespace quorb
