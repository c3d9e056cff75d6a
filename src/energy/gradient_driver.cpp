#include "energy/gradient_driver.h"

#include <cmath>
#include <cstddef>

#include "common/job.h"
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

constexpr double fastStep = 1.0e-7;  // A or radian: the chain rule through the coordinates
constexpr double slowStep = 1.0e-3;  // full-SCF energy differences

}  // namespace

void setUpGradient(Job& job) {
    const JobSettings& k = job.setup.settings;
    GradientSettings& s = job.setup.gradient.settings;
    s.debug = k.printDeriv;
    s.printTime = k.printDerivativeTime;
    s.oneScf = k.oneScf;
    s.slowSystem = job.setup.basis.lastOpenLevel > job.setup.basis.closedLevels || k.configurationInteraction;
    s.fullScfThreshold = k.fullScfInSearches ? 1.0e9 : k.preciseGradients ? 1.0e-4 : 0.01;
    s.stepBySlot.fill(s.slowSystem ? slowStep : fastStep);
}

namespace {

std::vector<Cartesian> displacedPositions(Job& job, GeometryTable& geometry) {
    if (job.setup.symmetry.count() > 0) applySymmetry(job, geometry);
    return buildCartesian(job, geometry);
}

// E_el + E_N (eV) by a full SCF at `atoms`, with the peptide correction so
// that the error terms cover every part of the heat of formation.  The
// total density is then rebuilt from the spin densities, dropping what a
// configuration interaction added to it, for the next Cartesian
// derivatives.
double fullScfEnergy(Job& job, const std::vector<Cartesian>& atoms) {
    job.state.coordinates = atoms;
    buildCoreHamiltonian(job);
    double electronic = 0.0;
    if (job.setup.basis.orbitalTotal > 0 && job.setup.basis.electronCount > 0) electronic = ITER(job, true, false);
    DensityMatrices& d = job.state.density;
    const bool unrestricted = job.setup.settings.uhf;
    for (std::size_t k = 0; k < d.P.values.size(); ++k)
        d.P.values[k] = unrestricted ? d.PA.values[k] + d.PB.values[k] : 2.0 * d.PA.values[k];
    return electronic + job.state.core.coreRepulsion + peptideCorrection(job) / kcalPerEv;
}

void printGeometry(Job& job, const GeometryTable& geometry) {
    writeRecords(job.io.report(), "(' GEO AT START OF DERIV')");
    for (const GeometryAtom& atom : geometry.atoms)
        writeRecords(job.io.report(), "(F19.5,2F12.5)", {atom.coordinates[0], atom.coordinates[1], atom.coordinates[2]});
}

}  // namespace

double searchCosine(double dotOldNew, double oldSquared, double newSquared) {
    if (oldSquared <= 0.0 || newSquared <= 0.0) return 1.0;
    return dotOldNew / std::sqrt(oldSquared * newSquared);
}

void DERIV(Job& job, GeometryTable& geometry, std::vector<double>& gradient) {
    const GradientSettings& s = job.setup.gradient.settings;
    const std::size_t n = job.state.variables.count;
    if (n == 0) return;
    if (s.debug) printGeometry(job, geometry);

    if (gradient.size() < n) gradient.resize(n, 0.0);
    if (job.state.gradientErrors.size() < n) job.state.gradientErrors.resize(n, 0.0);
    const std::vector<GeometryAtom> entryAtoms = geometry.atoms;
    const TranslationVectors entryTranslations = job.state.translations;
    double oldSquared = 0.0;
    for (std::size_t i = 0; i < n; ++i) oldSquared += gradient[i] * gradient[i];
    const double startSeconds = cpuSeconds(job.io.clock);

    const bool fullScf = s.slowSystem && (std::sqrt(oldSquared) <= s.fullScfThreshold || s.oneScf);

    const std::vector<Cartesian> referenceAtoms = displacedPositions(job, geometry);
    const std::vector<Cartesian> reference = positionsWithImages(job, referenceAtoms);
    double referenceEnergy = 0.0;
    if (fullScf) {
        if (s.debug) writeRecords(job.io.report(), "(' DOING FULL SCF''S IN DERIV')");
        referenceEnergy = fullScfEnergy(job, referenceAtoms);
    }
    std::vector<Cartesian> D;
    DCART(job, reference, D);

    double newSquared = 0.0, dotOldNew = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const OptimizationVariable& v = job.state.variables.entries[i];
        const std::size_t slot = static_cast<std::size_t>(v.slot - 1);
        const double step = s.stepBySlot[slot];
        const double halfReciprocal = 0.5 / step;

        geometry.atoms = entryAtoms;
        geometry.atom(v.atom).coordinates[slot] -= step;
        const std::vector<Cartesian> movedAtoms = displacedPositions(job, geometry);
        const std::vector<Cartesian> moved = positionsWithImages(job, movedAtoms);
        double sum = 0.0;
        for (std::size_t p = 0; p < moved.size() && p < D.size(); ++p)
            for (std::size_t c = 0; c < 3; ++c) sum += (moved[p][c] - reference[p][c]) * D[p][c];
        const double u = halfReciprocal * sum;
        if (fullScf) {
            const double energy = fullScfEnergy(job, movedAtoms);
            job.state.gradientErrors[i] = (referenceEnergy - energy) * kcalPerEv * halfReciprocal * 2.0 - u;
        }
        newSquared += u * u;
        dotOldNew += gradient[i] * u;
        gradient[i] = u + job.state.gradientErrors[i];
    }
    geometry.atoms = entryAtoms;
    job.state.translations = entryTranslations;
    job.state.coordinates = referenceAtoms;

    if (s.debug) {
        std::ostream& out = job.io.report();
        FormatItems items;
        for (std::size_t i = 0; i < n; ++i) items.emplace_back(gradient[i]);
        writeRecords(out, "(' GRADIENTS')");
        writeRecords(out, "(10F8.3)", items);
        items.clear();
        for (std::size_t i = 0; i < n; ++i) items.emplace_back(job.state.gradientErrors[i]);
        writeRecords(out, "(' ERROR FUNCTION')");
        writeRecords(out, "(10F8.3)", items);
    }
    job.state.searchCosine = searchCosine(dotOldNew, oldSquared, newSquared);
    if (s.debug) writeRecords(job.io.report(), "(' COSINE OF SEARCH DIRECTION =',F30.6)", {job.state.searchCosine});
    if (fullScf) job.state.searchCosine = 1.0;
    if (s.printTime) writeRecords(job.io.report(), "(' TIME FOR DERIVATIVES',F12.6)", {cpuSeconds(job.io.clock) - startSeconds});
}

}  // namespace quorb
