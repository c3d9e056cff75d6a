#pragma once
// The one exception that unwinds a stopped job to main.
//
// Whoever stops the job has already written its message to the report;
// main flushes every file, repeats `message` on standard error (when it is
// not empty) and exits with `exitStatus`.

#include <optional>
#include <stdexcept>
#include <string>

namespace quorb {

enum class ExitStatus : int {
    normal = 0,          // the calculation finished (also drivers that end the run themselves)
    jobError = 1,        // input, capacity or run-time error stopped the job
    deckUnreadable = 2,  // the input deck or the command line is wrong, or another job holds its outputs
    notAvailable = 3,    // the deck asks for a calculation this build cannot do yet
    stoppedEarly = 4,    // time-out, stop request or signal: stopped before the end, restart written
};

struct JobStop : std::runtime_error {
    JobStop(ExitStatus status, std::string text)
        : std::runtime_error(text), exitStatus(status), message(std::move(text)) {}
    ExitStatus exitStatus;
    std::string message;
    // Set when an SCF could not reach self-consistency: the heat of its last
    // iteration (kcal/mol), for the final report the job driver then writes.
    std::optional<double> failedScfHeat;
};

// The stop of an SCF that failed; its notice is already in the report.
inline JobStop scfFailureStop(double heat) {
    JobStop stop(ExitStatus::jobError, "");
    stop.failedScfHeat = heat;
    return stop;
}

}  // namespace quorb
