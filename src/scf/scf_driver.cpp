#include "scf/scf_driver.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "common/physical_constants.h"
#include "common/geometry_table.h"
#include "common/job.h"
#include "common/job_stop.h"
#include "common/number_readers.h"
#include "common/output_layout.h"
#include "common/run_clock.h"
#include "common/stop_job.h"
#include "scf/convergers.h"
#include "scf/density_matrix.h"
#include "scf/eigen_solvers.h"
#include "scf/fock_matrix.h"

namespace quorb {

namespace {

constexpr double eVToKcal = kcalPerEv;
constexpr double eVToKcalSingle = 23.06100082397461;  // 23.061 as a single-precision constant
constexpr double shiftMarker = 4.44;  // shiftKeyword of a level shift under Camp-King or forced convergers

constexpr int alpha = 0, beta = 1;

// Set-up of a new calculation: keywords, criteria, occupancy counts and the
// starting densities.
void applyCarryOver(Job& job, const ScfCarryOver& c) {
    ScfState& s = job.state.scf;
    s.shiftTarget = c.shiftTarget;
    s.previousShiftTarget = c.previousShiftTarget;
    s.densityChange = c.densityChange;
    s.betaDensityChange = c.betaDensityChange;
    s.energyChange = c.energyChange;
    s.levelShift = c.levelShift;
    s.betaLevelShift = c.betaLevelShift;
    s.fastMode = c.fastMode;
    s.densitySettled = c.densitySettled;
    for (int spin = 0; spin < 2; ++spin) {
        s.densityHistory[spin].previous.values = c.previousDensity[spin];
        s.densityHistory[spin].twoBackDiagonal = c.twoBackDiagonal[spin];
    }
    MolecularOrbitals& mo = job.state.orbitals;
    mo.C = c.C;
    mo.EIGS = c.EIGS;
    mo.betaVectors = c.betaVectors;
    mo.betaEigenvalues = c.betaEigenvalues;
}

void setUpScf(Job& job) {
    ScfState& s = job.state.scf;
    const JobSettings& kw = job.setup.settings;
    const MoleculeBasis& b = job.setup.basis;
    s.savedSerial = job.calculationSerial;
    s.eps2 = machinePrecision().eps * eVToKcal * 2.0;

    s.debug = kw.debug;
    s.saddle = kw.saddle;
    s.printEigenvalues = kw.printEigenvalues;
    s.printEveryIteration = kw.printEveryIteration;
    s.printOneElectron = s.debug && kw.printOneElectron;
    s.printDensity = s.debug && kw.printDensity;
    s.printFock = s.debug && kw.printFock;
    s.printVectors = s.debug && kw.printVectors;
    s.printIterations = kw.printIterations;
    s.printTimes = kw.printStageTimes;
    s.uhf = kw.uhf;
    s.force = kw.force;
    s.ci = kw.configurationInteraction || kw.microstates;
    s.openShells = b.lastOpenLevel != b.closedLevels;
    s.capped = std::find(b.atomElement.begin(), b.atomElement.end(), cappedBondElement) != b.atomElement.end();

    s.ciOrbitalCount = kw.ciOrbitals.value_or(b.lastOpenLevel - b.closedLevels);
    s.fillOrbital = kw.fillOrbital.value_or(0);
    s.iterationLimit = kw.iterationLimit.value_or(200);
    s.useCampKing = kw.campKing;
    s.usePulay = kw.pulay;
    s.convergersOn = s.useCampKing || s.usePulay;

    s.densityCriterion = 1.0e-4;
    s.switchThreshold = 0.1;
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

    s.alphaFullLevels = b.closedLevels;
    s.alphaLastLevel = b.alphaElectrons + b.lastOpenLevel;
    s.betaFullLevels = 0;
    s.betaLastLevel = b.betaElectrons + b.lastOpenLevel;

    const std::size_t n = static_cast<std::size_t>(b.orbitalTotal);
    MolecularOrbitals& mo = job.state.orbitals;
    mo.C.assign(n * n, 0.0);
    mo.EIGS.assign(n, 0.0);
    mo.betaVectors.assign(n * n, 0.0);
    mo.betaEigenvalues.assign(n, 0.0);
    job.state.fock.F.resize(n);
    job.state.fock.FB.resize(n);
    for (DensityHistory& h : s.densityHistory) h.twoBackDiagonal.assign(n, 0.0);
    for (PulayHistory& p : s.pulay) p.start = true;

    job.state.scfStatus = 1;
    if (!kw.oldDensity && !kw.restart) {
        job.state.scfCount = 0;
        initialDensity(job);
    } else {
        readDensityFile(job, s.uhf);
    }
    if (s.pendingCarryOver) {
        applyCarryOver(job, *s.pendingCarryOver);
        s.pendingCarryOver.reset();
    }

    s.SCFCRT = kw.precise || (!s.uhf && s.openShells) ? 1.0e-8 : 1.0e-6;
    if (kw.nllsq || kw.polar || kw.sigma) s.SCFCRT *= 0.001;
    if (s.force) s.SCFCRT *= 0.0001;
    s.SCFCRT = std::max(s.SCFCRT, 1.0e-12);
    if (kw.scfCriterion) {
        s.SCFCRT = *kw.scfCriterion;
        writeRecords(job.io.report(), "('  SCF CRITERION =',G14.4)", {s.SCFCRT});
        if (s.SCFCRT < 1.0e-12)
            writeRecords(job.io.report(),
                         "(/,/,2X,' THERE IS A RISK OF INFINITE LOOPING WITH',' THE SCFCRT LESS THAN 1.D-12')");
    } else if (s.printIterations) {
        writeRecords(job.io.report(), "('  SCF CRITERION =',G14.4)", {s.SCFCRT});
    }
    job.state.lastScf = 0;
}

// Configuration interaction over the frontier orbitals.  Restricted open
// shells and "C.I." are refused before an SCF is started until MECI exists;
// this is where its correction to the energy (and to P) comes in.
double configurationInteraction(Job&, bool) {
    throw JobStop(ExitStatus::notAvailable, " MECI IS NOT AVAILABLE YET");
}

// Dynamic level shift before the Fock build of an iteration after the first.
void updateLevelShifts(Job& job) {
    ScfState& s = job.state.scf;
    const MoleculeBasis& b = job.setup.basis;
    const int n = b.orbitalTotal;
    std::vector<double>& eigs = job.state.orbitals.EIGS;
    std::vector<double>& betaEigs = job.state.orbitals.betaEigenvalues;
    const int NA = std::max(1, b.closedLevels + b.alphaElectrons);
    const int NB = std::max(1, b.closedLevels + b.betaElectrons);
    const auto gap = [n](const std::vector<double>& e, int homo) { return homo < n ? e[homo] - e[homo - 1] : 0.0; };
    const bool plainFastMode = s.fastMode && !s.openShells && !s.useCampKing;
    const bool fixedShift = s.usePulay || std::abs(s.shiftKeyword - shiftMarker) < 1.0e-5;

    if (plainFastMode) {
        if (s.energyChange > 0.0) {
            s.levelShift = 1.0;
            if (s.energyChange > 1.0) s.fastMode = false;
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

    if (s.uhf) {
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

void addTwoElectronTerms(Job& job) {
    DensityMatrices& d = job.state.density;
    addTwoCentreFock(job, job.state.fock.F, d.P, d.PA);
    addOneCentreFock(job, job.state.fock.F, d.P, d.PA, d.PB);
    if (!job.state.scf.uhf) return;
    addTwoCentreFock(job, job.state.fock.FB, d.P, d.PB);
    addOneCentreFock(job, job.state.fock.FB, d.P, d.PB, d.PA);
}

double electronicEnergyOfFock(Job& job) {
    const ScfState& s = job.state.scf;
    const int n = job.setup.basis.orbitalTotal;
    const PackedMatrix& H = job.state.core.H;
    double energy = electronicEnergy(n, job.state.density.PA, H, job.state.fock.F);
    energy = s.uhf ? energy + electronicEnergy(n, job.state.density.PB, H, job.state.fock.FB) : 2.0 * energy;
    if (s.capped) energy += cappedBondCorrection(job.setup.basis, job.state.density.P, H);
    return energy;
}

// Energy of the shifted restricted Fock matrix less that of the true one,
// when fractionally occupied levels are present (kcal/mol).
double shiftCorrection(const Job& job) {
    const MoleculeBasis& b = job.setup.basis;
    return (b.lastOpenLevel - b.closedLevels) * job.state.scf.levelShift * eVToKcal * 0.25 * (2.0 - b.openOccupancy) *
           b.openOccupancy;
}

void printEigenvalues(Job& job, const std::string& label, int iteration, const std::vector<double>& values) {
    FormatItems items{label, iteration};
    appendItems(items, values);
    writeRecords(job.io.report(), "(10X,A,'  EIGENVALUES ON ITERATION',I3,/,10(6G13.6,/))", items);
}

// The eigenvector print names the spin ("ALPHA" in UHF); the eigenvalue
// print names only the beta spin.
void printOrbitals(Job& job, const std::string& vectorsLabel, const std::string& valuesLabel, int iteration,
                   const std::vector<double>& vectors, const std::vector<double>& values) {
    const ScfState& s = job.state.scf;
    const int n = job.setup.basis.orbitalTotal;
    if (s.printVectors) {
        writeRecords(job.io.report(), "(/,/,10X,A,' EIGENVECTORS AND EIGENVALUES ON ITERATION',I3)",
                     {vectorsLabel, iteration});
        if (job.io.trace) job.io.trace->vectors(vectors, values, n, n, n);
    } else if (s.printEigenvalues)
        printEigenvalues(job, valuesLabel, iteration, values);
}

// Pulay extrapolation (optional) and diagonalisation or pseudo-
// diagonalisation of one spin's Fock matrix into its orbitals.
void solveSpin(Job& job, const PackedMatrix& F, const PackedMatrix& Pspin, PulayHistory& pulay, bool pulayNow,
               double& measure, int nOcc, std::vector<double>& C, std::vector<double>& eigenvalues) {
    ScfState& s = job.state.scf;
    const int n = job.setup.basis.orbitalTotal;
    PackedMatrix work = F;
    if (s.fastMode) {
        if (pulayNow) PULAY(job, work, Pspin, n, pulay, measure);
        if (!s.useCampKing && !s.openShells) {
            pseudoDiagonalize(work, C, nOcc, eigenvalues, n, n);
            return;
        }
    }
    diagonalize(work.values, n, true, eigenvalues, C);
}

[[noreturn]] void stopWithoutSelfConsistency(Job& job, double scfHeat) {
    ScfState& s = job.state.scf;
    std::string records;
    if (!(s.saddle || job.setup.path.pathAtom != 0) || s.debug)
        records += formatRecords("(/,/,10X,'\"\"\"\"\"\"\"\"\"\"\"\"\"UNABLE TO ACHIEVE SELF-CONSISTENCE',/)");
    records += formatRecords("(/,/,10X,'DELTAE= ',E12.4,5X,'DELTAP= ',E12.4,/,/,/)", {s.energyChange, s.densityChange});
    job.state.exitReason = 9;
    job.state.scfStatus = 2;
    s.convergenceFailed = true;
    // The final report prints its header and the failure notice and ends
    // the job with an error.
    job.io.report() << records;
    if (job.failedScfReport) job.failedScfReport(job, scfHeat);
    stopWithError(job, "");  // reached only without an installed report, which stops the job itself
}

}  // namespace

ScfCarryOver scfCarryOver(const Job& job) {
    const ScfState& s = job.state.scf;
    ScfCarryOver c;
    c.shiftTarget = s.shiftTarget;
    c.previousShiftTarget = s.previousShiftTarget;
    c.densityChange = s.densityChange;
    c.betaDensityChange = s.betaDensityChange;
    c.energyChange = s.energyChange;
    c.levelShift = s.levelShift;
    c.betaLevelShift = s.betaLevelShift;
    c.fastMode = s.fastMode;
    c.densitySettled = s.densitySettled;
    for (int spin = 0; spin < 2; ++spin) {
        c.previousDensity[spin] = s.densityHistory[spin].previous.values;
        c.twoBackDiagonal[spin] = s.densityHistory[spin].twoBackDiagonal;
    }
    c.C = job.state.orbitals.C;
    c.EIGS = job.state.orbitals.EIGS;
    c.betaVectors = job.state.orbitals.betaVectors;
    c.betaEigenvalues = job.state.orbitals.betaEigenvalues;
    return c;
}

double ITER(Job& job, bool fullScf, bool randomStart) {
    ScfState& s = job.state.scf;
    const MoleculeBasis& b = job.setup.basis;
    DensityMatrices& d = job.state.density;
    MolecularOrbitals& mo = job.state.orbitals;
    const PackedMatrix& H = job.state.core.H;
    const int n = b.orbitalTotal;

    std::optional<FillRequest> fill;
    if (!s.savedSerial || *s.savedSerial != job.calculationSerial) {
        setUpScf(job);
        if (s.fillOrbital >= 1 && s.fillOrbital <= n) fill = FillRequest{s.fillOrbital - 1, false};
    } else if (s.force && (s.ci || s.openShells)) {
        configurationInteraction(job, true);
    }

    // 2. Before iterating.
    if (s.fastMode) s.fastMode = std::abs(s.shiftKeyword) < 0.001;
    if (job.state.lastScf == 1) s.fastMode = false;
    double SELCON = s.SCFCRT * eVToKcalSingle;
    s.densityCriterion = std::max(s.densityCriterion, s.SCFCRT);
    // Restricted and spin-polarised densities are converged to 1e-6 rather
    // than 1e-3: the looser test leaves heats that depend on the atom order
    // and orientation by up to 1e-4 kcal/mol, in the printed decimals; at
    // 1e-6 they agree to about 1e-9.
    if (b.betaElectrons != b.alphaElectrons || !s.uhf) s.densityCriterion = 1.0e-6;
    if (!s.force && !s.openShells) {
        if (job.state.GNORM > 5.0) SELCON = s.SCFCRT * job.state.GNORM * 0.2;
        if (job.state.GNORM > 200.0) SELCON = s.SCFCRT * 50.0;
    }
    if (s.printIterations) writeRecords(job.io.report(), "('  SELCON, GNORM',2G16.7)", {SELCON, job.state.GNORM});
    const double startTime = cpuSeconds(job.io.clock);
    if (s.printOneElectron) {
        writeRecords(job.io.report(), "(/,/,10X,'ONE-ELECTRON MATRIX AT ENTRANCE TO ITER')");
        if (job.io.trace) job.io.trace->packedMatrix(H, n);
    }

    const double atomisationHeat = b.atomisationHeat;
    const double coreRepulsion = job.state.core.coreRepulsion;
    const std::string alphaLabel = s.uhf ? "ALPHA" : "     ";

    int iterationCount = 0;
    double previousHeat = 100.0;
    bool nearConvergence = false;
    int readyCount = 1;
    double scfHeat = 0.0;
    double E_el = 0.0;

    const auto startLoop = [&] {
        iterationCount = 0;
        for (CampKingState& ck : s.campKing) ck.mode = s.useCampKing ? 1 : 0;
        for (PulayHistory& p : s.pulay) p.start = true;
    };
    startLoop();

    for (;;) {
        CampKingState& ckA = s.campKing[alpha];
        CampKingState& ckB = s.campKing[beta];
        const bool stepComplete = ckA.mode != 3 && ckB.mode != 3;
        if (stepComplete) ++iterationCount;
        bool betaStepPending = ckB.mode == 3;

        if (iterationCount > s.iterationLimit - 10 && !s.convergersOn) {
            // 5. Force the convergers on and start counting again.
            writeRecords(job.io.report(), "(/,/,' ALL CONVERGERS ARE NOW FORCED ON',/,' SHIFT=10, PULAY ON, CAMP-KING ON',/,"
                                       "' AND ITERATION COUNTER RESET',/,/)");
            previousHeat = 100.0;
            s.shiftKeyword = shiftMarker;
            s.convergersOn = true;
            readyCount = -4;
            s.useCampKing = !s.openShells;
            s.usePulay = true;
            s.fastMode = false;
            startLoop();
            continue;
        }

        // 3. Fock matrices.
        const bool perturb = iterationCount < 2 && fullScf && randomStart && job.state.lastScf == 0;
        if (s.shiftKeyword == 0.0 || std::abs(s.levelShift) <= 1.0e-10) {
            copyOneElectronMatrix(job.state.fock.F, H, perturb);
        } else {
            if (iterationCount > 1) updateLevelShifts(job);
            s.previousShiftTarget = s.shiftTarget;
            const int NA = std::max(1, b.closedLevels + b.alphaElectrons);
            for (int i = NA; i < n; ++i) mo.EIGS[i] += s.levelShift;
            shiftedOneElectronMatrix(job.state.fock.F, H, d.PA, s.levelShift);
        }
        if (s.uhf) {
            if (s.betaLevelShift == 0.0)
                copyOneElectronMatrix(job.state.fock.FB, H, perturb);
            else
                shiftedOneElectronMatrix(job.state.fock.FB, H, d.PB, s.betaLevelShift);
        }
        addTwoElectronTerms(job);
        if (!fullScf) break;

        double energyTolerance = 0.0;
        for (;;) {
            if (s.printFock) {
                writeRecords(job.io.report(), "('   FOCK MATRIX ON ITERATION',I3)", {iterationCount});
                if (job.io.trace) job.io.trace->packedMatrix(job.state.fock.F, n);
            }
            E_el = electronicEnergyOfFock(job);
            scfHeat = (E_el + coreRepulsion) * eVToKcal + atomisationHeat + shiftCorrection(job);
            const double energyScale = std::max(std::abs(E_el), 1.0);
            energyTolerance = std::max(s.eps2 * energyScale, SELCON);
            if (!stepComplete) break;

            s.energyChange = scfHeat - previousHeat;
            if (s.energyChange > 0.0)
                s.shiftTarget -= 1.0;
            else
                s.shiftTarget = 0.975 * s.shiftTarget + 0.05;
            const bool converged =
                iterationCount > 4 && nearConvergence &&
                (s.densityChange == 0.0 ||
                 (s.densityChange < s.densityCriterion && std::abs(s.energyChange / energyScale) < energyTolerance));
            if (converged) {
                if (std::abs(s.levelShift) < 1.0e-10) goto finished;
                // Converged with a shift: rebuild without it and test again.
                s.levelShift = s.betaLevelShift = 0.0;
                job.state.fock.F = H;
                if (s.uhf) job.state.fock.FB = H;
                betaStepPending = false;
                addTwoElectronTerms(job);
                continue;
            }
            nearConvergence = readyCount > 0 && (s.densityChange == 0.0 || std::abs(s.energyChange) < 10.0 * energyTolerance);
            ++readyCount;
            break;
        }

        // Iteration line.
        if (s.printEveryIteration || (s.printIterations && iterationCount > s.iterationLimit - 20)) {
            if (std::abs(scfHeat) > 99999.0) scfHeat = std::copysign(9999.0, scfHeat);
            if (std::abs(s.energyChange) > 9999.0) s.energyChange = 0.0;
            if (stepComplete)
                writeRecords(job.io.report(), "(' ITERATION',I3,' PLS=',2E10.3,' ENERGY  ',F14.7,' DELTAE',F13.7)",
                             {iterationCount, s.densityChange, s.betaDensityChange, scfHeat, s.energyChange});
        }
        if (stepComplete) previousHeat = scfHeat;

        // 13-15. Alpha (or restricted) orbitals and density.
        if (s.useCampKing && iterationCount > 2 && !betaStepPending)
            INTERP(job, n, s.alphaLastLevel, n - s.alphaLastLevel, ckA, scfHeat / eVToKcal, job.state.fock.F, mo.C, !s.uhf);
        if (ckA.mode != 3) {
            solveSpin(job, job.state.fock.F, d.PA, s.pulay[alpha], s.usePulay && readyCount > 1 && !betaStepPending,
                      s.densityChange, s.alphaLastLevel, mo.C, mo.EIGS);
            printOrbitals(job, alphaLabel, "     ", iterationCount, mo.C, mo.EIGS);
        }
        if (fill) SWAP(job, mo.C, n, n, s.alphaFullLevels, *fill);
        PackedMatrix& alphaTarget = s.uhf ? d.PA : d.P;
        densityFromOrbitals(mo.C, n, n, s.alphaFullLevels, s.alphaLastLevel, s.uhf ? 1.0 : b.openOccupancy,
                            alphaTarget, true);
        if (!(s.fastMode && s.usePulay) && ckA.mode != 3)
            extrapolateDensity(job, alphaTarget, s.densityHistory[alpha], n, iterationCount, s.densityChange);

        // 16. Beta orbitals and density.
        if (s.uhf) {
            if (s.useCampKing && iterationCount > 2 && ckA.mode != 3)
                INTERP(job, n, s.betaLastLevel, n - s.betaLastLevel, ckB, scfHeat / eVToKcal, job.state.fock.FB,
                       mo.betaVectors, false);
            if (ckB.mode != 3) {
                solveSpin(job, job.state.fock.FB, d.PB, s.pulay[beta], s.usePulay && readyCount > 1 && ckA.mode != 3,
                          s.betaDensityChange, s.betaLastLevel, mo.betaVectors, mo.betaEigenvalues);
                printOrbitals(job, " BETA", " BETA", iterationCount, mo.betaVectors, mo.betaEigenvalues);
            }
            densityFromOrbitals(mo.betaVectors, n, n, s.betaFullLevels, s.betaLastLevel, 1.0, d.PB, true);
            if (!(s.fastMode && s.usePulay))
                extrapolateDensity(job, d.PB, s.densityHistory[beta], n, iterationCount, s.betaDensityChange);
        }

        // 17. Combine the spins.
        if (s.uhf) {
            d.P.resize(static_cast<std::size_t>(n));
            for (std::size_t k = 0; k < d.P.values.size(); ++k) d.P.values[k] = d.PA.values[k] + d.PB.values[k];
        } else {
            d.PA = d.P;
            for (double& v : d.PA.values) v *= 0.5;
            d.PB = d.PA;
        }
        if (s.printDensity) {
            writeRecords(job.io.report(), "(' DENSITY MATRIX ON ITERATION',I4)", {iterationCount});
            if (job.io.trace) job.io.trace->packedMatrix(d.P, n);
        }

        // 19. Switch to the fast devices once the density has settled.
        const bool settled = s.densitySettled || s.densityChange < energyTolerance;
        s.fastMode = s.fastMode || (s.densityChange < s.switchThreshold && settled);
        s.densitySettled = s.densityChange < 0.3333 * s.switchThreshold ? true : settled;

        if (iterationCount < s.iterationLimit) continue;

        // 4. Iteration limit reached.
        if (!s.force && s.energyChange < 0.001 && s.densityChange < 0.0001) {
            writeRecords(job.io.report(),
                         "(' \"\"\"\"\"\"\"\"\"\"\"\"\"\"\"UNABLE TO ACHIEVE SELF-CONSISTENCE, JOB CONTINUING')");
            break;
        }
        stopWithoutSelfConsistency(job, scfHeat);
    }

finished:
    // 6. Final energy and orbitals.
    E_el = electronicEnergy(n, d.PA, H, job.state.fock.F);
    if (s.uhf)
        E_el += electronicEnergy(n, d.PB, H, job.state.fock.FB);
    else
        E_el = 2.0 * E_el + (b.lastOpenLevel - b.closedLevels) * s.levelShift * eVToKcal * 0.25 *
                                (2.0 - b.openOccupancy) * b.openOccupancy;
    if (s.capped) E_el += cappedBondCorrection(b, d.P, H);

    if (s.ci || s.openShells || job.state.lastScf == 1 || job.state.scfCount == 0) {
        std::vector<double> work = job.state.fock.F.values;
        diagonalize(work, n, true, mo.EIGS, mo.C);
        if (s.uhf) {
            work = job.state.fock.FB.values;
            diagonalize(work, n, true, mo.betaEigenvalues, mo.betaVectors);
        }
        s.densityHistory[alpha].previous = s.uhf ? d.PA : d.P;
    }
    if (s.ci || s.openShells) {
        E_el += configurationInteraction(job, false);
        if (s.printEveryIteration)
            writeRecords(job.io.report(), "(27X,'AFTER MECI, ENERGY  ',F14.7)",
                         {(coreRepulsion + E_el) * eVToKcalSingle + atomisationHeat});
    }

    ++job.state.scfCount;
    if (s.printTimes)
        writeRecords(job.io.report(), "(' TIME FOR SCF CALCULATION',F8.2,'    INTEGRAL',F8.2)",
                     {cpuSeconds(job.io.clock) - startTime, cpuSeconds(job.io.clock) - job.io.clock.jobStartTime});
    if (s.printIterations) writeRecords(job.io.report(), "(' NO. OF ITERATIONS =',I6)", {iterationCount});
    if (s.convergersOn && std::abs(s.shiftKeyword - shiftMarker) < 1.0e-7) {
        // After a forced or Camp-King run later calls shift by 10 eV without forced convergers.
        s.useCampKing = false;
        s.shiftKeyword = -10.0;
        s.convergersOn = false;
        s.fastMode = false;
        s.usePulay = false;
    }
    s.levelShift = 1.0;
    return E_el;
}

}  // namespace quorb
