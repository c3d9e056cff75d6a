#pragma once
// The files written for other programs beside the report: the results file
// (job.json) and the Molden file (job.molden).

#include <filesystem>
#include <string>

#include "report/job_json.h"

namespace quorb {

struct Job;

// Writes the results file for every job, and the Molden file when the job
// reached its results; returns an error message (starting "quorb:") when a
// file could not be written, else an empty text.
std::string writeResultsFiles(const Job& job, const JobOutcome& outcome, const std::filesystem::path& json,
                              const std::filesystem::path& molden);

}  // namespace quorb
