/*
 * Builds the force matrix and dipole derivatives of the current geometry by finite differences.
 * Stage 1 moves Cartesian coordinates both ways and differences the gradients; stage 2, run only
 * when gradientIsExact is false, takes energies along the eigenvectors of that first matrix and
 * rebuilds it from the curvatures. One ForceCalculation carries the progress record, time budget
 * and SCF start through both stages, and takeScfStart has to run before energyAt, gradientAt or
 * mirroredDensity. Progress is dumped to a restart file at intervals and when time runs short, and
 * a restarted FMAT continues after the last dumped step.
 */
#include "vib/force_matrix.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>

#include "common/calculation_state.h"
#include "common/job_io.h"
#include "common/job_setup.h"
#include "common/job_stop.h"
#include "common/output_layout.h"
#include "common/run_clock.h"
#include "energy/atomic_populations.h"
#include "energy/dipole_components.h"
#include "energy/heat_of_formation.h"
#include "optimize/restart_file.h"
#include "scf/density_matrix.h"
#include "scf/eigen_solvers.h"
#include "vib/force_restart.h"
#include "vib/trivial_modes.h"

namespace quorb {

namespace {

constexpr double millidynePerKcal = 0.00695125;  // (kcal/mol/A^2) -> millidyne/A
constexpr double defaultStep = 1.0 / 60.0;       // A
// What a stop request adds to the clock; stage 2 takes it off again so that step times stay real.
constexpr double stopOffsetSeconds = 1.0e6;
constexpr double largestModeStep = 0.1;  // A, energy-only second stage
// Held back from the time left when deciding whether another step fits.
constexpr double safetyMarginSeconds = 10.0;
// Makes DERIV keep its error terms instead of refreshing them from full
// SCF energies at every displaced point.
constexpr double largeIncomingGradient = 100.0;

constexpr std::string_view firstDerivativesLayout =
    "(/,/,4X,'FIRST DERIVATIVES WILL BE USED IN THE',' CALCULATION OF SECOND DERIVATIVES')";
constexpr std::string_view timeDefinedLayout = "(/,10X,'TIME DEFINED FOR THIS STEP =',F19.2,' SECONDS')";
constexpr std::string_view defaultTimeLayout = "(/,10X,'DEFAULT TIME OF',F8.2,' SECONDS ALLOCATED FOR THIS STEP')";
constexpr std::string_view estimateLayout = "(/,10X,'ESTIMATED TIME TO COMPLETE CALCULATION =',F9.2,' SECONDS')";
constexpr std::string_view startingAgainLayout = "(/,10X,'STARTING AGAIN AT LINE',18X,I4)";
constexpr std::string_view timeUsedLayout = "(/,10X,'TIME USED UP TO RESTART =',F22.2)";
constexpr std::string_view dumpStepLayout = "(' STEP:',I4,' RESTART FILE WRITTEN, INTEGRAL =',F10.2,' TIME LEFT:',F10.2)";
constexpr std::string_view stepLayout = "(' STEP:',I4,' TIME =',F9.2,' SECS, INTEGRAL =',F10.2,' TIME LEFT:',F10.2)";
constexpr std::string_view timeUpLayout = "(/,/,10X,'- - - - - - - TIME UP - - - - - - -',/,/)";
constexpr std::string_view timeLimitLayout = "(/,/,10X,'- - - - -  TIME  LIMIT - - - - -')";
constexpr std::string_view pointReachedLayout = "(/,10X,' POINT REACHED =',I4)";
constexpr std::string_view restartUsingLayout = "(/,10X,' RESTART USING KEY-WORD \"RESTART\"')";
constexpr std::string_view nextStepLayout = "(10X,'ESTIMATED TIME FOR THE NEXT STEP =',F8.2,' SECONDS')";
constexpr std::string_view matrixWrittenLayout = "(/,/,10X,'FORCE MATRIX WRITTEN TO DISK')";
constexpr std::string_view stageTwoLayout = "(/,/,10X,' STARTING TO CALCULATE FORCE CONSTANTS',/)";
constexpr std::string_view firstVectorsLayout = "('   EIGENVECTORS FROM FIRST CALCULATION')";
constexpr std::string_view textLayout = "(A)";

// The CPU clock as the force calculation reads it: the stop request is
// looked for on every reading.
double clockSeconds(JobIo& io) {
    checkStopRequest(io);
    return cpuSeconds(io.clock);
}

// Three values per atom in atom order, so index 7 is the y coordinate of the atom with index 2.
// The loops in FMAT use the same i / 3 and i % 3 split.
std::vector<double> flatten(const std::vector<Cartesian>& r) {
    std::vector<double> x;
    x.reserve(3 * r.size());
    for (const Cartesian& p : r) x.insert(x.end(), p.begin(), p.end());
    return x;
}

// Where the SCF of every displaced point starts: the converged state of
// the undisplaced geometry, so that no point depends on the order in which
// the others were taken (nor on whether the run was resumed).
struct ScfStart {
    DensityMatrices density;
    FockMatrices fock;
    MolecularOrbitals orbitals;
    ScfState scf;
};

ScfStart scfStartOf(const CalculationState& state) { return {state.density, state.fock, state.orbitals, state.scf}; }

// Copies rather than moves, because the same start is used again for every later point.
void restoreScfStart(const ScfStart& start, CalculationState& state) {
    state.density = start.density;
    state.fock = start.fock;
    state.orbitals = start.orbitals;
    state.scf = start.scf;
}

// Budget bookkeeping shared by both stages.
struct Budget {
    // Time used includes that of earlier runs after a restart; time left concerns this run only.
    double timeUsed = 0.0;
    double timeLeft = 0.0;
    double atLastDump = 0.0;
    bool dumpPending = false;  // announced on the next step's line
};

// The state of one FMAT call and the steps its two stages share.
struct ForceCalculation {
    // The number of coordinates is fixed here from the variables, which must already hold three
    // Cartesian values for every atom.
    ForceCalculation(const JobSetup& setup, CalculationState& state, JobIo& io, const std::vector<double>& masses)
        : setup_(setup), state_(state), io_(io), masses_(masses), n_(state.variables.count) {}

    const JobSetup& setup_;
    CalculationState& state_;
    JobIo& io_;
    const std::vector<double>& masses_;
    std::size_t n_;
    ForceProgress progress_;
    Budget budget_;
    ScfStart start_;

    // The SCF start of the geometry held in the variables.
    void takeScfStart(const std::vector<double>& x) {
        // Energy only: the last flag, which asks for the gradient, is false. Whatever SCF state
        // this leaves becomes the start of all later points, so x must be the undisplaced
        // geometry.
        COMPFG(setup_, state_, io_, x, true, false);
        start_ = scfStartOf(state_);
    }

    double energyAt(const std::vector<double>& x) {
        restoreScfStart(start_, state_);
        return COMPFG(setup_, state_, io_, x, true, false);
    }

    // Reads the geometry table, which holds the last point evaluated, and not state_.coordinates.
    // With 9 variables it returns the first 3 atoms.
    std::vector<Cartesian> coordinates() const {
        std::vector<Cartesian> r;
        for (std::size_t i = 0; i < n_ / 3; ++i) r.push_back(state_.geometry.atoms[i].coordinates);
        return r;
    }

    // Gradient (kcal/mol/A) at x, with the dipole when asked; the SCF
    // starts from the undisplaced state, or from startDensity in it.
    std::vector<double> gradientAt(const std::vector<double>& x, std::array<double, 3>* dipole,
                                   const DensityMatrices* startDensity = nullptr) {
        restoreScfStart(start_, state_);
        // Must follow the restore, which would otherwise overwrite the density given by the
        // caller.
        if (startDensity) state_.density = *startDensity;
        state_.gradientVector.assign(n_, 0.0);
        // Has to be set again before every call, since COMPFG leaves the gradient of the previous
        // point in this vector.
        state_.gradientVector[0] = largeIncomingGradient;
        COMPFG(setup_, state_, io_, x, true, true);
        if (dipole) {
            // The charges come from the density just converged at x, so the dipole can only be
            // taken after COMPFG.
            const std::vector<double> charges = netAtomicCharges(
                setup_.basis, setup_.parameters, atomicPopulations(setup_.basis, state_.density.P));
            std::vector<Cartesian> r = state_.coordinates;
            const DipoleTable t = dipoleComponents(setup_, state_.density.P, charges, r);
            *dipole = {t.sum[0], t.sum[1], t.sum[2]};
        }
        return state_.gradientVector;
    }

    // The density of the last point reflected through the undisplaced one:
    // the start of the opposite point, right to second order in the step.
    DensityMatrices mirroredDensity() const {
        // Each element becomes 2 * P0 - P: with 1.00 at the undisplaced point and 1.03 at the last
        // one, the opposite point starts from 0.97. Call it before the next evaluation, which
        // replaces the density in state_.
        DensityMatrices d = start_.density;
        const auto reflect = [](PackedMatrix& m, const PackedMatrix& last) {
            // Where the sizes differ, the undisplaced matrix is kept as it is.
            if (m.values.size() != last.values.size()) return;
            for (std::size_t k = 0; k < m.values.size(); ++k) m.values[k] = 2.0 * m.values[k] - last.values[k];
        };
        reflect(d.P, state_.density.P);
        reflect(d.PA, state_.density.PA);
        reflect(d.PB, state_.density.PB);
        return d;
    }

    // The caller sets progress_.coordinates first. The point reached encodes the stage: up to the
    // number of coordinates n it is the last finished step of stage 1, and n + 2 means stage 2,
    // with stageTwoStart as the last finished mode.
    void dump(int pointReached, int stageTwoStart, double heat) {
        progress_.timeUsed = budget_.timeUsed;
        progress_.pointReached = pointReached;
        progress_.stageTwoStart = stageTwoStart;
        progress_.heatOfFormation = heat;
        writeForceRestart(setup_, state_, io_, progress_);
        budget_.timeUsed = progress_.timeUsed;
    }

    void writeStepLine(int step, double stepSeconds) {
        if (budget_.dumpPending) {
            writeRecords(io_.report(), dumpStepLayout, {step, budget_.timeUsed, budget_.timeLeft});
            budget_.dumpPending = false;
        } else {
            writeRecords(io_.report(), stepLayout, {step, stepSeconds, budget_.timeUsed, budget_.timeLeft});
        }
    }

    // Compares the time spent since the last dump with the interval; atLastDump is the time that
    // was left then, so it is the larger number.
    bool dumpDue() const { return budget_.atLastDump - budget_.timeLeft > setup_.settings.dumpIntervalSeconds; }

    // Writes no restart file itself, so dump must come first.
    [[noreturn]] void endForTime(std::string_view banner, int step, double estimate) {
        std::ostream& out = io_.report();
        writeRecords(out, banner);
        writeRecords(out, pointReachedLayout, {step});
        writeRecords(out, restartUsingLayout);
        writeRecords(out, nextStepLayout, {estimate});
        stopWithRestartWritten(io_);
    }
};

}  // namespace

// False for a C.I., for microstates, or when there are open levels above the closed ones. FMAT
// then adds the energy-only second stage.
bool gradientIsExact(const JobSetup& setup) {
    const JobSettings& k = setup.settings;
    return !k.configurationInteraction && !k.microstates && setup.basis.lastOpenLevel == setup.basis.closedLevels;
}

ForceMatrix FMAT(const JobSetup& setup, CalculationState& state, JobIo& io, int genuineVibrationCount,
                 const ForceStepTimes& times, const std::vector<double>& masses, double& heat) {
    const JobSettings& k = setup.settings;
    std::ostream& out = io.report();
    ForceCalculation f(setup, state, io, masses);
    const std::size_t n = f.n_;
    const int count = static_cast<int>(n);
    const bool print = !k.ircWithMode;
    const bool precise = k.preciseGradients;
    // With nllsq set, the restart keyword does not make this routine read a force restart file.
    const bool restart = k.restart && !k.nllsq;
    const bool exact = gradientIsExact(setup);
    const bool polymer = state.translations.count > 0;

    ForceProgress& p = f.progress_;
    p.elements = setup.basis.atomElement;
    p.forceMatrix = PackedMatrix(n);
    p.dipoleDerivatives.assign(n, {0.0, 0.0, 0.0});
    p.stageTwoVectors.assign(n * n, 0.0);
    p.stageTwoCurvatures.assign(n, 0.0);

    if (print) {
        writeRecords(out, firstDerivativesLayout);
        if (k.timeLimitGiven)
            writeRecords(out, timeDefinedLayout, {k.timeLimitSeconds});
        else
            writeRecords(out, defaultTimeLayout, {3600.0});
    }
    Budget& b = f.budget_;
    b.timeLeft = b.atLastDump = k.timeLimitSeconds;

    int startPoint = 1;
    int stageTwoStart = 1;
    bool stageTwoFromFile = false;
    if (restart) {
        // Replaces the whole progress record, including the partly summed matrix and, for stage 2,
        // the vectors and the curvatures found so far.
        p = readForceRestart(setup, state, io, setup.basis.atomElement);
        // A resumed calculation starts its SCF afresh at the stored geometry.
        state.scfCount = 0;
        initialDensity(setup, state);
        // A stage 2 file holds count + 2, which the minimum cuts back. With 9 coordinates, 11
        // gives a start at 10 and skips stage 1, while 4 gives a start at 5.
        startPoint = std::min(p.pointReached, count) + 1;
        heat = p.heatOfFormation;
        // The geometry table, the variables and state.coordinates must all be set to the stored
        // geometry, since later steps read each of them.
        for (std::size_t a = 0; a < n / 3; ++a) state.geometry.atoms[a].coordinates = p.coordinates[a];
        for (std::size_t i = 0; i < n; ++i) state.variables.entries[i].value = p.coordinates[i / 3][i % 3];
        state.coordinates = p.coordinates;
        if (p.pointReached == count + 2) {
            stageTwoFromFile = true;
            stageTwoStart = p.stageTwoStart + 1;
        }
        b.timeUsed = p.timeUsed;
    } else {
        b.timeUsed = 0.0;
        if (times.scfSeconds > 0.0) b.timeLeft = k.timeLimitSeconds - times.scfSeconds - times.derivativeSeconds;
    }
    // A fresh start counts two gradients per coordinate, doubled for the outer pair of the precise
    // scheme. Otherwise the mean time per finished step is scaled to those left: 30 s for 3 of 9
    // steps gives 6 * 30 / 3 = 60 s. Testing for 1 first also avoids dividing by zero.
    const double estimate = startPoint == 1
                                ? (times.scfSeconds + times.derivativeSeconds) * count * 2.0 * (precise ? 2.0 : 1.0)
                                : (count - startPoint + 1) * b.timeUsed / (startPoint - 1);
    if (times.scfSeconds > 0.0) writeRecords(out, estimateLayout, {estimate});
    if (restart) {
        if (count >= startPoint) writeRecords(out, startingAgainLayout, {startPoint});
        writeRecords(out, timeUsedLayout, {b.timeUsed});
    }

    // Stage 1: gradients at displaced Cartesian coordinates.
    // The geometry table holds the last point evaluated; the matrix
    // belongs to this one.
    const std::vector<Cartesian> matrixGeometry = f.coordinates();
    std::vector<double> x = flatten(matrixGeometry);
    // Not needed when stage 1 is already complete, as stage 2 takes its own start.
    if (startPoint <= count) f.takeScfStart(x);
    for (int i = startPoint; i <= count; ++i) {
        const std::size_t c = static_cast<std::size_t>(i - 1);
        const double t1 = clockSeconds(io);
        double delta = defaultStep;
        std::vector<double> outerPlus, outerMinus;
        if (precise) {
            x[c] += defaultStep;
            // Only the size of this gradient matters; it sets the step. A norm of 10 gives 0.0167
            // A, a norm of 1 would give 0.167 and is cut to 0.05, and 100 is raised to 0.002.
            const std::vector<double> probe = f.gradientAt(x, nullptr);
            x[c] -= defaultStep;
            double length = 0.0;
            for (double g : probe) length += g * g;
            // A step of 1/6 kcal/mol of gradient change, kept within sensible
            // bounds for very soft and very stiff coordinates.
            delta = std::clamp((1.0 / 6.0) / std::sqrt(length), 0.002, 0.05);
            x[c] += delta;
            outerPlus = f.gradientAt(x, nullptr);
            x[c] -= 2.0 * delta;
            outerMinus = f.gradientAt(x, nullptr);
            x[c] += delta;
        }
        std::array<double, 3> dipolePlus{}, dipoleMinus{};
        // The inner points lie at plus and minus half of delta, so they are one delta apart; the
        // outer ones are two apart.
        x[c] += 0.5 * delta;
        const std::vector<double> plus = f.gradientAt(x, &dipolePlus);
        x[c] -= delta;
        // (A C.I. takes its own correction out of the density it starts from.)
        const DensityMatrices mirrored = f.mirroredDensity();
        // The mirrored density had to be formed before this call, while state still held the plus
        // point.
        const std::vector<double> minus = f.gradientAt(x, &dipoleMinus, setup.ci.active ? nullptr : &mirrored);
        x[c] += 0.5 * delta;
        // The points are delta apart, so the factor 0.5 makes this half the dipole derivative,
        // matching the half second derivatives in the matrix.
        for (std::size_t a = 0; a < 3; ++a) p.dipoleDerivatives[c][a] = (dipolePlus[a] - dipoleMinus[a]) * 0.5 / delta;
        for (std::size_t j = 0; j < n; ++j) {
            // The 8 to 1 weighting cancels the cubic error term. For a linear gradient of slope s
            // the inner difference is s * delta and the outer 2 * s * delta, so (8 - 2) / 6 gives
            // s * delta again, the same scale as the simple form.
            const double difference = precise ? (8.0 * (plus[j] - minus[j]) - (outerPlus[j] - outerMinus[j])) / 6.0
                                              : plus[j] - minus[j];
            // An off-diagonal element is reached twice, from row c and from row j, and gets a
            // quarter of the second derivative each time, which averages the two estimates. The
            // sum is half the second derivative.
            p.forceMatrix(c, j) += difference * 0.25 / delta * millidynePerKcal;
            // A diagonal element is reached once, so its quarter is added a second time.
            if (j == c) p.forceMatrix(c, j) += difference * 0.25 / delta * millidynePerKcal;
        }
        const double stepSeconds = clockSeconds(io) - t1;
        b.timeUsed += stepSeconds;
        b.timeLeft -= stepSeconds;
        // A stop request already in force when the job began moves both
        // clock readings alike; it still ends the calculation here.
        if (io.clock.stopOffset != 0.0f) b.timeLeft = std::min(b.timeLeft, -1.0);
        f.writeStepLine(i, stepSeconds);
        // Mean time per finished step, doubled when the gradient is not exact: 60 s after 6 steps
        // gives 10 s or 20 s.
        const double nextEstimate = b.timeUsed / i * (exact ? 1.0 : 2.0);
        if (f.dumpDue()) {
            b.atLastDump = b.timeLeft;
            p.coordinates = matrixGeometry;
            f.dump(i, 0, heat);
            b.dumpPending = true;
        }
        // After the last coordinate there is nothing left to stop for in this stage, so the run
        // goes on even when time is up.
        if (i != count && b.timeLeft - safetyMarginSeconds < nextEstimate) {
            writeRecords(out, timeUpLayout);
            writeRecords(out, pointReachedLayout, {i});
            writeRecords(out, restartUsingLayout);
            writeRecords(out, nextStepLayout, {nextEstimate});
            p.coordinates = matrixGeometry;
            f.dump(i, 0, heat);
            writeRecords(out, matrixWrittenLayout);
            stopWithRestartWritten(io);
        }
    }
    // The geometry of the matrix, for the second stage and the analysis.
    COMPFG(setup, state, io, x, true, false);
    state.coordinates = f.coordinates();

    // Stage 2: energy-only curvatures along the normal directions.
    if (!exact) {
        const std::vector<Cartesian> reference = f.coordinates();
        std::vector<double> eigenvalues(n, 0.0);
        if (!stageTwoFromFile) {
            writeRecords(out, stageTwoLayout);
            // A copy, so that restart files written during stage 2 still hold the unprojected
            // matrix of stage 1.
            PackedMatrix work = p.forceMatrix;
            projectTrivialModes(work, reference, masses, false, polymer);
            diagonalize(work.values, count, true, eigenvalues, p.stageTwoVectors);
            if (k.printForceWorking && io.trace) {
                writeRecords(out, firstVectorsLayout);
                io.trace->vectors(p.stageTwoVectors, eigenvalues, count, count, count);
            }
            stageTwoStart = 1;
        }
        // Every displaced point is built afresh from x0, so no rounding builds up from mode to
        // mode.
        const std::vector<double> x0 = flatten(reference);
        f.takeScfStart(x0);
        double t1 = clockSeconds(io);
        for (int m = stageTwoStart; m <= count; ++m) {
            // Vector m fills n consecutive values; the rebuilding of the matrix below relies on
            // the same layout.
            const std::span<const double> v(&p.stageTwoVectors[static_cast<std::size_t>(m - 1) * n], n);
            const double lambda = std::abs(eigenvalues[static_cast<std::size_t>(m - 1)]);
            // Steps (A) along the direction: about 0.25 / curvature for a
            // vibration, at most 0.1 A, beyond which the anharmonic terms
            // move a soft bend by tenths of a per cent.
            double o = largestModeStep;
            // Modes past the genuine vibrations take fixed steps, since their curvature gives no
            // useful scale. For the others a curvature of 5 gives 0.05 A, 1 is cut to 0.1 and 20
            // is raised to 0.02.
            if (m > genuineVibrationCount)
                o = m <= genuineVibrationCount + 3 ? 0.2 : 0.1;
            else if (lambda > 0.0)
                o = std::clamp(0.25 / lambda, 0.02, largestModeStep);
            const auto energyAt = [&](double multiple) {
                std::vector<double> xm = x0;
                for (std::size_t j = 0; j < n; ++j) xm[j] += multiple * o * v[j];
                return f.energyAt(xm);
            };
            const double e0 = energyAt(0.0);
            // Hands the undisplaced energy back to the caller and into the dumps below.
            heat = e0;
            const double e1 = energyAt(1.0) - e0, em1 = energyAt(-1.0) - e0;
            const double e2 = energyAt(2.0) - e0, em2 = energyAt(-2.0) - e0;
            // With weights 16 and 1 over 12 the fourth-order terms cancel, leaving the second
            // derivative along the mode. For E = k * s * s / 2 the sums are k * o * o and 4 * k *
            // o * o, so 12 / 12 returns k. The two factors 0.5 then store a quarter of it.
            p.stageTwoCurvatures[static_cast<std::size_t>(m - 1)] =
                (16.0 * (e1 + em1) - (e2 + em2)) / 12.0 / o * millidynePerKcal / o * 0.5 * 0.5;
            double now = clockSeconds(io);
            double stepSeconds = now - t1;
            // A jump this large is taken as a stop request that came during the step: the offset
            // is removed from the times, and the negative time left ends the run below unless this
            // was the last mode.
            if (stepSeconds > 1.0e5) {
                b.timeLeft = -1.0;
                stepSeconds -= stopOffsetSeconds;
                now -= stopOffsetSeconds;
            }
            t1 = now;
            b.timeUsed += stepSeconds;
            b.timeLeft = std::max(b.timeLeft - stepSeconds, -1.0);
            if (io.clock.stopOffset != 0.0f) b.timeLeft = -1.0;
            f.writeStepLine(m, stepSeconds);
            // A wide margin: after a mode that took 12 s, the run ends once less than 60 + 10 = 70
            // s is left.
            const double nextEstimate = 5.0 * stepSeconds;
            p.coordinates = reference;
            if (f.dumpDue()) {
                b.atLastDump = b.timeLeft;
                f.dump(count + 2, m, heat);
                b.dumpPending = true;
            }
            if (m != count && b.timeLeft - safetyMarginSeconds < nextEstimate) {
                f.dump(count + 2, m, heat);
                f.endForTime(timeLimitLayout, m, nextEstimate);
            }
        }
        // Sums vector * curvature * vector over all modes, so all curvatures must be present, from
        // the file or from this run. Twice the stored quarter gives half the second derivative,
        // the same scale as stage 1.
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j <= i; ++j) {
                double sum = 0.0;
                for (std::size_t m = 0; m < n; ++m)
                    sum += p.stageTwoVectors[m * n + i] * p.stageTwoCurvatures[m] * p.stageTwoVectors[m * n + j];
                p.forceMatrix(i, j) = 2.0 * sum;
            }
        // The last energy was taken at a displaced point, so the SCF results and the geometry
        // table are brought back to the reference.
        COMPFG(setup, state, io, x0, true, false);
        state.coordinates = reference;
    }

    p.coordinates = f.coordinates();
    // Tested only now, so that the finished work is saved before the stop. The dump gives count as
    // the point reached, and a restart then skips stage 1.
    if (std::any_of(masses.begin(), masses.end(), [](double m) { return m < 1.0e-20; })) {
        f.dump(count, 0, heat);
        writeRecords(out, textLayout, {" AT LEAST ONE ATOM HAS A ZERO MASS. A RESTART"});
        writeRecords(out, textLayout, {" FILE HAS BEEN WRITTEN AND THE JOB STOPPED"});
        throw JobStop(ExitStatus::jobError, "quorb: at least one atom has a zero mass");
    }
    // Keeps the matrix for later use with other masses; skipped when this run did no stage 1 steps
    // because the file already had them all.
    if (k.isotope && count >= startPoint) f.dump(count, 0, heat);
    return ForceMatrix{p.forceMatrix, p.dipoleDerivatives};
}

}  // namespace quorb
