#include "driver/job_driver.h"

#include <ostream>
#include <string>
#include <vector>

#include "common/job_stop.h"
#include "common/output_layout.h"
#include "driver/input_deck_reader.h"
#include "energy/gradient_driver.h"
#include "integrals/gaussian_overlap.h"
#include "optimize/flepo.h"
#include "optimize/line_search.h"
#include "optimize/single_point.h"
#include "params/molecule_setup.h"
#include "report/final_report.h"
#include "scf/scf_driver.h"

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
void refuseMissingDrivers(const Job& job) {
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

// The start values of the calculation driver, in variable order.
std::vector<double> variableValues(const OptimizationVariables& variables) {
    std::vector<double> xparam;
    xparam.reserve(variables.count);
    for (std::size_t i = 0; i < variables.count; ++i) xparam.push_back(variables.entries[i].value);
    return xparam;
}

// The values the driver ended on go back to the variables.
void storeVariableValues(const std::vector<double>& xparam, OptimizationVariables& variables) {
    for (std::size_t i = 0; i < variables.count && i < xparam.size(); ++i) variables.entries[i].value = xparam[i];
}

// The calculation on the final variable list: a single point or a
// geometry optimisation, then the final report.
void runCalculation(Job& job) {
    refuseMissingDrivers(job);
    setUpOptimization(job);
    std::vector<double> xparam = variableValues(job.state.variables);
    if (job.setup.settings.oneScf)
        runSinglePoint(job.setup, job.state, job.io, xparam, job.state.heatOfFormation);
    else
        FLEPO(job.setup, job.state, job.io, xparam, job.state.heatOfFormation);
    storeVariableValues(xparam, job.state.variables);
    job.results = resultsOf(job.state);
    writeFinalReport(job.setup, job.state, job.results, job.io, job.io.clock.jobStartTime);
}

// The CPU time of the job and the closing line.
void writeClosingLines(JobIo& io) {
    checkStopRequest(io);
    const double elapsed = cpuSeconds(io.clock) - io.clock.jobStartTime;
    writeRecords(io.report(), totalCpuLayout, {elapsed});
    writeRecords(io.report(), doneLayout);
    io.report().flush();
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

void setUpOptimization(Job& job) {
    setUpOptimizer(job.setup, job.state.optimizer, job.io.report(), job.state.variables.count);
    setUpLineSearch(job.setup, job.state.optimizer);
}

void setUpCalculation(Job& job) {
    if (job.setup.settings.externalParameters) stopNotAvailable("\"EXTERNAL\" (parameters read from a file)");
    setupMolecule(job.setup, job.state, job.io);
    if (job.setup.settings.analyticDerivatives) setupGaussians(job.setup, job.io.report());
    setUpGradient(job.setup);
    setUpScf(job.setup, job.state);
}

void runJob(Job& job) {
    // The deck and the report are attached by the caller.
    job.io.deck.rewind();
    beginStopRequestWatch(job.io);
    checkStopRequest(job.io);
    job.io.clock.jobStartTime = cpuSeconds(job.io.clock);
    readInputDeck(job);

    // "0SCF" stops after the deck has been read and printed.
    if (!job.setup.settings.zeroScf) {
        setUpCalculation(job);
        expandCartesianVariables(job);
        try {
            if (prepareSinglePoint(job)) runCalculation(job);
        } catch (const JobStop& stop) {
            // An SCF that failed: the final report prints its header and
            // the failure notice, and its own stop ends the job.
            if (!stop.failedScfHeat) throw;
            job.results = resultsOf(job.state);
            job.results.heatOfFormation = *stop.failedScfHeat;
            writeFinalReport(job.setup, job.state, job.results, job.io, job.io.clock.jobStartTime);
            throw;
        }
    }
    writeClosingLines(job.io);
}

}  // namespace quorb
