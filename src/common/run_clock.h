#pragma once
// The CPU clock of a run and the operator's stop request.

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>

namespace quorb {

// The stop-request file as it stood when the job started.
struct StopFileSnapshot {
    bool present = false;
    std::uint64_t inode = 0;
    std::uintmax_t size = 0;
    std::int64_t modifiedNanoseconds = 0;
    bool operator==(const StopFileSnapshot&) const = default;
};

struct RunClock {
    double jobStartTime = 0.0;
    double timeLimit = 3600.0;
    double dumpInterval = 3600.0;
    // Set by checkStopRequest: the operator stop request, once seen, adds
    // 1.0e6 s to cpuSeconds for the rest of the run.
    float stopOffset = 0.0f;
    bool stopNoticePending = true;
    // What the stop-request file was at the start (beginStopRequestWatch);
    // without it the file counts as absent at the start.
    std::optional<StopFileSnapshot> stopFileAtStart;
};

// User CPU seconds of the process plus the stop-request offset already
// recorded in `clock`.  Reads nothing else and writes nothing.
double cpuSeconds(const RunClock& clock);

// The stop-request file: `configured` when it is not empty, else the
// SHUTDOWN environment variable (trimmed), else "SHUTDOWN".
std::filesystem::path stopRequestFile(const std::filesystem::path& configured);

// Remembers the stop-request file as it is now: a file left from an
// earlier run is not a request.  Nothing is created.
void beginStopRequestWatch(RunClock& clock, const std::filesystem::path& stopFile);

// A stop request is a SIGTERM or SIGINT received (common/stop_signals.h),
// or a stop-request file that appeared after the job started, or that was
// there and has since been changed and is not empty (an emptied file is
// no request).  Only regular files
// count; the file is looked at, never opened or created.  On a request
// the 1.0e6 s offset is recorded in `clock` and, the first time only, the
// operator-stop (or signal) record is written to `report`.  Returns
// whether a request is seen now.
bool checkStopRequest(RunClock& clock, const std::filesystem::path& stopFile, std::ostream& report);

}  // namespace quorb
