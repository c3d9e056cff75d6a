/*
 * Measures the CPU time of the process and watches for a request to stop the job. The watch is
 * begun once with a snapshot of the stop file; later checks compare a new snapshot with it and
 * also look for a received signal. A request is recorded in the RunClock as an offset, which
 * cpuSeconds adds from then on, so code that compares the CPU time with a limit sees a jump.
 */
#include "common/run_clock.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <string_view>

#include "common/output_layout.h"
#include "common/stop_signals.h"

namespace quorb {

namespace {

constexpr double stopRequestOffsetSeconds = 1.0e6;

constexpr std::string_view operatorStopLayout = "(/,/,/,10X,'****   JOB STOPPED BY OPERATOR   ****')";
constexpr std::string_view signalStopLayout = "(/,/,/,10X,'****   JOB STOPPED BY ',A,'   ****')";

// The file as it is now; only a regular file can be a stop request.
StopFileSnapshot snapshotOf(const std::filesystem::path& stopFile) {
    struct stat status {};
    if (::stat(stopFile.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return {};
    return {true, static_cast<std::uint64_t>(status.st_ino), static_cast<std::uintmax_t>(status.st_size),
            static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec};
}

bool isStopRequest(const std::optional<StopFileSnapshot>& atStart, const StopFileSnapshot& now) {
    if (!now.present) return false;
    if (!atStart || !atStart->present) return true;  // it appeared
    // Inode, size and modification time all have to match, so a file rewritten with the same
    // length still counts as changed through its time.
    if (now == *atStart) return false;               // left from before the job
    return now.size > 0;
}

double userCpuSeconds() {
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0) return 0.0;
    return static_cast<double>(usage.ru_utime.tv_sec) + 1.0e-6 * static_cast<double>(usage.ru_utime.tv_usec);
}

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

}  // namespace

double cpuSeconds(const RunClock& clock) { return userCpuSeconds() + static_cast<double>(clock.stopOffset); }

std::filesystem::path stopRequestFile(const std::filesystem::path& configured) {
    if (!configured.empty()) return configured;
    if (const char* variable = std::getenv("SHUTDOWN")) {
        std::string name = trimmed(variable);
        // A variable that is set but blank falls through to the default name.
        if (!name.empty()) return name;
    }
    return "SHUTDOWN";
}

void beginStopRequestWatch(RunClock& clock, const std::filesystem::path& stopFile) {
    clock.stopFileAtStart = snapshotOf(stopFile);
}

bool checkStopRequest(RunClock& clock, const std::filesystem::path& stopFile, std::ostream& report) {
    // When a signal and a stop file are both there, the signal decides which notice is written.
    const std::optional<int> signal = receivedStopSignal();
    const bool requested = signal || isStopRequest(clock.stopFileAtStart, snapshotOf(stopFile));
    if (requested) {
        // Assigned, not added, so repeated checks leave the offset at 1.0e6 s. It also stays when
        // a later check finds the stop file gone and returns false.
        clock.stopOffset = static_cast<float>(stopRequestOffsetSeconds);
        if (clock.stopNoticePending) {
            if (signal)
                writeRecords(report, signalStopLayout, {stopSignalName(*signal)});
            else
                writeRecords(report, operatorStopLayout);
            clock.stopNoticePending = false;
        }
    }
    return requested;
}

}  // namespace quorb
