/*
 * Turns Cartesian energy derivatives into derivatives along the optimisation variables, by moving
 * one variable at a time and contracting the resulting shift of the atoms with those derivatives.
 * setUpGradient must run first, since it fixes the step lengths and decides whether corrections
 * from full SCF energies apply. DERIV expects a finished SCF in the calculation state and uses the
 * state's coordinates and translation vectors as working space before putting them back. The
 * corrections stay in the state between calls, so a gradient may combine new derivatives with
 * older corrections.
 */
#include "energy/gradient_driver.h"

#include <cmath>
#include <cstddef>
#include <ostream>
#include <string_view>

#include "common/calculation_state.h"
#include "common/job_io.h"
#include "common/job_setup.h"
#include "common/output_layout.h"
#include "common/run_clock.h"
#include "energy/cartesian_derivatives.h"
#include "energy/heat_of_formation.h"
#include "geometry/coordinates.h"
#include "geometry/symmetry.h"
#include "integrals/core_hamiltonian.h"
#include "scf/scf_driver.h"

namespace quorb {

namespace {

// Only coordinates are recomputed over this step, so it can be tiny. An SCF energy difference over
// so short a move would be lost in convergence noise, hence the longer steps below.
constexpr double fastStep = 1.0e-7;  // A or radian: the chain rule through the coordinates
constexpr double slowStep = 1.0e-3;  // full-SCF energy differences
constexpr double centralStep = 1.0e-4;  // central full-SCF differences ("PRECISE")

}  // namespace

void setUpGradient(JobSetup& setup) {
    const JobSettings& k = setup.settings;
    GradientSettings& s = setup.gradient;
    s.slowSystem = setup.basis.lastOpenLevel > setup.basis.closedLevels || k.configurationInteraction || k.microstates;
    s.centralErrorTerms = k.preciseDerivatives;
    // Error terms refreshed only below 0.01 (1e-4) kcal/mol per A would be
    // taken once, at the first gradient, and an optimisation would stop
    // where the stale gradient vanishes; below 1 (10 with "PRECIS") the
    // last cycles of every optimisation see fresh ones.
    s.fullScfThreshold = k.fullScfInSearches ? 1.0e9 : k.preciseGradients ? 10.0 : 1.0;
    // Slow systems use the longer step for every displacement, even in calls that run no full SCF.
    s.stepBySlot.fill(s.slowSystem ? (s.centralErrorTerms ? centralStep : slowStep) : fastStep);
}

namespace {

// The real atoms' Cartesian positions of `geometry` after the symmetry
// relations; also refreshes state.translations.
std::vector<Cartesian> displacedPositions(const JobSetup& setup, CalculationState& state, std::ostream& report,
                                          GeometryTable& geometry) {
    // Dependent coordinates must follow the moved variable before the atoms are placed, or their
    // share of the derivative would be missing.
    if (setup.symmetry.count() > 0) applySymmetry(setup, report, geometry);
    return buildCartesian(setup, state, report, geometry);
}

// E_el + E_N (eV) by a full SCF at `atoms`, with the peptide correction so
// that the error terms cover every part of the heat of formation.  The
// total density is then rebuilt from the spin densities, dropping what a
// configuration interaction added to it, for the next Cartesian
// derivatives.
double fullScfEnergy(const JobSetup& setup, CalculationState& state, JobIo& io, const std::vector<Cartesian>& atoms) {
    // The positions reach the integrals and the SCF through the state, so they must be stored
    // before either call.
    state.coordinates = atoms;
    buildCoreHamiltonian(setup, state, io);
    double electronic = 0.0;
    if (setup.basis.orbitalTotal > 0 && setup.basis.electronCount > 0) electronic = ITER(setup, state, io, true, false);
    DensityMatrices& d = state.density;
    const bool unrestricted = setup.settings.uhf;
    for (std::size_t k = 0; k < d.P.values.size(); ++k)
        d.P.values[k] = unrestricted ? d.PA.values[k] + d.PB.values[k] : 2.0 * d.PA.values[k];
    // The correction comes in kcal/mol and is divided back to eV because DERIV converts the whole
    // energy difference. The atomisation heat is left out: it is constant and would cancel.
    return electronic + state.core.coreRepulsion + peptideCorrection(setup, state.coordinates) / kcalPerEv;
}

void printEntryGeometry(std::ostream& report, const GeometryTable& geometry) {
    writeRecords(report, "(' GEO AT START OF DERIV')");
    for (const GeometryAtom& atom : geometry.atoms)
        writeRecords(report, "(F19.5,2F12.5)", {atom.coordinates[0], atom.coordinates[1], atom.coordinates[2]});
}

void printGradient(std::ostream& report, const std::vector<double>& gradient, const std::vector<double>& errors,
                   std::size_t n) {
    const auto printValues = [&](std::string_view title, const std::vector<double>& values) {
        writeRecords(report, title);
        FormatItems items;
        for (std::size_t i = 0; i < n; ++i) items.emplace_back(values[i]);
        writeRecords(report, "(10F8.3)", items);
    };
    printValues("(' GRADIENTS')", gradient);
    printValues("(' ERROR FUNCTION')", errors);
}

}  // namespace

double searchCosine(double dotOldNew, double oldSquared, double newSquared) {
    // Also covers a first call, where DERIV has just filled the previous gradient with zeros and
    // the division would be 0/0.
    if (oldSquared <= 0.0 || newSquared <= 0.0) return 1.0;
    return dotOldNew / std::sqrt(oldSquared * newSquared);
}

void DERIV(const JobSetup& setup, CalculationState& state, JobIo& io, GeometryTable& geometry,
           std::vector<double>& gradient) {
    std::ostream& report = io.report();
    const JobSettings& kw = setup.settings;
    const GradientSettings& s = setup.gradient;
    const std::size_t n = state.variables.count;
    if (n == 0) return;
    const bool debug = kw.printDeriv;
    if (debug) printEntryGeometry(report, geometry);

    // Both vectors only grow, and their old values are kept: the previous gradient sets the
    // threshold test and the cosine, and the previous errors are reused when no full SCF is run.
    if (gradient.size() < n) gradient.resize(n, 0.0);
    std::vector<double>& errors = state.gradientErrors;
    if (errors.size() < n) errors.resize(n, 0.0);
    const std::vector<GeometryAtom> entryAtoms = geometry.atoms;
    const TranslationVectors entryTranslations = state.translations;
    double oldSquared = 0.0;
    for (std::size_t i = 0; i < n; ++i) oldSquared += gradient[i] * gradient[i];
    const double startSeconds = cpuSeconds(io.clock);

    // With a threshold of 1, a previous gradient of (0.6, 0.6) has length 0.85 and refreshes the
    // errors, while (0.8, 0.8) has 1.13 and reuses the stored ones. An all-zero gradient passes
    // the test, so a first call on a slow system computes them.
    const bool fullScf = s.slowSystem && (std::sqrt(oldSquared) <= s.fullScfThreshold || kw.oneScf);

    const std::vector<Cartesian> referenceAtoms = displacedPositions(setup, state, report, geometry);
    // The images are built from the translation vectors that displacedPositions has just
    // refreshed, so a variable that changes the cell contributes through its images too.
    const std::vector<Cartesian> reference = positionsWithImages(state.translations, referenceAtoms);
    double referenceEnergy = 0.0;
    if (fullScf) {
        if (debug) writeRecords(report, "(' DOING FULL SCF''S IN DERIV')");
        referenceEnergy = fullScfEnergy(setup, state, io, referenceAtoms);
    }
    std::vector<Cartesian> D;
    // Taken before the loop, whose full SCFs overwrite the density, and after the reference SCF,
    // so that D belongs to the undisplaced geometry.
    DCART(setup, state, report, reference, D);

    double newSquared = 0.0, dotOldNew = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const OptimizationVariable& v = state.variables.entries[i];
        const std::size_t slot = static_cast<std::size_t>(v.slot - 1);
        const double step = s.stepBySlot[slot];
        const double halfReciprocal = 0.5 / step;

        // Starting again from the entry table removes the previous variable's step and whatever
        // the symmetry relations or bar constraint changed with it.
        geometry.atoms = entryAtoms;
        geometry.atom(v.atom).coordinates[slot] -= step;
        const std::vector<Cartesian> movedAtoms = displacedPositions(setup, state, report, geometry);
        const std::vector<Cartesian> moved = positionsWithImages(state.translations, movedAtoms);
        double sum = 0.0;
        for (std::size_t p = 0; p < moved.size() && p < D.size(); ++p)
            for (std::size_t c = 0; c < 3; ++c) sum += (moved[p][c] - reference[p][c]) * D[p][c];
        // The shift is that of a downward move and the factor is half the reciprocal step, so the
        // sign and scale of D must match this line.
        const double u = halfReciprocal * sum;
        if (fullScf) {
            const double below = fullScfEnergy(setup, state, io, movedAtoms);
            // One-sided difference: for a step of 0.001, halfReciprocal is 500 and the doubling
            // gives 1000, the reciprocal of the step. The central form below spans two steps and
            // needs no doubling.
            double slope = (referenceEnergy - below) * kcalPerEv * halfReciprocal * 2.0;
            if (s.centralErrorTerms) {
                geometry.atoms = entryAtoms;
                geometry.atom(v.atom).coordinates[slot] += step;
                const double above = fullScfEnergy(setup, state, io, displacedPositions(setup, state, report, geometry));
                slope = (above - below) * kcalPerEv * halfReciprocal;
            }
            errors[i] = slope - u;
        }
        newSquared += u * u;
        // gradient[i] still holds the previous component here; the next statement overwrites it.
        dotOldNew += gradient[i] * u;
        gradient[i] = u + errors[i];
    }
    geometry.atoms = entryAtoms;
    state.translations = entryTranslations;
    state.coordinates = referenceAtoms;

    if (debug) printGradient(report, gradient, errors, n);
    state.searchCosine = searchCosine(dotOldNew, oldSquared, newSquared);
    if (debug) writeRecords(report, "(' COSINE OF SEARCH DIRECTION =',F30.6)", {state.searchCosine});
    // After a full SCF pass callers see 1, as if the direction had not changed; the debug line
    // above still shows the computed cosine.
    if (fullScf) state.searchCosine = 1.0;
    if (kw.printDerivativeTime)
        writeRecords(report, "(' TIME FOR DERIVATIVES',F12.6)", {cpuSeconds(io.clock) - startSeconds});
}

}  // namespace quorb
