#pragma once
// The results file for other programs: one JSON document per job
// (docs/job.schema.json describes it), with coordinates, gradients and the
// dipole in the frame the deck was typed in.

#include <string>

#include "common/vibration_results.h"

namespace quorb {

struct CalculationState;
struct JobSetup;
struct Results;

// How the job ended, as the command line saw it.
struct JobOutcome {
    int exitStatus = 0;
    std::string message;          // the stop message, empty for a normal end
    bool reachedResults = false;  // the final report of the last point was written
};

// The document as text (two-space indentation, ending with a newline).
// Without results only the program, the deck's lines, the atoms read and
// the outcome are written.  `vibrations` may be null.
std::string formatJobJson(const JobSetup& setup, const CalculationState& state, const Results& results,
                          const JobOutcome& outcome, const VibrationResults* vibrations);

// The version printed in the report and by "quorb --version".
inline constexpr const char* programVersion = "5.00";

}  // namespace quorb
