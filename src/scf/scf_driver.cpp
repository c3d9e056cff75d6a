#include "scf/scf_driver.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "common/calculation_state.h"
#include "common/geometry_table.h"
#include "common/job_io.h"
#include "common/job_setup.h"
#include "common/job_stop.h"
#include "common/output_layout.h"
#include "common/physical_constants.h"
#include "common/run_clock.h"
#include "scf/convergers.h"
#include "scf/density_matrix.h"
#include "scf/eigen_solvers.h"
#include "scf/fock_matrix.h"
#include "scf/meci.h"

namespace quorb {

namespace {

constexpr double eVToKcal = kcalPerEv;
constexpr double eVToKcalSingle = 23.06100082397461;  // 23.061 as a single-precision constant
constexpr double shiftMarker = 4.44;  // shiftKeyword of a level shift under Camp-King or forced convergers

constexpr int alpha = 0, beta = 1;

// The pairs of fields a restart file carries, each visited as
// visit(field in the SCF state or orbitals, field in the carry-over); the
// constness of the arguments decides which way a copy goes.
template <class State, class Orbitals, class CarryOver, class Visit>
void visitCarriedFields(State& s, Orbitals& mo, CarryOver& c, Visit visit) {
    visit(s.shiftTarget, c.shiftTarget);
    visit(s.previousShiftTarget, c.previousShiftTarget);
    visit(s.densityChange, c.densityChange);
    visit(s.betaDensityChange, c.betaDensityChange);
    visit(s.energyChange, c.energyChange);
    visit(s.levelShift, c.levelShift);
    visit(s.betaLevelShift, c.betaLevelShift);
    visit(s.fastMode, c.fastMode);
    visit(s.densitySettled, c.densitySettled);
    for (int spin = 0; spin < 2; ++spin) {
        visit(s.densityHistory[spin].previous.values, c.previousDensity[spin]);
        visit(s.densityHistory[spin].twoBackDiagonal, c.twoBackDiagonal[spin]);
    }
    visit(mo.C, c.C);
    visit(mo.EIGS, c.EIGS);
    visit(mo.betaVectors, c.betaVectors);
    visit(mo.betaEigenvalues, c.betaEigenvalues);
}

// SCFCRT: tighter for precise work, open shells and the derivative drivers
// that difference energies; "SCFCRT=" replaces it.
double scfCriterion(const JobSettings& kw, const ScfSettings& scf) {
    double criterion = kw.precise || (!kw.uhf && (scf.openShells || scf.ci)) ? 1.0e-8 : 1.0e-6;
    if (kw.nllsq || kw.polar || kw.sigma) criterion *= 0.001;
    if (kw.force) criterion *= 0.0001;
    criterion = std::max(criterion, 1.0e-12);
    return kw.scfCriterion ? *kw.scfCriterion : criterion;
}

// The combined print flags and the iteration limit from the keywords; the
// criteria, occupancy counts, Fock scheme and density bound from them and
// the method and molecule.
ScfSettings scfSettingsFor(const JobSetup& setup, const CalculationState& state) {
    ScfSettings scf;
    const JobSettings& kw = setup.settings;
    const MoleculeBasis& b = setup.basis;
    scf.eps2 = machinePrecision().eps * eVToKcal * 2.0;

    scf.printOneElectron = kw.debug && kw.printOneElectron;
    scf.printDensity = kw.debug && kw.printDensity;
    scf.printFock = kw.debug && kw.printFock;
    scf.printVectors = kw.debug && kw.printVectors;
    scf.ci = kw.configurationInteraction || kw.microstates;
    scf.openShells = b.lastOpenLevel != b.closedLevels;
    scf.capped = std::find(b.atomElement.begin(), b.atomElement.end(), cappedBondElement) != b.atomElement.end();

    scf.ciOrbitalCount = kw.ciOrbitals.value_or(b.lastOpenLevel - b.closedLevels);
    scf.fillOrbital = kw.fillOrbital.value_or(0);
    scf.iterationLimit = kw.iterationLimit.value_or(200);

    // Doubly occupied and last occupied levels of each spin.
    scf.alphaFullLevels = b.closedLevels;
    scf.alphaLastLevel = b.alphaElectrons + b.lastOpenLevel;
    scf.betaFullLevels = 0;
    scf.betaLastLevel = b.betaElectrons + b.lastOpenLevel;

    scf.SCFCRT = scfCriterion(kw, scf);
    // The density criterion of UHF with equal spin counts is 1e-4, or
    // SCFCRT when larger.  Restricted and spin-polarised densities are converged to 1e-6 rather
    // than 1e-3: the looser test leaves heats that depend on the atom order
    // and orientation by up to 1e-4 kcal/mol, in the printed decimals; at
    // 1e-6 they agree to about 1e-9.
    scf.densityCriterion = b.betaElectrons != b.alphaElectrons || !kw.uhf ? 1.0e-6 : std::max(1.0e-4, scf.SCFCRT);
    // The C.I. correction of open shells and "C.I." is not stationary in
    // the orbitals: its heat follows the density error to first order.
    if (!kw.uhf && (scf.openShells || scf.ci)) scf.densityCriterion = 1.0e-8;
    scf.switchThreshold = 0.1;
    // Two full diagonalisations give closed-shell orbitals good enough for
    // pseudo-diagonalisation: waiting for the density change to settle (up to
    // seven full diagonalisations on a polar molecule) costs time and changes
    // no converged heat by more than about 3e-7 kcal/mol.
    scf.earlyFastMode = !kw.uhf && !scf.openShells && !scf.ci && !kw.campKing && !kw.pulay && !kw.polar;
    // Extrapolated over its last steps, pseudo-diagonalisation needs a third
    // fewer iterations and, from the orbitals of the first iteration, no
    // further full diagonalisation; a heat that rises or stalls hands the
    // SCF back to the plain scheme.
    scf.extrapolateRotations = scf.earlyFastMode;

    scf.fockScheme = fockSchemeFor(setup, state);
    scf.largestDiagonal = kw.uhf ? 1.0 : 2.0;
    return scf;
}

// The convergers, the level shift and the progress measures as a first SCF
// starts them.
void resetLevelShiftAndProgress(const JobSettings& kw, ScfState& s) {
    s.useCampKing = kw.campKing;
    s.usePulay = kw.pulay;
    s.convergersOn = s.useCampKing || s.usePulay;
    s.levelShift = 1.0;
    s.betaLevelShift = 0.0;
    s.shiftCeiling = 20.0;
    s.previousShiftTarget = 0.0;
    s.densityChange = 1.0;
    s.betaDensityChange = 0.0;
    s.energyChange = 0.0;
    s.fastMode = false;
    s.convergenceFailed = false;

    s.shiftKeyword = kw.shift ? -*kw.shift : -15.0;
    if (s.shiftKeyword != 0.0) s.shiftTarget = s.shiftKeyword;
    s.densitySettled = std::abs(s.shiftKeyword) < 0.001;
    if (s.useCampKing && std::abs(s.shiftKeyword) > 1.0e-5) s.shiftKeyword = shiftMarker;
}

// Zero orbitals and Fock matrices of the basis, and fresh accelerator stores.
void clearOrbitalsAndStores(const MoleculeBasis& b, CalculationState& state) {
    const std::size_t n = static_cast<std::size_t>(b.orbitalTotal);
    MolecularOrbitals& mo = state.orbitals;
    mo.C.assign(n * n, 0.0);
    mo.EIGS.assign(n, 0.0);
    mo.betaVectors.assign(n * n, 0.0);
    mo.betaEigenvalues.assign(n, 0.0);
    state.fock.F.resize(n);
    state.fock.FB.resize(n);
    for (DensityHistory& h : state.scf.densityHistory) h.twoBackDiagonal.assign(n, 0.0);
    for (PulayHistory& p : state.scf.pulay) p.start = true;
}

// The first guess of the densities, which also starts the count of SCF
// calculations.
void setFirstGuess(const JobSetup& setup, CalculationState& state) {
    state.scfCount = 0;
    initialDensity(setup, state);
}

// The criterion line (always with "SCFCRT=", with its warning when very
// small; otherwise only with "ITER").
void printScfCriterion(const JobSettings& kw, const ScfSettings& scf, JobIo& io) {
    if (kw.scfCriterion) {
        writeRecords(io.report(), "('  SCF CRITERION =',G14.4)", {scf.SCFCRT});
        if (scf.SCFCRT < 1.0e-12)
            writeRecords(io.report(),
                         "(/,/,2X,' THERE IS A RISK OF INFINITE LOOPING WITH',' THE SCFCRT LESS THAN 1.D-12')");
    } else if (kw.printIterations) {
        writeRecords(io.report(), "('  SCF CRITERION =',G14.4)", {scf.SCFCRT});
    }
}

// What one call of ITER keeps while it iterates.
struct ScfRun {
    bool fullScf = true;
    bool randomStart = false;
    std::optional<FillRequest> fill;  // the "FILL=" orbital, followed during the first SCF
    double SELCON = 0.0;              // energy criterion, kcal/mol
    double startTime = 0.0;           // CPU seconds at the start of the call
    int iterationCount = 0;
    // Counts the tested steps from 1 (from -4 once the convergers are forced
    // on): above 0 a step may count as near convergence, above 1 Pulay acts.
    int readyCount = 1;
    double previousHeat = 100.0;  // kcal/mol, heat of the last complete step
    bool nearConvergence = false;
    double scfHeat = 0.0;          // kcal/mol, heat of the current Fock matrices
    double energyScale = 1.0;      // eV, |E_el| but at least 1
    double energyTolerance = 0.0;  // relative energy change counted as converged
    // Camp-King: whether this pass completes an iteration (no predicted
    // orbitals pending), and whether the beta spin's prediction is pending.
    bool stepComplete = true;
    bool betaStepPending = false;
    // Work arrays of the eigen-solvers, kept from one iteration to the next.
    EigenWorkspace eigenWork;
    // Whether the pseudo-diagonalisation extrapolates its rotations, and the
    // lowest heat of a step taken so (kcal/mol).
    bool extrapolatingRotations = false;
    RotationHistory rotations;
    std::optional<double> lowestHeat;
    std::array<double, 3> lastDensityChanges{};  // of the last three extrapolated steps, newest last
    int extrapolatedSteps = 0;
    bool converged = false;  // the densities and the energy have settled
};

// First level raised by the level shift: the lowest empty level of a spin.
int firstShiftedLevel(const MoleculeBasis& b, int electronsOfSpin) {
    return std::max(1, b.closedLevels + electronsOfSpin);
}

// Energy of the shifted restricted Fock matrix less that of the true one,
// when fractionally occupied levels are present (kcal/mol).
double shiftCorrection(const MoleculeBasis& b, double levelShift) {
    return (b.lastOpenLevel - b.closedLevels) * levelShift * eVToKcal * 0.25 * (2.0 - b.openOccupancy) *
           b.openOccupancy;
}

// The first SCF after set-up reads the "OLDENS" densities, announces its
// criterion, starts as a first SCF and follows the "FILL=" orbital; a
// later one with "FORCE" needs the configuration interaction of open
// shells or "C.I.".
void beginScf(const JobSetup& setup, CalculationState& state, JobIo& io, ScfRun& run) {
    const JobSettings& kw = setup.settings;
    const ScfSettings& scf = setup.scf;
    ScfState& s = state.scf;
    const int n = setup.basis.orbitalTotal;
    if (s.firstScfPending) {
        s.firstScfPending = false;
        if (kw.oldDensity && !kw.restart) readDensityFile(setup, state, io, kw.uhf);
        printScfCriterion(kw, scf, io);
        state.lastScf = 0;
        if (scf.fillOrbital >= 1 && scf.fillOrbital <= n) run.fill = FillRequest{scf.fillOrbital - 1, false};
    } else if (kw.force && setup.ci.active) {
        MECI(setup, state, io, true, false);  // takes the last C.I. correction out of P
    }
}

// Energy criterion of this call: it follows the gradient norm, loose far
// from a stationary point.
void setCriteria(const JobSetup& setup, CalculationState& state, JobIo& io, ScfRun& run) {
    const JobSettings& kw = setup.settings;
    const ScfSettings& scf = setup.scf;
    ScfState& s = state.scf;
    if (s.fastMode) s.fastMode = std::abs(s.shiftKeyword) < 0.001;
    if (state.lastScf == 1) s.fastMode = false;
    run.SELCON = scf.SCFCRT * eVToKcalSingle;
    if (!kw.force && !scf.openShells && !scf.ci) {
        if (state.GNORM > 5.0) run.SELCON = scf.SCFCRT * state.GNORM * 0.2;
        if (state.GNORM > 200.0) run.SELCON = scf.SCFCRT * 50.0;
    }
    if (kw.printIterations) writeRecords(io.report(), "('  SELCON, GNORM',2G16.7)", {run.SELCON, state.GNORM});
}

void printOneElectronMatrix(const JobSetup& setup, const CalculationState& state, JobIo& io) {
    if (!setup.scf.printOneElectron) return;
    writeRecords(io.report(), "(/,/,10X,'ONE-ELECTRON MATRIX AT ENTRANCE TO ITER')");
    if (io.trace) io.trace->packedMatrix(state.core.H, setup.basis.orbitalTotal);
}

// The iteration count starts again, with fresh Camp-King and Pulay stores.
void restartIterations(ScfState& s, ScfRun& run) {
    run.iterationCount = 0;
    for (CampKingState& ck : s.campKing) ck.mode = s.useCampKing ? 1 : 0;
    for (PulayHistory& p : s.pulay) p.start = true;
}

// Near the iteration limit without convergers: a level shift, Pulay and
// Camp-King (closed shells) take over and the count starts again.
void forceConvergersOn(const ScfSettings& scf, ScfState& s, JobIo& io, ScfRun& run) {
    writeRecords(io.report(), "(/,/,' ALL CONVERGERS ARE NOW FORCED ON',/,' SHIFT=10, PULAY ON, CAMP-KING ON',/,"
                              "' AND ITERATION COUNTER RESET',/,/)");
    run.previousHeat = 100.0;
    s.shiftKeyword = shiftMarker;
    s.convergersOn = true;
    run.readyCount = -4;
    s.useCampKing = !scf.openShells;
    s.usePulay = true;
    s.fastMode = false;
    restartIterations(s, run);
}

// Dynamic level shift before the Fock build of an iteration after the
// first, from the shift target and the gap at the lowest empty level; kept
// below a ceiling that drops while the energy rises, fixed under Pulay or
// forced convergers.
void updateLevelShifts(const JobSetup& setup, CalculationState& state, bool extrapolatingRotations) {
    const MoleculeBasis& b = setup.basis;
    const ScfSettings& scf = setup.scf;
    ScfState& s = state.scf;
    const int n = b.orbitalTotal;
    std::vector<double>& eigs = state.orbitals.EIGS;
    std::vector<double>& betaEigs = state.orbitals.betaEigenvalues;
    const int NA = firstShiftedLevel(b, b.alphaElectrons);
    const int NB = firstShiftedLevel(b, b.betaElectrons);
    const auto gap = [n](const std::vector<double>& e, int homo) { return homo < n ? e[homo] - e[homo - 1] : 0.0; };
    const bool plainFastMode = s.fastMode && !scf.openShells && !s.useCampKing;
    const bool fixedShift = s.usePulay || std::abs(s.shiftKeyword - shiftMarker) < 1.0e-5;

    if (plainFastMode) {
        if (s.energyChange > 0.0) {
            s.levelShift = 1.0;
            // Extrapolated rotations watch the heat themselves (and the first
            // step's change, from the first guess, is no rise of theirs).
            if (s.energyChange > 1.0 && !extrapolatingRotations) s.fastMode = false;
        } else {
            s.levelShift = -0.1;
        }
    } else {
        s.levelShift = s.shiftTarget + gap(eigs, NA) + s.levelShift;
    }
    if (s.energyChange > 0.0) {
        if (s.levelShift > 4.0) s.shiftCeiling = 4.5;
        if (s.levelShift > s.shiftCeiling) s.shiftCeiling = std::max(s.shiftCeiling - 0.5, 0.0);
    }
    s.levelShift = std::max(std::min(s.shiftCeiling, s.levelShift), -20.0);
    if (std::abs(s.levelShift - s.shiftCeiling) < 1.0e-5) s.shiftCeiling += 0.01;
    if (fixedShift) s.levelShift = s.fastMode ? 0.0 : -8.0;

    if (setup.settings.uhf) {
        s.betaLevelShift = plainFastMode ? s.shiftTarget - s.previousShiftTarget
                                         : s.shiftTarget + gap(betaEigs, NB) + s.betaLevelShift;
        if (s.energyChange > 0.0) s.betaLevelShift = std::min(s.betaLevelShift, 4.0);
        s.betaLevelShift = std::max(std::min(s.shiftCeiling, s.betaLevelShift), -20.0);
        if (fixedShift) s.betaLevelShift = s.fastMode ? 0.0 : -8.0;
        for (int i = NB; i < n; ++i) betaEigs[i] += s.betaLevelShift;
    }
}

// F = H, with the small alternating perturbation of a random start.
void copyOneElectronMatrix(PackedMatrix& F, const PackedMatrix& H, bool perturb) {
    F = H;
    if (!perturb) return;
    double delta = -0.001;
    for (double& v : F.values) {
        v += delta;
        delta = -delta;
    }
}

// F = H + shift (P - I): occupied levels stay, virtual levels rise by -shift.
void shiftedOneElectronMatrix(PackedMatrix& F, const PackedMatrix& H, const PackedMatrix& Pspin, double shift) {
    F = H;
    for (std::size_t k = 0; k < F.values.size(); ++k) F.values[k] += shift * Pspin.values[k];
    for (std::size_t i = 0; i < F.order; ++i) F(i, i) -= shift;
}

void addTwoElectronTerms(const JobSetup& setup, CalculationState& state) {
    const DensityMatrices& d = state.density;
    const ScfSettings& scf = setup.scf;
    FockMatrices& f = state.fock;
    addTwoCentreFock(scf.fockScheme, setup.basis, state.twoElectron, f.F, d.P, d.PA);
    addOneCentreFock(setup, f.F, d.P, d.PA, d.PB);
    if (!setup.settings.uhf) return;
    addTwoCentreFock(scf.fockScheme, setup.basis, state.twoElectron, f.FB, d.P, d.PB);
    addOneCentreFock(setup, f.FB, d.P, d.PB, d.PA);
}

// Fock matrices of the current densities: the one-electron matrix, level
// shifted when a shift is active (which also raises the virtual
// eigenvalues the next shift update reads), plus the two-electron terms.
void buildFockMatrices(const JobSetup& setup, CalculationState& state, const ScfRun& run) {
    ScfState& s = state.scf;
    const MoleculeBasis& b = setup.basis;
    const PackedMatrix& H = state.core.H;
    const DensityMatrices& d = state.density;
    const int n = b.orbitalTotal;
    const bool perturb = run.iterationCount < 2 && run.fullScf && run.randomStart && state.lastScf == 0;
    if (s.shiftKeyword == 0.0 || std::abs(s.levelShift) <= 1.0e-10) {
        copyOneElectronMatrix(state.fock.F, H, perturb);
    } else {
        if (run.iterationCount > 1) updateLevelShifts(setup, state, run.extrapolatingRotations);
        s.previousShiftTarget = s.shiftTarget;
        std::vector<double>& eigs = state.orbitals.EIGS;
        for (int i = firstShiftedLevel(b, b.alphaElectrons); i < n; ++i) eigs[i] += s.levelShift;
        shiftedOneElectronMatrix(state.fock.F, H, d.PA, s.levelShift);
    }
    if (setup.settings.uhf) {
        if (s.betaLevelShift == 0.0)
            copyOneElectronMatrix(state.fock.FB, H, perturb);
        else
            shiftedOneElectronMatrix(state.fock.FB, H, d.PB, s.betaLevelShift);
    }
    addTwoElectronTerms(setup, state);
}

// Electronic energy (eV) of the densities in their Fock matrices; the
// energy that ITER returns also takes the shift correction in the
// restricted case.
double electronicEnergyOfFock(const JobSetup& setup, const CalculationState& state, bool withShiftCorrection) {
    const ScfSettings& scf = setup.scf;
    const MoleculeBasis& b = setup.basis;
    const int n = b.orbitalTotal;
    const PackedMatrix& H = state.core.H;
    const DensityMatrices& d = state.density;
    double energy = electronicEnergy(n, d.PA, H, state.fock.F);
    if (setup.settings.uhf)
        energy += electronicEnergy(n, d.PB, H, state.fock.FB);
    else
        energy = withShiftCorrection ? 2.0 * energy + shiftCorrection(b, state.scf.levelShift) : 2.0 * energy;
    if (scf.capped) energy += cappedBondCorrection(b, d.P, H);
    return energy;
}

void printFockMatrix(const JobSetup& setup, const CalculationState& state, JobIo& io, int iterationCount) {
    if (!setup.scf.printFock) return;
    writeRecords(io.report(), "('   FOCK MATRIX ON ITERATION',I3)", {iterationCount});
    if (io.trace) io.trace->packedMatrix(state.fock.F, setup.basis.orbitalTotal);
}

// Heat of the current Fock matrices and the energy tolerance it sets.
void evaluateHeat(const JobSetup& setup, CalculationState& state, JobIo& io, ScfRun& run) {
    printFockMatrix(setup, state, io, run.iterationCount);
    const double E_el = electronicEnergyOfFock(setup, state, false);
    run.scfHeat = (E_el + state.core.coreRepulsion) * eVToKcal + setup.basis.atomisationHeat +
                  shiftCorrection(setup.basis, state.scf.levelShift);
    run.energyScale = std::max(std::abs(E_el), 1.0);
    run.energyTolerance = std::max(setup.scf.eps2 * run.energyScale, run.SELCON);
}

// Extrapolated rotations keep every density that of a determinant, so the
// heat of every step bounds the SCF's from above.  A heat that rises, or an
// SCF that settles above a heat already passed, has been led uphill, towards
// a saddle of the energy (90-degree twisted ethylene, say): the SCF goes on
// from a full diagonalisation with the plain pseudo-diagonalisation.
constexpr double extrapolationRiseTolerance = 1.0e-3;  // kcal/mol

bool settledAboveAHeatPassed(const ScfRun& run) {
    return run.extrapolatingRotations && run.lowestHeat &&
           run.scfHeat > *run.lowestHeat + extrapolationRiseTolerance;
}

void stopExtrapolatingRotations(ScfState& s, ScfRun& run) {
    run.extrapolatingRotations = false;
    s.fastMode = false;
    clearRotationHistory(run.rotations);
}

// After each complete extrapolated step: the lowest heat so far, or the end
// of the extrapolation on a rising heat.
void watchExtrapolatedHeat(ScfState& s, ScfRun& run) {
    if (!run.extrapolatingRotations || !s.fastMode || !run.stepComplete || run.iterationCount < 2) return;
    if (s.energyChange > extrapolationRiseTolerance) {
        stopExtrapolatingRotations(s, run);
        return;
    }
    run.lowestHeat = run.lowestHeat ? std::min(*run.lowestHeat, run.scfHeat) : run.scfHeat;
    // A density change that has not halved over three steps: the
    // extrapolation has stalled (a degenerate pair of levels, square H4 say).
    const double threeBack = run.lastDensityChanges[0];
    run.lastDensityChanges = {run.lastDensityChanges[1], run.lastDensityChanges[2], s.densityChange};
    if (++run.extrapolatedSteps > 6 && s.densityChange > 0.5 * threeBack) stopExtrapolatingRotations(s, run);
}

// After a complete step: the energy change steers the shift target, and
// the SCF is converged when both the density and the energy have settled
// over two steps.  A convergence reached with a level shift is tested again
// on the unshifted Fock matrices.
bool testConvergence(const JobSetup& setup, CalculationState& state, JobIo& io, ScfRun& run) {
    const ScfSettings& scf = setup.scf;
    ScfState& s = state.scf;
    for (;;) {
        evaluateHeat(setup, state, io, run);
        if (!run.stepComplete) return false;

        s.energyChange = run.scfHeat - run.previousHeat;
        if (s.energyChange > 0.0)
            s.shiftTarget -= 1.0;
        else
            s.shiftTarget = 0.975 * s.shiftTarget + 0.05;
        const bool converged = run.iterationCount > 4 && run.nearConvergence &&
                               (s.densityChange == 0.0 || (s.densityChange < scf.densityCriterion &&
                                                           std::abs(s.energyChange / run.energyScale) <
                                                               run.energyTolerance));
        if (converged && settledAboveAHeatPassed(run)) {
            stopExtrapolatingRotations(s, run);
            return false;
        }
        if (converged) {
            if (std::abs(s.levelShift) < 1.0e-10) return true;
            s.levelShift = s.betaLevelShift = 0.0;
            state.fock.F = state.core.H;
            if (setup.settings.uhf) state.fock.FB = state.core.H;
            run.betaStepPending = false;
            addTwoElectronTerms(setup, state);
            continue;
        }
        run.nearConvergence = run.readyCount > 0 &&
                              (s.densityChange == 0.0 || std::abs(s.energyChange) < 10.0 * run.energyTolerance);
        ++run.readyCount;
        return false;
    }
}

// The iteration line ("PL": every iteration; "ITER": the last twenty before
// the limit), with the heat and energy change clipped to what it can show.
void printIterationLine(const JobSetup& setup, ScfState& s, JobIo& io, ScfRun& run) {
    const JobSettings& kw = setup.settings;
    if (!(kw.printEveryIteration || (kw.printIterations && run.iterationCount > setup.scf.iterationLimit - 20))) return;
    if (std::abs(run.scfHeat) > 99999.0) run.scfHeat = std::copysign(9999.0, run.scfHeat);
    if (std::abs(s.energyChange) > 9999.0) s.energyChange = 0.0;
    if (run.stepComplete)
        writeRecords(io.report(), "(' ITERATION',I3,' PLS=',2E10.3,' ENERGY  ',F14.7,' DELTAE',F13.7)",
                     {run.iterationCount, s.densityChange, s.betaDensityChange, run.scfHeat, s.energyChange});
}

void printEigenvalues(JobIo& io, const std::string& label, int iteration, const std::vector<double>& values) {
    FormatItems items{label, iteration};
    appendItems(items, values);
    writeRecords(io.report(), "(10X,A,'  EIGENVALUES ON ITERATION',I3,/,10(6G13.6,/))", items);
}

// The eigenvector print names the spin ("ALPHA" in UHF); the eigenvalue
// print names only the beta spin.
void printOrbitals(const JobSetup& setup, JobIo& io, int n, const std::string& vectorsLabel,
                   const std::string& valuesLabel, int iteration, const std::vector<double>& vectors,
                   const std::vector<double>& values) {
    if (setup.scf.printVectors) {
        writeRecords(io.report(), "(/,/,10X,A,' EIGENVECTORS AND EIGENVALUES ON ITERATION',I3)",
                     {vectorsLabel, iteration});
        if (io.trace) io.trace->vectors(vectors, values, n, n, n);
    } else if (setup.settings.printEigenvalues)
        printEigenvalues(io, valuesLabel, iteration, values);
}

// Pulay extrapolation (optional) and diagonalisation or pseudo-
// diagonalisation of one spin's Fock matrix into its orbitals.
void solveSpin(const JobSetup& setup, const ScfState& s, JobIo& io, int n, const PackedMatrix& F,
               const PackedMatrix& Pspin, PulayHistory& pulay, bool pulayNow, double& measure, int nOcc,
               std::vector<double>& C, std::vector<double>& eigenvalues, EigenWorkspace& eigenWork,
               RotationHistory* rotations) {
    const bool extrapolate = s.fastMode && pulayNow;
    const bool pseudo = s.fastMode && !s.useCampKing && !setup.scf.openShells && !setup.scf.ci;
    const double rotationFloor = setup.scf.rotateSmallCouplings ? 0.0 : defaultRotationFloor();
    // F itself is only read by the pseudo-diagonalisation: no copy without Pulay.
    if (pseudo && !extrapolate) {
        pseudoDiagonalize(F, C, nOcc, eigenvalues, n, n, eigenWork, rotationFloor, rotations);
        return;
    }
    if (rotations) clearRotationHistory(*rotations);
    PackedMatrix work = F;
    if (extrapolate) PULAY(io.report(), setup.settings.printPulay, work, Pspin, n, pulay, measure);
    if (pseudo) {
        pseudoDiagonalize(work, C, nOcc, eigenvalues, n, n, eigenWork, rotationFloor);
        return;
    }
    diagonalize(work.values, n, true, eigenvalues, C, eigenWork);
}

// Alpha (or restricted) orbitals from F, a Camp-King prediction or the
// solve, then their density, extrapolated unless Pulay works on it.
void updateAlphaSpin(const JobSetup& setup, CalculationState& state, JobIo& io, ScfRun& run) {
    const JobSettings& kw = setup.settings;
    const ScfSettings& scf = setup.scf;
    ScfState& s = state.scf;
    const MoleculeBasis& b = setup.basis;
    DensityMatrices& d = state.density;
    MolecularOrbitals& mo = state.orbitals;
    const int n = b.orbitalTotal;
    CampKingState& ck = s.campKing[alpha];
    if (s.useCampKing && run.iterationCount > 2 && !run.betaStepPending)
        INTERP(io.report(), kw.printCampKing, n, scf.alphaLastLevel, n - scf.alphaLastLevel, ck,
               run.scfHeat / eVToKcal, state.fock.F, mo.C, !kw.uhf);
    if (ck.mode != 3) {
        solveSpin(setup, s, io, n, state.fock.F, d.PA, s.pulay[alpha],
                  s.usePulay && run.readyCount > 1 && !run.betaStepPending, s.densityChange, scf.alphaLastLevel, mo.C,
                  mo.EIGS, run.eigenWork, run.extrapolatingRotations ? &run.rotations : nullptr);
        printOrbitals(setup, io, n, kw.uhf ? "ALPHA" : "     ", "     ", run.iterationCount, mo.C, mo.EIGS);
    }
    if (run.fill) SWAP(io.report(), s.followedOrbital, mo.C, n, n, scf.alphaFullLevels, *run.fill);
    PackedMatrix& target = kw.uhf ? d.PA : d.P;
    int lastLevel = scf.alphaLastLevel;  // never below alphaFullLevels, so densityFromOrbitals keeps it
    densityFromOrbitals(mo.C, n, n, scf.alphaFullLevels, lastLevel, kw.uhf ? 1.0 : b.openOccupancy, target, true);
    if (run.extrapolatingRotations && s.fastMode && !s.usePulay && ck.mode != 3) {
        // An extrapolated rotation can be small while the orbitals are not
        // yet self-consistent: the density change counts at least the
        // largest angle of the plain step.
        trackDensityChange(target, s.densityHistory[alpha], n, s.densityChange);
        s.densityChange = std::max(s.densityChange, run.rotations.largestStep);
    } else if (!(s.fastMode && s.usePulay) && ck.mode != 3)
        extrapolateDensity(scf.largestDiagonal, target, s.densityHistory[alpha], n, run.iterationCount,
                           s.densityChange);
}

// Beta orbitals from FB and their density, as for the alpha spin.
void updateBetaSpin(const JobSetup& setup, CalculationState& state, JobIo& io, ScfRun& run) {
    const ScfSettings& scf = setup.scf;
    ScfState& s = state.scf;
    DensityMatrices& d = state.density;
    MolecularOrbitals& mo = state.orbitals;
    const int n = setup.basis.orbitalTotal;
    const bool alphaPredicted = s.campKing[alpha].mode == 3;
    CampKingState& ck = s.campKing[beta];
    if (s.useCampKing && run.iterationCount > 2 && !alphaPredicted)
        INTERP(io.report(), setup.settings.printCampKing, n, scf.betaLastLevel, n - scf.betaLastLevel, ck,
               run.scfHeat / eVToKcal, state.fock.FB, mo.betaVectors, false);
    if (ck.mode != 3) {
        solveSpin(setup, s, io, n, state.fock.FB, d.PB, s.pulay[beta],
                  s.usePulay && run.readyCount > 1 && !alphaPredicted, s.betaDensityChange, scf.betaLastLevel,
                  mo.betaVectors, mo.betaEigenvalues, run.eigenWork, nullptr);
        printOrbitals(setup, io, n, " BETA", " BETA", run.iterationCount, mo.betaVectors, mo.betaEigenvalues);
    }
    int lastLevel = scf.betaLastLevel;  // never below betaFullLevels (0), so densityFromOrbitals keeps it
    densityFromOrbitals(mo.betaVectors, n, n, scf.betaFullLevels, lastLevel, 1.0, d.PB, true);
    if (!(s.fastMode && s.usePulay))
        extrapolateDensity(scf.largestDiagonal, d.PB, s.densityHistory[beta], n, run.iterationCount,
                           s.betaDensityChange);
}

// P = PA + PB in UHF; PA = PB = P/2 in RHF.
void combineSpins(const JobSetup& setup, CalculationState& state) {
    DensityMatrices& d = state.density;
    const int n = setup.basis.orbitalTotal;
    if (setup.settings.uhf) {
        d.P.resize(static_cast<std::size_t>(n));
        for (std::size_t k = 0; k < d.P.values.size(); ++k) d.P.values[k] = d.PA.values[k] + d.PB.values[k];
    } else {
        const std::size_t L = d.P.values.size();
        d.PA.order = d.PB.order = d.P.order;
        d.PA.values.resize(L);
        d.PB.values.resize(L);
        for (std::size_t k = 0; k < L; ++k) d.PA.values[k] = d.PB.values[k] = d.P.values[k] * 0.5;
    }
}

void printDensityMatrix(const JobSetup& setup, const CalculationState& state, JobIo& io, int iterationCount) {
    if (!setup.scf.printDensity) return;
    writeRecords(io.report(), "(' DENSITY MATRIX ON ITERATION',I4)", {iterationCount});
    if (io.trace) io.trace->packedMatrix(state.density.P, setup.basis.orbitalTotal);
}

// Pseudo-diagonalisation and the plain shift take over once the density
// change is small and has settled, or for closed shells after the second
// iteration; a rising energy can still hand back to full diagonalisation.
void updateSwitches(const ScfSettings& scf, ScfState& s, double energyTolerance, int iterationCount) {
    const bool settled = s.densitySettled || s.densityChange < energyTolerance;
    s.fastMode = s.fastMode || (s.densityChange < scf.switchThreshold && settled) ||
                 (scf.earlyFastMode && !s.convergersOn &&
                  iterationCount == (scf.extrapolateRotations ? 1 : 2));
    s.densitySettled = s.densityChange < 0.3333 * scf.switchThreshold ? true : settled;
}

// The failure notice, the failure marks in the state, and the stop that
// the job driver answers with the final report of the failed SCF.
[[noreturn]] void stopWithoutSelfConsistency(const JobSetup& setup, CalculationState& state, JobIo& io,
                                             double scfHeat) {
    const JobSettings& kw = setup.settings;
    ScfState& s = state.scf;
    std::string records;
    if (!(kw.saddle || setup.path.pathAtom != 0) || kw.debug)
        records += formatRecords("(/,/,10X,'\"\"\"\"\"\"\"\"\"\"\"\"\"UNABLE TO ACHIEVE SELF-CONSISTENCE',/)");
    records += formatRecords("(/,/,10X,'DELTAE= ',E12.4,5X,'DELTAP= ',E12.4,/,/,/)", {s.energyChange, s.densityChange});
    state.exitReason = 9;
    state.scfStatus = 2;
    s.convergenceFailed = true;
    io.report() << records;
    io.report().flush();
    throw scfFailureStop(scfHeat);
}

// At the iteration limit an SCF that has nearly settled lets the job go
// on; any other stops it.
void endAtIterationLimit(const JobSetup& setup, CalculationState& state, JobIo& io, double scfHeat) {
    const ScfState& s = state.scf;
    if (!setup.settings.force && s.energyChange < 0.001 && s.densityChange < 0.0001) {
        writeRecords(io.report(), "(' \"\"\"\"\"\"\"\"\"\"\"\"\"\"\"UNABLE TO ACHIEVE SELF-CONSISTENCE, JOB CONTINUING')");
        return;
    }
    stopWithoutSelfConsistency(setup, state, io, scfHeat);
}

// Orbitals of the final Fock matrices, for what is reported or analysed
// after the SCF (open shells, the last SCF, the first SCF of the run).  The
// orbitals of a converged closed shell already separate the occupied space
// from the virtual one: F is diagonalised within each, at two thirds of the
// cost.  Below 64 orbitals that saves a few hundredths of a millisecond,
// and small molecules keep the vectors of the whole matrix.
void diagonaliseFinalFock(const JobSetup& setup, CalculationState& state, const ScfRun& run,
                          EigenWorkspace& eigenWork) {
    const int n = setup.basis.orbitalTotal;
    const ScfSettings& scf = setup.scf;
    MolecularOrbitals& mo = state.orbitals;
    const bool closedShell = !setup.settings.uhf && !scf.openShells && !scf.ci &&
                             scf.alphaLastLevel == scf.alphaFullLevels;
    constexpr int fewestOrbitalsForSpaces = 64;
    if (run.converged && closedShell && n >= fewestOrbitalsForSpaces &&
        diagonalizeWithinSpaces(state.fock.F, n, scf.alphaFullLevels, mo.C, mo.EIGS, eigenWork)) {
        state.scf.densityHistory[alpha].previous = state.density.P;
        return;
    }
    std::vector<double> work = state.fock.F.values;
    diagonalize(work, n, true, mo.EIGS, mo.C, eigenWork);
    if (setup.settings.uhf) {
        work = state.fock.FB.values;
        diagonalize(work, n, true, mo.betaEigenvalues, mo.betaVectors, eigenWork);
    }
    state.scf.densityHistory[alpha].previous = setup.settings.uhf ? state.density.PA : state.density.P;
}

// After a forced or Camp-King run later calls shift by 10 eV without forced
// convergers; every call starts with the level shift at 1.
void resetConvergersForNextCall(ScfState& s) {
    if (s.convergersOn && std::abs(s.shiftKeyword - shiftMarker) < 1.0e-7) {
        s.useCampKing = false;
        s.shiftKeyword = -10.0;
        s.convergersOn = false;
        s.fastMode = false;
        s.usePulay = false;
    }
    s.levelShift = 1.0;
}

// Final energy and orbitals of the call, its count and timing lines.
double finishScf(const JobSetup& setup, CalculationState& state, JobIo& io, ScfRun& run) {
    const JobSettings& kw = setup.settings;
    const ScfSettings& scf = setup.scf;
    const MoleculeBasis& b = setup.basis;
    double E_el = electronicEnergyOfFock(setup, state, true);
    if (scf.ci || scf.openShells || state.lastScf == 1 || state.scfCount == 0)
        diagonaliseFinalFock(setup, state, run, run.eigenWork);
    if (setup.ci.active) {
        E_el += MECI(setup, state, io, false, false);
        if (kw.printEveryIteration)
            writeRecords(io.report(), "(27X,'AFTER MECI, ENERGY  ',F14.7)",
                         {(state.core.coreRepulsion + E_el) * eVToKcalSingle + b.atomisationHeat});
    }

    ++state.scfCount;
    if (kw.printStageTimes)
        writeRecords(io.report(), "(' TIME FOR SCF CALCULATION',F8.2,'    INTEGRAL',F8.2)",
                     {cpuSeconds(io.clock) - run.startTime, cpuSeconds(io.clock) - io.clock.jobStartTime});
    if (kw.printIterations) writeRecords(io.report(), "(' NO. OF ITERATIONS =',I6)", {run.iterationCount});
    resetConvergersForNextCall(state.scf);
    return E_el;
}

}  // namespace

void setUpScf(JobSetup& setup, CalculationState& state) {
    ScfState& s = state.scf;
    const JobSettings& kw = setup.settings;
    setup.scf = scfSettingsFor(setup, state);
    resetLevelShiftAndProgress(kw, s);
    clearOrbitalsAndStores(setup.basis, state);
    state.scfStatus = 1;
    // Densities from the density file: "OLDENS" reads it when the first SCF
    // begins, "RESTART" in the optimiser's restore with the rest of the
    // interrupted run, so that a job stopped before (a refused request, a
    // missing restart file) reports that and not the density file.
    if (!kw.oldDensity && !kw.restart) setFirstGuess(setup, state);
    s.firstScfPending = true;
}

ScfCarryOver scfCarryOver(const CalculationState& state) {
    ScfCarryOver c;
    visitCarriedFields(state.scf, state.orbitals, c, [](const auto& field, auto& copy) { copy = field; });
    return c;
}


void applyScfCarryOver(CalculationState& state, const ScfCarryOver& carryOver) {
    visitCarriedFields(state.scf, state.orbitals, carryOver, [](auto& field, const auto& copy) { field = copy; });
}

double ITER(const JobSetup& setup, CalculationState& state, JobIo& io, bool fullScf, bool randomStart) {
    const ScfSettings& scf = setup.scf;
    ScfState& s = state.scf;
    state.lastEvaluationSelfConsistent = false;  // until the energy evaluation that called this says so
    ScfRun run;
    run.fullScf = fullScf;
    run.randomStart = randomStart;
    beginScf(setup, state, io, run);
    run.extrapolatingRotations = scf.extrapolateRotations;
    setCriteria(setup, state, io, run);
    run.startTime = cpuSeconds(io.clock);
    printOneElectronMatrix(setup, state, io);
    restartIterations(s, run);

    for (;;) {
        run.stepComplete = s.campKing[alpha].mode != 3 && s.campKing[beta].mode != 3;
        if (run.stepComplete) ++run.iterationCount;
        run.betaStepPending = s.campKing[beta].mode == 3;
        if (run.iterationCount > scf.iterationLimit - 10 && !s.convergersOn) {
            forceConvergersOn(scf, s, io, run);
            continue;
        }

        buildFockMatrices(setup, state, run);
        if (!fullScf) break;
        if (testConvergence(setup, state, io, run)) {
            run.converged = true;
            break;
        }
        printIterationLine(setup, s, io, run);
        watchExtrapolatedHeat(s, run);
        if (run.stepComplete) run.previousHeat = run.scfHeat;

        updateAlphaSpin(setup, state, io, run);
        if (setup.settings.uhf) updateBetaSpin(setup, state, io, run);
        combineSpins(setup, state);
        printDensityMatrix(setup, state, io, run.iterationCount);
        updateSwitches(scf, s, run.energyTolerance, run.iterationCount);

        if (run.iterationCount < scf.iterationLimit) continue;
        endAtIterationLimit(setup, state, io, run.scfHeat);
        break;
    }
    return finishScf(setup, state, io, run);
}

}  // namespace quorb
