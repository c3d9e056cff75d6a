#include "driver/results_files.h"

#include <fstream>

#include "common/job.h"
#include "report/molden_file.h"

namespace quorb {

namespace {

bool writeText(const std::filesystem::path& name, const std::string& text) {
    std::ofstream file(name, std::ios::out | std::ios::trunc);
    file << text;
    file.close();
    return static_cast<bool>(file);
}

}  // namespace

std::string writeResultsFiles(const Job& job, const JobOutcome& outcome, const std::filesystem::path& json,
                              const std::filesystem::path& molden) {
    const VibrationResults* vibrations = job.results.vibrations ? &*job.results.vibrations : nullptr;
    if (!writeText(json, formatJobJson(job.setup, job.state, job.results, outcome, vibrations)))
        return "quorb: cannot write results file '" + json.string() + "'";
    if (!outcome.reachedResults) return {};
    const bool orbitals = job.setup.settings.writeMoldenOrbitals || job.setup.settings.printVectors;
    if (!writeText(molden, moldenFileText(job.setup, job.state, orbitals, vibrations)))
        return "quorb: cannot write Molden file '" + molden.string() + "'";
    return {};
}

}  // namespace quorb
