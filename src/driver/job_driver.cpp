#include "driver/job_driver.h"

#include <ostream>
#include <string>
#include <vector>

#include <array>
#include <optional>

#include "common/job_stop.h"
#include "common/output_layout.h"
#include "common/physical_constants.h"
#include "common/stop_job.h"
#include "driver/input_deck_reader.h"
#include "energy/gradient_driver.h"
#include "energy/heat_of_formation.h"
#include "integrals/gaussian_overlap.h"
#include "optimize/flepo.h"
#include "optimize/line_search.h"
#include "optimize/polarizability.h"
#include "optimize/nllsq.h"
#include "optimize/powsq.h"
#include "optimize/restart_file.h"
#include "optimize/single_point.h"
#include "params/external_parameters.h"
#include "params/molecule_setup.h"
#include "paths/grid.h"
#include "paths/reaction_dynamics.h"
#include "paths/reaction_path.h"
#include "paths/saddle_search.h"
#include "report/final_report.h"
#include "scf/meci.h"
#include "scf/scf_driver.h"
#include "geometry/deck_frame.h"
#include "vib/force_constants.h"

namespace quorb {

namespace {

constexpr std::string_view pathMessageFirstLayout = "(/,/,10X,A)";
constexpr std::string_view pathMessageSecondLayout = "(10X,A)";
constexpr std::string_view totalCpuLayout = "(/,/,/,' TOTAL CPU TIME: ',F16.2,' SECONDS')";
constexpr std::string_view gridNeedsTwoLayout =
    "(/,/,10X,' A GRID (\"STEP1\") NEEDS TWO COORDINATES MARKED -1')";
constexpr std::string_view doneLayout = "(/,' == QUORB DONE ==')";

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

// A coordinate of the geometry as the deck gives it: A, or degrees for
// angles and dihedrals.
double shownCoordinate(const GeometryTable& geometry, int atom, int slot) {
    const double value = geometry.atoms[static_cast<std::size_t>(atom - 1)].coordinates[static_cast<std::size_t>(slot - 1)];
    return slot == 1 ? value : value * degreesPerRadian;
}

// A dynamics run that wrote its restart file ends there, as an
// optimisation that runs out of time does (exit status 4).
void endDynamics(JobIo& io, DynamicsEnd end) {
    if (end == DynamicsEnd::restartWritten) stopWithRestartWritten(io);
}

// The force calculation ("FORCE", "IRC="), after an optimisation when the
// gradient is too large; the frequencies go to the results.  With "IRC" or
// "DRC" its normal modes start the reaction dynamics, which end the job.
void runForceJob(Job& job) {
    const ForceStart start = prepareForceCalculation(job.setup, job.state, job.io);
    if (start.optimiseFirst) {
        announceOptimisationFirst(job.io.report());
        setUpOptimization(job);
        std::vector<double> xparam = variableValues(job.state.variables);
        FLEPO(job.setup, job.state, job.io, xparam, job.state.heatOfFormation);
        storeVariableValues(xparam, job.state.variables);
        const double optimiserGnorm = job.state.GNORM;
        job.state.heatOfFormation = COMPFG(job.setup, job.state, job.io, xparam, true, true);
        job.results = resultsOf(job.state);
        writeFinalReport(job.setup, job.state, job.results, job.io, job.io.clock.jobStartTime);
        writeRecords(job.io.report(), "(/,/,10X,'GRADIENT NORM =',F10.7)", {optimiserGnorm});
    }
    const std::vector<Cartesian> calculationFrame = job.state.coordinates;
    VibrationResults vibrations = forceConstants(job.setup, job.state, job.io, start.times);
    const JobSettings& k = job.setup.settings;
    if (k.ircAnywhere || k.drcAnywhere) {
        const DynamicsStart modes{vibrations.normalModes, vibrations.frequencies};
        endDynamics(job.io, runReactionDynamics(job.setup, job.state, job.io, modes));
        return;
    }
    // The force calculation leaves the molecule turned into its principal
    // axes, its last SCF perhaps at a displaced point: the results files get
    // the point itself once more, and the turn is undone on the way into
    // the deck's frame.
    std::vector<double> x = variableValues(job.state.variables);
    job.state.heatOfFormation = COMPFG(job.setup, job.state, job.io, x, true, false);
    if (calculationFrame.size() == job.state.coordinates.size())
        job.setup.deckFrame = job.setup.deckFrame.after(fitRigidMotion(job.state.coordinates, calculationFrame));
    job.results = resultsOf(job.state);
    job.results.vibrations = std::move(vibrations);
    job.results.reported = true;
}

// Reaction paths, grids, transition states, force constants and dynamics,
// in the order the job driver chooses them: the transition-state search,
// the grid, the path, the force calculation, the dynamics.  True when one
// of them ran (the job then ends with the closing lines alone).
bool runReactionOrForceDriver(Job& job) {
    const JobSettings& k = job.setup.settings;
    const PointReport pointReport = [&job](double heat, double startTime) {
        job.results = resultsOf(job.state);
        job.results.heatOfFormation = heat;
        writeFinalReport(job.setup, job.state, job.results, job.io, startTime);
    };
    if (k.saddle) {
        runSaddleSearch(job.setup, job.state, job.io, pointReport);
        return true;
    }
    if (k.grid) {
        if (!job.setup.grid.defined) stopWithError(job.io, formatRecords(gridNeedsTwoLayout));
        const std::array<double, 2> centre = {shownCoordinate(job.state.geometry, job.setup.grid.atom[0], job.setup.grid.slot[0]),
                                              shownCoordinate(job.state.geometry, job.setup.grid.atom[1], job.setup.grid.slot[1])};
        const GridEnergies energies = runGrid(job.setup, job.state, job.io);
        job.results = resultsOf(job.state);
        for (int row = 0; row < gridSide; ++row)
            for (int column = 0; column < gridSide; ++column)
                job.results.path.push_back({centre[0] + (row - gridSide / 2) * k.gridStep1,
                                            centre[1] + (column - gridSide / 2) * k.gridStep2,
                                            energies[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)]});
        job.results.reported = true;
        return true;
    }
    if (job.setup.path.defined()) {
        std::vector<PathPointResult> points;
        const PointReport pathPointReport = [&](double heat, double startTime) {
            pointReport(heat, startTime);
            points.push_back({shownCoordinate(job.state.geometry, job.setup.path.pathAtom, job.setup.path.pathSlot),
                              std::nullopt, heat});
            job.results.path = points;
            job.results.reported = true;
        };
        runReactionPath(job.setup, job.state, job.io, pathPointReport);
        return true;
    }
    if (k.force || k.ircWithMode) {
        runForceJob(job);
        return true;
    }
    if (k.ircWord || k.drcWord) {
        endDynamics(job.io, runDynamicsFromDeck(job.setup, job.state, job.io));
        return true;
    }
    return false;
}

// The calculation on the final variable list: a single point or a
// geometry optimisation, then the final report.
void runCalculation(Job& job) {
    setUpOptimization(job);
    if (runReactionOrForceDriver(job)) return;
    std::vector<double> xparam = variableValues(job.state.variables);
    if (job.setup.settings.nllsq) {
        // The report's point: its energy and gradient once more after the minimiser.
        NLLSQ(job.setup, job.state, job.io, xparam, job.state.heatOfFormation);
        job.state.heatOfFormation = COMPFG(job.setup, job.state, job.io, xparam, true, true);
    } else if (job.setup.settings.sigma) {
        POWSQ(job.setup, job.state, job.io, xparam, job.state.heatOfFormation);
    } else if (job.setup.settings.oneScf)
        runSinglePoint(job.setup, job.state, job.io, xparam, job.state.heatOfFormation);
    else
        FLEPO(job.setup, job.state, job.io, xparam, job.state.heatOfFormation);
    storeVariableValues(xparam, job.state.variables);
    job.results = resultsOf(job.state);
    writeFinalReport(job.setup, job.state, job.results, job.io, job.io.clock.jobStartTime);
    job.results.reported = true;
    // The finite-field runs turn the molecule and put it in fields: they work
    // on a copy, so that the results files see the point the report printed.
    if (job.setup.settings.polar) {
        CalculationState fieldState = job.state;
        finiteFieldPolarizability(job.setup, fieldState, job.io);
    }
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
    if (job.setup.settings.externalParameters)
        readExternalParameters(job.setup, job.state, job.io);
    else
        setupMolecule(job.setup, job.state, job.io);
    if (job.setup.settings.analyticDerivatives) setupGaussians(job.setup, job.io.report());
    setUpGradient(job.setup);
    setUpScf(job.setup, job.state);
    setUpCi(job.setup, job.io);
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
