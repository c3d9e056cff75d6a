#include "driver/job_driver.h"

#include <ostream>
#include <string>

#include "common/job_stop.h"
#include "common/number_readers.h"
#include "common/output_layout.h"
#include "driver/input_deck_reader.h"
#include "energy/gradient_driver.h"
#include "optimize/flepo.h"
#include "params/molecule_setup.h"
#include "report/final_report.h"

namespace quorb {

namespace {

constexpr std::string_view pathMessageFirstLayout = "(/,/,10X,A)";
constexpr std::string_view pathMessageSecondLayout = "(10X,A)";
constexpr std::string_view totalCpuLayout = "(/,/,/,' TOTAL CPU TIME: ',F16.2,' SECONDS')";
constexpr std::string_view doneLayout = "(/,' == QUORB DONE ==')";

// A deck that asks for something this build cannot do yet stops before any
// calculation with a clear line on standard error and exit status 3.
[[noreturn]] void stopNotAvailable(std::string_view what) {
    throw JobStop(ExitStatus::notAvailable, "quorb: " + std::string(what) + " is not available in this build yet");
}


// The calculation drivers that are not built yet, in the order the job
// driver would choose them.
void refuseMissingDrivers(Job& job) {
    const JobSettings& k = job.settings;
    if (k.saddle) stopNotAvailable("the transition-state search (\"SADDLE\")");
    if (k.grid || job.grid.defined) stopNotAvailable("the grid calculation (\"STEP1\")");
    if (job.path.defined()) stopNotAvailable("the reaction path");
    if (k.ircWithMode || k.force) stopNotAvailable("the force calculation (\"FORCE\", \"IRC=\")");
    if (k.ircWord || k.drcWord) stopNotAvailable("the reaction dynamics (\"DRC\", \"IRC\")");
    if (k.nllsq) stopNotAvailable("the gradient-norm minimiser (\"NLLSQ\")");
    if (k.sigma) stopNotAvailable("the SIGMA optimiser (\"SIGMA\")");
    if (k.polar) stopNotAvailable("the polarisability calculation (\"POLAR\")");
    // Restricted open shells and C.I. need the configuration-interaction
    // correction to the energy.
    const MoleculeBasis& basis = job.basis;
    const bool configurationInteraction = k.configurationInteraction || k.microstates;
    if (!basis.uhf && (basis.lastOpenLevel != basis.closedLevels || configurationInteraction)) {
        throw JobStop(ExitStatus::notAvailable,
                      "quorb: restricted open-shell and C.I. calculations are not available in this build yet; "
                      "add \"UHF\" to the keywords to run this system unrestricted");
    }
}

// Steps 9-11: the one driver, the final report.
void runCalculation(Job& job) {
    refuseMissingDrivers(job);
    std::vector<double> xparam;
    xparam.reserve(job.variables.count);
    for (std::size_t i = 0; i < job.variables.count; ++i) xparam.push_back(job.variables.entries[i].value);
    FLEPO(job, xparam, job.heatOfFormation);
    for (std::size_t i = 0; i < job.variables.count && i < xparam.size(); ++i) {
        job.variables.entries[i].value = xparam[i];
    }
    writeFinalReport(job, job.clock.jobStartTime, job.heatOfFormation);
}

// Step 12.
void writeClosingLines(Job& job) {
    checkStopRequest(job);
    const double elapsed = cpuSeconds(job.clock) - job.clock.jobStartTime;
    writeRecords(job.report(), totalCpuLayout, {elapsed});
    writeRecords(job.report(), doneLayout);
    job.report().flush();
}

}  // namespace

void expandCartesianVariables(Job& job) {
    if (!job.settings.cartesian || job.variables.count == 0) return;
    job.variables.clear();
    for (int i = 1; i <= job.geometry.atomCount(); ++i) {
        const GeometryAtom& atom = job.geometry.atom(i);
        if (atom.element == dummyElement) continue;
        for (int slot = 1; slot <= 3; ++slot) job.variables.append(i, slot, atom.coordinates[slot - 1]);
    }
}

bool prepareSinglePoint(Job& job) {
    if (job.settings.restart || !job.settings.oneScf) return true;
    if (job.path.defined()) {
        writeRecords(job.report(), pathMessageFirstLayout, {"1SCF SPECIFIED WITH PATH.  THIS PAIR OF"});
        writeRecords(job.report(), pathMessageSecondLayout, {"OPTIONS IS NOT ALLOWED"});
        return false;
    }
    job.variables.count = 0;  // the entries stay for the summary of the final report
    if (!job.settings.allGradients) return true;
    job.variables.clear();
    const GeometryTable& geometry = job.geometry;
    for (int i = 1; i <= geometry.atomCount(); ++i) {
        if (geometry.atom(i).element == dummyElement) continue;
        // Internal coordinates exist from atom 2 on: one for atom 2, two for
        // atom 3, three after that.  Cartesian geometries have all three.
        const int slots = geometry.cartesian ? 3 : (i == 1 ? 0 : i == 2 ? 1 : i == 3 ? 2 : 3);
        for (int slot = 1; slot <= slots; ++slot) {
            job.variables.append(i, slot, geometry.atom(i).coordinates[static_cast<std::size_t>(slot - 1)]);
        }
    }
    return true;
}

void setUpCalculation(Job& job) {
    if (job.settings.externalParameters) stopNotAvailable("\"EXTERNAL\" (parameters read from a file)");
    setupMolecule(job);
    setUpGradient(job);
}

void runJob(Job& job) {
    // Steps 1-3: the deck and the report are attached by the caller.
    job.deck.rewind();
    job.calculationSerial = 1;
    job.failedScfReport = [](Job& failed, double heat) { writeFinalReport(failed, failed.clock.jobStartTime, heat); };
    checkStopRequest(job);
    job.clock.jobStartTime = cpuSeconds(job.clock);
    readInputDeck(job);

    // Step 5: "0SCF" stops after the deck has been read and printed.
    if (!job.settings.zeroScf) {
        setUpCalculation(job);
        expandCartesianVariables(job);               // step 7
        if (prepareSinglePoint(job)) runCalculation(job);  // steps 8-11
    }
    writeClosingLines(job);
}

}  // namespace quorb
