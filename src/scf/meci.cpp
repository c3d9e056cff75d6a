/*
 * Runs a configuration interaction over a small window of molecular orbitals around the partly
 * filled levels and returns the energy of one chosen state. setUpCi turns the job's keywords into
 * CiSettings, which MECI reads without changing. A full MECI call copies the window's orbitals,
 * computes their integrals, strips the reference interaction from the energies, builds and
 * diagonalizes a matrix over microstates, and picks a root by spin. The intermediate results live
 * in state.ci, where each step reads what earlier ones left, so their order matters. A full call
 * may also add a correction to the density P; a later call with reuse set takes it off again.
 */
#include "scf/meci.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <numeric>
#include <string>
#include <string_view>
#include <vector>

#include "common/output_layout.h"
#include "common/stop_job.h"
#include "scf/ci_matrix.h"
#include "scf/eigen_solvers.h"
#include "scf/microstates.h"
#include "scf/mo_two_electron_integral.h"

namespace quorb {

namespace {

// Each name is padded to eight characters, the width of the A8 fields it is printed in; the index
// is the multiplicity less one.
constexpr std::array<std::string_view, 7> multiplicityNames = {"SINGLET ", "DOUBLET ", "TRIPLET ", "QUARTET ",
                                                               "QUINTET ", "SEXTET  ", "SEPTET  "};
// Compared with differences of the orbital eigenvalues, so it must be in their unit.
constexpr double degenerateGapEv = 0.1;
// Far smaller than the gaps between the S(S+1) values searched for (0, 0.75, 2, 3.75 and up), so a
// state can match one spin at most.
constexpr double spinMatchTolerance = 0.009999999776482582;  // 0.01 in single precision

// Index conversion for int loop counters; the argument must not be negative, since it would wrap
// to a huge index.
std::size_t at(int i) { return static_cast<std::size_t>(i); }

// Being noreturn, it lets the code after a check rely on the checked condition.
[[noreturn]] void stopCi(std::ostream& report, std::string_view layout, const FormatItems& items = {}) {
    stopWithError(report, formatRecords(layout, items));
}

std::string multiplicityName(int multiplicity) {
    if (multiplicity >= 1 && multiplicity <= 7) return std::string(multiplicityNames[at(multiplicity - 1)]);
    // Pads to the same eight characters as the table: one digit gets two blanks, two digits get
    // one.
    return "MULT " + std::to_string(multiplicity) + std::string(multiplicity < 10 ? 2 : 1, ' ');
}

// The wanted S(S+1): any spin unless a spin keyword names one, the later
// keywords of the list overriding the earlier.
double targetSpinOf(const JobSettings& k) {
    // -0.5 lies below every real S(S+1), so it can stand for "any spin"; analyseSpins tests for it
    // with target < -0.1. The other values are S(S+1) itself, for example 1.5 * 2.5 = 3.75 for a
    // quartet.
    double target = -0.5;
    if (k.excited || k.singlet || k.biradical) target = 0.0;
    if (k.doublet) target = 0.75;
    if (k.triplet) target = 2.0;
    if (k.quartet) target = 3.75;
    if (k.quintet) target = 6.0;
    if (k.sextet) target = 8.75;
    return target;
}

// The window of n orbitals centred on the open levels and its reference
// occupancies per spin.
void layOutWindow(const MoleculeBasis& b, int n, CiSettings& ci, std::ostream& report) {
    // Levels are counted from 1 here: 1 to closedLevels are full, those after them up to
    // lastOpenLevel are partly filled, and the rest are empty.
    const int N = b.orbitalTotal;
    const int open = b.lastOpenLevel - b.closedLevels;
    if (n > maxCiOrbitals)
        stopCi(report, "(/,/,10X,'AT MOST',I3,' ORBITALS ARE ALLOWED IN THE C.I., NOT',I6)", {maxCiOrbitals, n});
    if (n > N)
        stopCi(report, "(/,/,10X,'A C.I. OF',I4,' ORBITALS NEEDS MORE THAN THE',I4,' ORBITALS OF THE SYSTEM')", {n, N});
    // The window must take in every open level, because the orbitals below it are treated as
    // doubly filled; with no open level one orbital is enough.
    if (n < std::max(1, open))
        stopCi(report, "(/,/,10X,'A C.I. OF',I4,' ORBITALS CANNOT HOLD THE',I3,' PARTLY FILLED LEVELS; USE C.I.=',I2,' OR MORE')",
               {n, open, std::max(1, open)});
    // The lower middle of the window falls on the middle of the open levels, then the window is
    // shifted to stay within 1..N. With closedLevels = lastOpenLevel = 4, N = 8 and n = 2, the
    // centre is 9 / 2 = 4 and the shift 1 / 2 = 0, so the window is levels 4 and 5.
    const int first = std::max(1, std::min(N - n + 1, (b.closedLevels + b.lastOpenLevel + 1) / 2 - (n - 1) / 2));
    ci.orbitalCount = n;
    ci.referenceOccupancy.assign(at(n), 0.0);
    for (int m = 0; m < n; ++m) {
        const int level = first + m;
        // Occupancy is per spin: 1.0 means a full level, and an open level holding one electron
        // gets 0.5.
        ci.referenceOccupancy[at(m)] = level <= b.closedLevels ? 1.0 : level <= b.lastOpenLevel ? b.openOccupancy / 2.0 : 0.0;
    }
    ci.ciElectrons = 2.0 * std::accumulate(ci.referenceOccupancy.begin(), ci.referenceOccupancy.end(), 0.0);
    // Adding 0.5 before the cast rounds to the nearest whole number, since the sum of fractional
    // occupancies may fall just short of it.
    ci.ciElectronCount = static_cast<int>(ci.ciElectrons + 0.5);
    // The electrons below the window fill its core in pairs. With 8 electrons and 2 in the window
    // this gives (8 - 2 + 1) / 2 = 3, so the zero-based index 3 is level 4, the value of first in
    // the example above. copyWindow slices by this count, so it has to agree with first.
    ci.coreOrbitalCount = (b.electronCount - ci.ciElectronCount + 1) / 2;
    // An odd electron goes to alpha: 3 electrons become 2 alpha and 1 beta.
    ci.alphaCount = (ci.ciElectronCount + 1) / 2;
    ci.betaCount = ci.ciElectronCount - ci.alphaCount;
}

// Full call: the window's orbitals and energies.
void copyWindow(const JobSetup& setup, CalculationState& state) {
    // Copies afresh on every full call, which matters because reduceEnergies changes
    // activeEnergies in place and would otherwise subtract the interaction twice.
    const CiSettings& s = setup.ci;
    CiState& c = state.ci;
    const int N = setup.basis.orbitalTotal;
    const int n = s.orbitalCount;
    // Orbitals lie one after another, N coefficients each, so the slice starts at coreOrbitalCount
    // * N. Afterwards orbital m has its coefficient on atomic orbital mu at m * N + mu, the
    // indexing used throughout below.
    c.activeCoefficients.assign(state.orbitals.C.begin() + static_cast<std::ptrdiff_t>(at(s.coreOrbitalCount) * at(N)),
                                state.orbitals.C.begin() + static_cast<std::ptrdiff_t>(at(s.coreOrbitalCount + n) * at(N)));
    c.activeEnergies.assign(state.orbitals.EIGS.begin() + s.coreOrbitalCount,
                            state.orbitals.EIGS.begin() + s.coreOrbitalCount + n);
}

// Levels at the window's edges within 0.1 eV of those outside make the
// energy depend on which of them the window takes.
void checkDegeneracy(const JobSetup& setup, const CalculationState& state, std::ostream& report) {
    const CiSettings& s = setup.ci;
    const std::vector<double>& E = state.orbitals.EIGS;
    const int core = s.coreOrbitalCount, n = s.orbitalCount, N = setup.basis.orbitalTotal;
    if (core < 1 || s.geometryOk) return;
    // With zero-based indices, core is the first level of the window and core - 1 the one just
    // below it; the early return above keeps core - 1 from going negative.
    const bool lower = std::abs(E[at(core)] - E[at(core - 1)]) < degenerateGapEv;
    // The test core + n < N comes first so that E is not read past its end when the window reaches
    // the top level.
    const bool upper = core + n < N && std::abs(E[at(core + n)] - E[at(core + n - 1)]) < degenerateGapEv;
    if (!lower && !upper) return;
    std::string records = formatRecords("(/,/,/,10X,A)", {"DEGENERATE ENERGY LEVELS DETECTED IN MECI"});
    for (std::string_view line : {"SOME OF THESE LEVELS WOULD BE TREATED BYMECI,", "WHILE OTHERS WOULD NOT.  THIS WOULD RESULT IN",
                                  "NON-REPRODUCIBLE ELECTRONIC ENERGIES.", "  JOB STOPPED.  TO CONTINUE, SPECIFY \"GEO-OK\""})
        records += formatRecords("(10X,A)", {std::string(line)});
    stopWithError(report, records);
}

// Every (ab|cd) over the window, each distinct one computed once.
void fillIntegralCache(const JobSetup& setup, CalculationState& state) {
    CiState& c = state.ci;
    const int n = setup.ci.orbitalCount;
    c.moIntegralCache = moTwoElectronIntegrals(setup, state, c.activeCoefficients.data(), n);
    // Row-major index over four orbitals, the last running fastest. For n = 3, (00|11) is at 4 and
    // (01|01) at 10.
    const auto index = [n](int a, int b, int cc, int d) { return at(((a * n + b) * n + cc) * n + d); };
    c.J.assign(at(n * n), 0.0);
    c.K.assign(at(n * n), 0.0);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            // Coulomb integral (ii|jj); the next line takes the exchange integral (ij|ij). On the
            // diagonal both are (ii|ii), so J and K agree there.
            c.J[at(i * n + j)] = c.moIntegralCache[index(i, i, j, j)];
            c.K[at(i * n + j)] = c.moIntegralCache[index(i, j, i, j)];
        }
}

// Bundles pointers to the integrals, energies and occupancies for the matrix element routines. It
// owns none of them, so setup and c must outlive it, and it shows the energies as they are at the
// time of use: reduceEnergies has to run first.
ActiveSpace activeSpaceOf(const JobSetup& setup, const CiState& c) {
    ActiveSpace w;
    w.integral = ActiveIntegrals{setup.ci.orbitalCount, &c.moIntegralCache};
    w.activeEnergies = &c.activeEnergies;
    w.referenceOccupancy = &setup.ci.referenceOccupancy;
    return w;
}

// Prints an n by n matrix stored row by row, starting a new record for each row.
void printRows(std::ostream& out, std::string_view layout, const std::vector<double>& m, int n) {
    for (int i = 0; i < n; ++i) {
        FormatItems items;
        for (int j = 0; j < n; ++j) items.emplace_back(m[at(i * n + j)]);
        writeRecords(out, layout, items);
    }
}

// Orbital energies without the interaction of the reference electrons in
// the window, and the energy of the reference occupancy there.
void reduceEnergies(const JobSetup& setup, CiState& c) {
    const int n = setup.ci.orbitalCount;
    const std::vector<double>& nRef = setup.ci.referenceOccupancy;
    // Needs J and K from fillIntegralCache. One orbital of energy -10 with occupancy 1 and J = K =
    // 8 becomes -10 - (16 - 8) = -18.
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) c.activeEnergies[at(i)] -= (2.0 * c.J[at(i * n + j)] - c.K[at(i * n + j)]) * nRef[at(j)];
    c.referenceEnergy = 0.0;
    for (int i = 0; i < n; ++i) {
        // Uses the reduced energies, so the repulsion inside the window is added back once per
        // electron pair. The orbital of the example above gives 2 * (-18) + 8 = -28.
        c.referenceEnergy += 2.0 * nRef[at(i)] * c.activeEnergies[at(i)] + nRef[at(i)] * nRef[at(i)] * c.J[at(i * n + i)];
        for (int j = i + 1; j < n; ++j)
            c.referenceEnergy += 2.0 * nRef[at(i)] * nRef[at(j)] * (2.0 * c.J[at(i * n + j)] - c.K[at(i * n + j)]);
    }
}

// The first full call fixes the list: the deck's, or every microstate of
// the window's electrons, cut to the maxCiSize of lowest diagonal energy.
void fixMicrostates(const JobSetup& setup, CiState& c, std::ostream& out, bool debug) {
    // Runs after reduceEnergies, because the diagonal energies used for the cut are built from the
    // reduced orbital energies and referenceEnergy.
    const CiSettings& s = setup.ci;
    if (!s.readMicrostates.empty()) {
        if (debug) writeRecords(out, "('    MICROSTATES READ IN')");
        c.microstates = s.readMicrostates;
    } else {
        if (debug) writeRecords(out, "(10X,'COMPONENT OF SPIN  = ',F4.1)", {(s.alphaCount - s.betaCount) / 2.0});
        c.microstates = generatedMicrostates(s.orbitalCount, s.alphaCount, s.betaCount);
        if (debug)
            writeRecords(out, "(/,/,10X,' NO OF CONFIGURATIONS CONSIDERED = ',I4)", {static_cast<int>(c.microstates.size())});
    }
    const ActiveSpace w = activeSpaceOf(setup, c);
    std::vector<double> energies;
    // Subtracting the same reference energy from each leaves the ranking unchanged; the values
    // serve just for the cut below.
    for (const Microstate& m : c.microstates) energies.push_back(microstateEnergy(w, m) - c.referenceEnergy);
    if (c.microstates.size() > at(maxCiSize)) {
        // Removing the highest first, the first of equal highest first,
        // keeps the lowest, the later of equal ones first.
        std::vector<int> order(c.microstates.size());
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](int x, int y) {
            // Comparing indices on equal energies makes the order complete. If the limit were 3,
            // energies 1, 2, 2, 0 would rank as indices 3, 0, 2, 1 and index 1 would be dropped.
            return energies[at(x)] < energies[at(y)] || (energies[at(x)] == energies[at(y)] && x > y);
        });
        order.resize(at(maxCiSize));
        // Puts the survivors back in their original sequence, so the cut leaves the relative order
        // of the microstates alone.
        std::sort(order.begin(), order.end());
        std::vector<Microstate> kept;
        for (int k : order) kept.push_back(c.microstates[at(k)]);
        c.microstates = std::move(kept);
    }
    // Later full calls keep this list, so the basis of the matrix does not change when shifting
    // energies would have made a different cut.
    c.microstatesFixed = true;
}

// Two records per microstate: the alpha occupations with its number counted from 1, then the beta
// ones aligned beneath.
void printMicrostateRows(std::ostream& out, const CiState& c, int n) {
    for (std::size_t I = 0; I < c.microstates.size(); ++I) {
        FormatItems a{static_cast<int>(I + 1)}, b;
        for (int m = 0; m < n; ++m) {
            a.emplace_back(static_cast<int>(c.microstates[I].alpha[at(m)]));
            b.emplace_back(static_cast<int>(c.microstates[I].beta[at(m)]));
        }
        writeRecords(out, "(/,10X,I4,6X,10I4)", a);
        writeRecords(out, "(20X,10I4)", b);
    }
}

// The C.I. matrix, the diagonal S**2 terms and the spin-flip partners.
void buildCiMatrix(const JobSetup& setup, CiState& c) {
    const int n = setup.ci.orbitalCount;
    const ActiveSpace w = activeSpaceOf(setup, c);
    const int count = static_cast<int>(c.microstates.size());
    c.ciMatrix.resize(at(count));
    c.microstateEnergies.assign(at(count), 0.0);
    c.spinTerm.assign(at(count), 0.0);
    c.partners.assign(at(count), {});
    for (int I = 0; I < count; ++I) {
        const Microstate& mI = c.microstates[at(I)];
        // Fills the lower triangle with the diagonal, which is enough for a symmetric matrix.
        for (int J = 0; J <= I; ++J) {
            const Microstate& mJ = c.microstates[at(J)];
            c.ciMatrix(at(I), at(J)) = ciMatrixElement(w, mI, mJ, c.referenceEnergy);
            if (J < I)
                if (const int flip = spinFlipElement(mI, mJ, n); flip != 0) c.partners[at(I)].emplace_back(J, flip);
        }
        c.microstateEnergies[at(I)] = c.ciMatrix(at(I), at(I));
        c.spinTerm[at(I)] = spinTermOf(mI, n, setup.ci.ciElectrons);
    }
}

// S**2 of every state, the state counts per multiplicity and the chosen
// root: the requested one in energy order among the states of the wanted
// spin (any spin without a spin keyword).
void analyseSpins(const JobSetup& setup, CiState& c, std::ostream& out, bool debug) {
    const CiSettings& s = setup.ci;
    const int count = static_cast<int>(c.microstates.size());
    if (debug)
        writeRecords(out, "(/,/,/,' STATE ENERGIES ',' EXPECTATION VALUE OF S**2  S FROM S**2=S(S+1)',/,/)");
    // Starts at 0.1 and grows by whole units, so stopStateMissing can tell a found multiplicity by
    // a count above 0.5 and round the 0.1 away.
    c.stateCounts.fill(0.1);
    c.stateSpins.assign(at(count), 0.0);
    // selectedRoot counts from 1, and 0 means no state matched, on which MECI stops the job.
    c.selectedRoot = 0;
    if (s.targetSpin < -0.1) c.selectedRoot = s.requestedRoot;
    int matches = 0;
    for (int st = 0; st < count; ++st) {
        // Each state's vector is a contiguous run of count coefficients, one per microstate.
        const double* v = c.stateVectors.data() + at(st) * at(count);
        double s2 = s.ciElectrons / 2.0;
        for (int k = 0; k < count; ++k) {
            s2 -= v[k] * v[k] * c.spinTerm[at(k)] / 4.0;
            // The factor 2 covers both orders of the pair, as partners lists just the lower index.
            for (const auto& [j, sign] : c.partners[at(k)]) s2 += 2.0 * sign * v[k] * v[j];
        }
        c.stateSpins[at(st)] = s2;
        // Solves S(S+1) = s2 for S: s2 = 2 gives (3 - 1) / 2 = 1. The max keeps a slightly
        // negative value from rounding out of the square root.
        const double S = (std::sqrt(std::max(0.0, 1.0 + 4.0 * s2)) - 1.0) / 2.0;
        // The counter advances on a spin match alone. With target 2.0, root 2 and S**2 values 0,
        // 2, 0, 2, the fourth state is chosen.
        if (std::abs(s.targetSpin - s2) < spinMatchTolerance && ++matches == s.requestedRoot) c.selectedRoot = st + 1;
        // Rounds 2S + 1 to the nearest integer: S = 0.5 gives 2.5, cut to 2, a doublet.
        const int multiplicity = static_cast<int>(2.0 * S + 1.5);
        if (multiplicity >= 1 && multiplicity <= 9) c.stateCounts[at(multiplicity - 1)] += 1.0;
        if (debug)
            writeRecords(out, "(I5,F12.6,3X,A8,F15.5,F10.5)",
                         {st + 1, c.stateEnergies[at(st)], multiplicityName(multiplicity), s2, S});
    }
}

// Relies on the counts left by analyseSpins and lists multiplicities 1 to 7 that occurred at least
// once.
[[noreturn]] void stopStateMissing(const CiState& c, std::ostream& out) {
    std::string records = formatRecords("(/,/,10X,'THE STATE REQUIRED IS NOT PRESENT IN THE')");
    records += formatRecords("(10X,'    SET OF CONFIGURATIONS AVAILABLE')");
    records += formatRecords("(/,4X,'NUMBER OF STATES ACCESSIBLE USING CURRENT KEY-WORDS',/)");
    for (int m = 1; m <= 7; ++m)
        if (c.stateCounts[at(m - 1)] > 0.5)
            records += formatRecords("((24X,A8,I4))", {multiplicityName(m), static_cast<int>(std::lround(c.stateCounts[at(m - 1)]))});
    stopWithError(out, records);
}

// P += the change of the active orbitals' occupations from the reference
// to the chosen state (no transition terms between orbitals).
void correctDensity(const JobSetup& setup, CalculationState& state) {
    const CiSettings& s = setup.ci;
    CiState& c = state.ci;
    const int n = s.orbitalCount, N = setup.basis.orbitalTotal;
    const int count = static_cast<int>(c.microstates.size());
    // selectedRoot must be at least 1 here; MECI has already stopped the job if it is 0.
    const double* v = c.stateVectors.data() + at(c.selectedRoot - 1) * at(count);
    std::vector<double> change(at(n), 0.0);
    for (int m = 0; m < n; ++m) {
        // Averages the occupation over the microstates with weights v * v, then subtracts the
        // reference. A state that is half (2,0) and half (0,2), against a reference of (2,0),
        // gives changes of -1 and +1.
        for (int k = 0; k < count; ++k)
            change[at(m)] += (c.microstates[at(k)].alpha[at(m)] + c.microstates[at(k)].beta[at(m)]) * v[k] * v[k];
        change[at(m)] -= 2.0 * s.referenceOccupancy[at(m)];
    }
    PackedMatrix& P = state.density.P;
    // Kept in state.ci so that a reuse call can subtract exactly what was added. It replaces any
    // earlier correction, so just the latest can be undone.
    c.densityCorrection.assign(P.values.size(), 0.0);
    for (int mu = 0; mu < N; ++mu)
        for (int nu = 0; nu <= mu; ++nu) {
            double sum = 0.0;
            for (int m = 0; m < n; ++m)
                sum += c.activeCoefficients[at(m * N + mu)] * change[at(m)] * c.activeCoefficients[at(m * N + nu)];
            c.densityCorrection[packedIndex(at(mu), at(nu))] = sum;
        }
    for (std::size_t k = 0; k < P.values.size(); ++k) P.values[k] += c.densityCorrection[k];
}

// Spin densities of the first states, by orbital and by atomic orbital.
void printEsr(const JobSetup& setup, const CiState& c, std::ostream& out) {
    const CiSettings& s = setup.ci;
    const MoleculeBasis& b = setup.basis;
    const int n = s.orbitalCount, N = b.orbitalTotal;
    const int count = static_cast<int>(c.microstates.size());
    if (s.ciElectronCount % 2 == 0) writeRecords(out, "('   ESR SPECIFIED FOR AN EVEN-ELECTRON SYSTEM')");
    for (int t = 0; t < std::min(count, 4); ++t) {
        const double* v = c.stateVectors.data() + at(t) * at(count);
        writeRecords(out, "(/,/,'      MICROSTATE CONTRIBUTIONS TO ','STATE EIGENFUNCTION',I3)", {t + 1});
        FormatItems coefficients;
        for (int k = 0; k < count; ++k) coefficients.emplace_back(v[k]);
        writeRecords(out, "(5F13.6)", coefficients);
        std::vector<double> rho(at(n), 0.0);
        // Weights alpha minus beta occupation by v * v, so a positive value means excess alpha
        // spin in that orbital.
        for (int m = 0; m < n; ++m)
            for (int k = 0; k < count; ++k)
                rho[at(m)] += (c.microstates[at(k)].alpha[at(m)] - c.microstates[at(k)].beta[at(m)]) * v[k] * v[k];
        writeRecords(out, "(/,'    SPIN DENSITIES FROM EACH M.O., ENERGY:',F7.3)", {c.stateEnergies[at(t)]});
        FormatItems rhoItems;
        appendItems(rhoItems, rho);
        writeRecords(out, "(5F12.6)", rhoItems);
        writeRecords(out, "(/)");
        writeRecords(out, "(A)", {"      SPIN DENSITIES FROM EACH ATOMIC ORBITAL"});
        writeRecords(out, "(A)", {"                               S        PX        PY        PZ        TOTAL"});
        for (int A = 0; A < b.realAtomCount; ++A) {
            std::vector<double> values;
            double total = 0.0;
            for (int mu = b.firstOrbital[at(A)]; mu <= b.lastOrbital[at(A)]; ++mu) {
                double value = 0.0;
                for (int m = 0; m < n; ++m) {
                    const double cm = c.activeCoefficients[at(m * N + mu)];
                    // Sums squared coefficients times the orbital spin densities, with no cross
                    // terms between different atomic orbitals.
                    value += cm * cm * rho[at(m)];
                }
                values.push_back(value);
                total += value;
            }
            // Four orbitals fill the S, PX, PY and PZ columns; for other counts the first value
            // and the total are printed, with 0.0 for an atom that has none.
            if (values.size() == 4)
                writeRecords(out, "('  ATOM',I4,'    SPIN DENSITY  ',5F10.7)",
                             {A + 1, values[0], values[1], values[2], values[3], total});
            else
                writeRecords(out, "('  ATOM',I4,'    SPIN DENSITY  ',F10.7,30X,F10.7)", {A + 1, values.empty() ? 0.0 : values[0], total});
        }
    }
}

}  // namespace

// Builds the settings in a local object and stores them at the end. Without UHF, C.I. is active if
// there are open levels or a keyword asks for it; otherwise the default settings are stored with
// active false.
void setUpCi(JobSetup& setup, JobIo& io) {
    const JobSettings& k = setup.settings;
    const MoleculeBasis& b = setup.basis;
    std::ostream& report = io.report();
    CiSettings ci;
    if (k.uhf && k.microstates) stopCi(report, "(/,/,10X,'C.I. NOT ALLOWED WITH UHF ')");
    ci.active = !k.uhf && (b.lastOpenLevel != b.closedLevels || k.configurationInteraction || k.microstates);
    if (!ci.active) {
        setup.ci = ci;
        return;
    }
    // Comes before reading microstates, which needs the window size and electron count set here.
    layOutWindow(b, setup.scf.ciOrbitalCount, ci, report);
    // An explicit root wins; otherwise excited means the second state. As targetSpinOf gives
    // excited a target of 0, that is the second singlet unless another spin keyword overrides it.
    ci.requestedRoot = k.ciRoot.value_or(k.excited ? 2 : 1);
    if (ci.requestedRoot < 1)
        stopCi(report, "(/,/,10X,'ROOT=',I4,' NAMES NO STATE; THE LOWEST IS ROOT=1')", {ci.requestedRoot});
    ci.targetSpin = targetSpinOf(k);
    ci.geometryOk = k.geometryOk;
    ci.force = k.force;
    ci.oneScf = k.oneScf;
    ci.esr = k.esr;
    ci.meciPrint = k.printMeci;
    ci.debugPrint = k.debug && k.printMeci;
    ci.large = k.large;
    if (k.microstates)
        ci.readMicrostates =
            readMicrostates(io.deck, k.microstateCount.value_or(0), ci.orbitalCount, ci.ciElectronCount, report);
    setup.ci = std::move(ci);
}

// With reuse set, removes the last density correction and returns 0.0, which is not an energy.
// Otherwise runs the full calculation and returns the chosen state's eigenvalue.
double MECI(const JobSetup& setup, CalculationState& state, JobIo& io, bool reuse, bool report) {
    const CiSettings& s = setup.ci;
    CiState& c = state.ci;
    std::ostream& out = io.report();
    PackedMatrix& P = state.density.P;
    if (reuse) {
        // The size test skips the subtraction when no correction is held; clearing it afterwards
        // keeps a second reuse call from subtracting it again.
        if (c.densityCorrection.size() == P.values.size())
            for (std::size_t k = 0; k < P.values.size(); ++k) P.values[k] -= c.densityCorrection[k];
        c.densityCorrection.clear();
        return 0.0;
    }
    // Stays set once a reporting call has been made, so later full calls correct the density as
    // well.
    c.oneScf = c.oneScf || report;
    const bool debug = (report && s.meciPrint) || s.debugPrint;
    const bool wide = debug && s.large;
    const int n = s.orbitalCount, N = setup.basis.orbitalTotal;

    copyWindow(setup, state);
    if (wide) {
        writeRecords(out, "('  INITIAL EIGENVALUES')");
        FormatItems items;
        appendItems(items, c.activeEnergies);
        writeRecords(out, "(5F12.6)", items);
        writeRecords(out, "(/,/,10X,'NUMBER OF ELECTRONS IN C.I. =',F5.1)", {s.ciElectrons});
    }
    checkDegeneracy(setup, state, out);
    if (wide) {
        writeRecords(out, "(/,/,10X,'EIGENVECTORS',/)");
        for (int r = 0; r < N; ++r) {
            FormatItems items;
            for (int m = 0; m < n; ++m) items.emplace_back(c.activeCoefficients[at(m * N + r)]);
            writeRecords(out, "(6F12.6)", items);
        }
    }
    fillIntegralCache(setup, state);
    reduceEnergies(setup, c);
    if (wide) {
        writeRecords(out, "(/,5X,'EIGENVALUES AFTER REMOVAL OF INTER-ELECTRONIC INTERACTIONS',/)");
        FormatItems items;
        appendItems(items, c.activeEnergies);
        writeRecords(out, "(6F12.6)", items);
        writeRecords(out, "(/,/,/,10X,'TWO-ELECTRON J-INTEGRALS',/)");
        printRows(out, "(10F10.4)", c.J, n);
        writeRecords(out, "(/,/,/,10X,'TWO-ELECTRON K-INTEGRALS',/)");
        printRows(out, "(10F10.4)", c.K, n);
    }
    if (!c.microstatesFixed) fixMicrostates(setup, c, out, debug);
    const int count = static_cast<int>(c.microstates.size());
    // Also guards the case without a spin keyword, where requestedRoot becomes selectedRoot
    // unchecked and then indexes stateEnergies.
    if (s.requestedRoot > count) {
        std::string records = formatRecords("(/,/,10X,'C.I. IS OF SIZE LESS THAN ROOT SPECIFIED')");
        records += formatRecords("(10X,'MODIFY SIZE OF C.I. OR ROOT NUMBER')");
        stopWithError(out, records);
    }
    if (debug) {
        writeRecords(out, "(/,/,10X,'CONFIGURATIONS CONSIDERED IN C.I.',/,/)");
        printMicrostateRows(out, c, n);
    }

    buildCiMatrix(setup, c);
    if (wide) {
        writeRecords(out, "(/,/,' C.I. MATRIX')");
        if (io.trace) io.trace->packedMatrix(c.ciMatrix, count);
    } else if (debug) {
        writeRecords(out, "(/,/,' DIAGONAL OF C.I. MATRIX')");
        FormatItems items;
        appendItems(items, c.microstateEnergies);
        writeRecords(out, "(5F13.6)", items);
    }
    // Diagonalizes a copy, so the matrix in state.ci does not depend on what the solver does to
    // its input.
    std::vector<double> work = c.ciMatrix.values;
    diagonalize(work, count, true, c.stateEnergies, c.stateVectors);
    if (wide) {
        writeRecords(out, "(/,/,20X,'STATE VECTORS',/,/)");
        if (io.trace) io.trace->vectors(c.stateVectors, c.stateEnergies, count, count, count);
    }
    analyseSpins(setup, c, out, debug);
    if (c.selectedRoot == 0) stopStateMissing(c, out);
    const double energy = c.stateEnergies[at(c.selectedRoot - 1)];

    // After this P describes the chosen state rather than the reference occupancy, until a reuse
    // call restores it.
    if (s.force || s.oneScf || c.oneScf) correctDensity(setup, state);
    if (report && s.esr) printEsr(setup, c, out);
    return energy;
}

}  // namespace quorb
