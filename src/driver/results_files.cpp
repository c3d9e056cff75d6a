#include "driver/results_files.h"

#include <future>
#include <optional>
#include <system_error>

#include "common/file_replacement.h"
#include "common/job.h"
#include "report/molden_file.h"

namespace quorb {

// Each file is written whole beside its old self and renamed into place, so
// a full disk or a file-size limit leaves the previous file as it was.  The
// two files are written and flushed side by side (each flush waits for the
// disk), then put in place, the results file first.
std::string writeResultsFiles(const Job& job, const JobOutcome& outcome, const std::filesystem::path& json,
                              const std::filesystem::path& molden) {
    const VibrationResults* vibrations = job.results.vibrations ? &*job.results.vibrations : nullptr;
    const std::string jsonText = formatJobJson(job.setup, job.state, job.results, outcome, vibrations);
    const bool orbitals = job.setup.settings.writeMoldenOrbitals || job.setup.settings.printVectors;
    const std::string moldenText =
        outcome.reachedResults ? moldenFileText(job.setup, job.state, orbitals, vibrations) : std::string();

    std::optional<FileReplacement> jsonFile;
    std::future<FileReplacement> jsonWrite;
    try {
        jsonWrite = std::async(std::launch::async, [&] { return FileReplacement(json, jsonText); });
    } catch (const std::system_error&) {  // no thread to be had: write it here
        jsonFile.emplace(json, jsonText);
    }
    std::optional<FileReplacement> moldenFile;
    if (outcome.reachedResults) moldenFile.emplace(molden, moldenText);
    if (!jsonFile) jsonFile.emplace(jsonWrite.get());

    const std::string jsonProblem = jsonFile->commit();
    if (!jsonProblem.empty()) return "quorb: cannot write results file '" + json.string() + "': " + jsonProblem;
    if (!moldenFile) return {};
    const std::string moldenProblem = moldenFile->commit();
    if (!moldenProblem.empty()) return "quorb: cannot write Molden file '" + molden.string() + "': " + moldenProblem;
    return {};
}

}  // namespace quorb
