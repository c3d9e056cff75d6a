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
    const JobSettings& k = job.setup.settings;
    if (k.saddle) stopNotAvailable("the transition-state search (\"SADDLE\")");
    if (k.grid || job.setup.grid.defined) stopNotAvailable("the grid calculation (\"STEP1\")");
    if (job.setup.path.defined()) stopNotAvailable("the reaction path");
    if (k.ircWithMode || k.force) stopNotAvailable("the force calculation (\"FORCE\", \"IRC=\")");
    if (k.ircWord || k.drcWord) stopNotAvailable("the reaction dynamics (\"DRC\", \"IRC\")");
    if (k.nllsq) stopNotAvailable("the gradient-norm minimiser (\"NLLSQ\")");
    if (k.sigma) stopNotAvailable("the SIGMA optimiser (\"SIGMA\")");
    if (k.polar) stopNotAvailable("the polarisability calculation (\"POLAR\")");
    // Restricted open shells and C.I. need the configuration-interaction
    // correction to the energy.
    const MoleculeBasis& basis = job.setup.basis;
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
    xparam.reserve(job.state.variables.count);
    for (std::size_t i = 0; i < job.state.variables.count; ++i) xparam.push_back(job.state.variables.entries[i].value);
    FLEPO(job, xparam, job.state.heatOfFormation);
    for (std::size_t i = 0; i < job.state.variables.count && i < xparam.size(); ++i) {
        job.state.variables.entries[i].value = xparam[i];
    }
    job.results = resultsOf(job.state);
    writeFinalReport(job.setup, job.state, job.results, job.io, job.io.clock.jobStartTime);
}

// Step 12.
void writeClosingLines(Job& job) {
    checkStopRequest(job.io);
    const double elapsed = cpuSeconds(job.io.clock) - job.io.clock.jobStartTime;
    writeRecords(job.io.report(), totalCpuLayout, {elapsed});
    writeRecords(job.io.report(), doneLayout);
    job.io.report().flush();
}

}  // namespace

void expandCartesianVariables(Job& job) {
    if (!job.setup.settings.cartesian || job.state.variables.count == 0) return;
    job.state.variables.clear();
    for (int i = 1; i <= job.state.geometry.atomCount(); ++i) {
        const GeometryAtom& atom = job.state.geometry.atom(i);
        if (atom.element == dummyElement) continue;
        for (int slot = 1; slot <= 3; ++slot) job.state.variables.append(i, slot, atom.coordinates[slot - 1]);
    }
}

bool prepareSinglePoint(Job& job) {
    if (job.setup.settings.restart || !job.setup.settings.oneScf) return true;
    if (job.setup.path.defined()) {
        writeRecords(job.io.report(), pathMessageFirstLayout, {"1SCF SPECIFIED WITH PATH.  THIS PAIR OF"});
        writeRecords(job.io.report(), pathMessageSecondLayout, {"OPTIONS IS NOT ALLOWED"});
        return false;
    }
    job.state.variables.count = 0;  // the entries stay for the summary of the final report
    if (!job.setup.settings.allGradients) return true;
    job.state.variables.clear();
    const GeometryTable& geometry = job.state.geometry;
    for (int i = 1; i <= geometry.atomCount(); ++i) {
        if (geometry.atom(i).element == dummyElement) continue;
        // Internal coordinates exist from atom 2 on: one for atom 2, two for
        // atom 3, three after that.  Cartesian geometries have all three.
        const int slots = geometry.cartesian ? 3 : (i == 1 ? 0 : i == 2 ? 1 : i == 3 ? 2 : 3);
        for (int slot = 1; slot <= slots; ++slot) {
            job.state.variables.append(i, slot, geometry.atom(i).coordinates[static_cast<std::size_t>(slot - 1)]);
        }
    }
    return true;
}

void setUpCalculation(Job& job) {
    if (job.setup.settings.externalParameters) stopNotAvailable("\"EXTERNAL\" (parameters read from a file)");
    setupMolecule(job);
    setUpGradient(job);
}

void runJob(Job& job) {
    // Steps 1-3: the deck and the report are attached by the caller.
    job.io.deck.rewind();
    job.calculationSerial = 1;
    job.failedScfReport = [](Job& failed, double heat) {
        failed.results = resultsOf(failed.state);
        failed.results.heatOfFormation = heat;
        writeFinalReport(failed.setup, failed.state, failed.results, failed.io, failed.io.clock.jobStartTime);
    };
    checkStopRequest(job.io);
    job.io.clock.jobStartTime = cpuSeconds(job.io.clock);
    readInputDeck(job);

    // Step 5: "0SCF" stops after the deck has been read and printed.
    if (!job.setup.settings.zeroScf) {
        setUpCalculation(job);
        expandCartesianVariables(job);               // step 7
        if (prepareSinglePoint(job)) runCalculation(job);  // steps 8-11
    }
    writeClosingLines(job);
}

}  // namespace quorb
