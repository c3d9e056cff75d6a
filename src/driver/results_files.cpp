#include "driver/results_files.h"

#include "common/file_replacement.h"
#include "common/job.h"
#include "report/molden_file.h"

namespace quorb {

// Each file is written whole beside its old self and renamed into place, so
// a full disk or a file-size limit leaves the previous file as it was.
std::string writeResultsFiles(const Job& job, const JobOutcome& outcome, const std::filesystem::path& json,
                              const std::filesystem::path& molden) {
    const VibrationResults* vibrations = job.results.vibrations ? &*job.results.vibrations : nullptr;
    const std::string jsonProblem =
        replaceFile(json, formatJobJson(job.setup, job.state, job.results, outcome, vibrations));
    if (!jsonProblem.empty()) return "quorb: cannot write results file '" + json.string() + "': " + jsonProblem;
    if (!outcome.reachedResults) return {};
    const bool orbitals = job.setup.settings.writeMoldenOrbitals || job.setup.settings.printVectors;
    const std::string moldenProblem = replaceFile(molden, moldenFileText(job.setup, job.state, orbitals, vibrations));
    if (!moldenProblem.empty()) return "quorb: cannot write Molden file '" + molden.string() + "': " + moldenProblem;
    return {};
}

}  // namespace quorb
