#include "energy/heat_of_formation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <string>

#include "common/job.h"
#include "common/output_layout.h"
#include "energy/gradient_driver.h"
#include "geometry/coordinates.h"
#include "geometry/symmetry.h"
#include "integrals/core_hamiltonian.h"
#include "integrals/gaussian_overlap.h"
#include "scf/scf_driver.h"

namespace quorb {

namespace {

constexpr double reportDegreesPerRadian = 57.2957795313346;

// Amide twisting barriers, kcal/mol, by method.
constexpr std::array<double, 4> peptideBarriersKcal = {
    6.1737,  // MNDO
    3.3191,  // AM1
    7.1853,  // PM3
    1.7712,  // MINDO/3
};

// Debug printout of the first atoms' coordinates (all of them with "LARGE").
void printCoordinates(Job& job, std::string_view layout, const std::vector<std::array<double, 3>>& rows,
                      const std::array<double, 3>& factors) {
    const int realAtoms = job.setup.basis.realAtomCount;
    const int m = std::min(job.setup.settings.large ? realAtoms : std::min(realAtoms, 5),
                           static_cast<int>(rows.size()));
    FormatItems items;
    for (int i = 0; i < m; ++i)
        for (int k = 0; k < 3; ++k) items.emplace_back(rows[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)] * factors[static_cast<std::size_t>(k)]);
    writeRecords(job.io.report(), layout, items);
}

// Without electrons (or orbitals) there is no SCF: the report and the
// analyses still see densities, Fock matrices and orbitals of the right size,
// all zero.
void emptyWaveFunction(Job& job) {
    const auto n = static_cast<std::size_t>(job.setup.basis.orbitalTotal);
    for (PackedMatrix* m : {&job.state.density.P, &job.state.density.PA, &job.state.density.PB, &job.state.fock.F, &job.state.fock.FB}) {
        m->resize(n);
    }
    MolecularOrbitals& mo = job.state.orbitals;
    mo.C.assign(n * n, 0.0);
    mo.betaVectors.assign(n * n, 0.0);
    mo.EIGS.assign(n, 0.0);
    mo.betaEigenvalues.assign(n, 0.0);
}

}  // namespace

double peptideBarrierKcal(Hamiltonian method) {
    return peptideBarriersKcal[static_cast<std::size_t>(static_cast<int>(method) - 1)];
}

double peptideCorrection(const Job& job) {
    double correction = 0.0;
    const double barrier = peptideBarrierKcal(job.setup.basis.hamiltonian);
    for (const std::array<int, 4>& link : job.setup.peptides.entries) {
        const double theta =
            dihedralAngle(job.state.coordinates, link[0] - 1, link[1] - 1, link[2] - 1, link[3] - 1);
        const double s = std::sin(theta);
        correction += barrier * s * s;
    }
    return correction;
}

double COMPFG(Job& job, const std::vector<double>& x, bool fullScf, bool wantGradient) {
    const JobSettings& kw = job.setup.settings;
    const bool debug = kw.debug && kw.printCompfg;
    // First evaluation with "ANALYT": the Gaussian expansions of the
    // molecule's element types, in order of first appearance.
    if (kw.analyticDerivatives && !job.setup.gaussians.built) setupGaussians(job);

    const std::size_t n = job.state.variables.count;
    for (std::size_t i = 0; i < n && i < x.size(); ++i) {
        const OptimizationVariable& v = job.state.variables.entries[i];
        job.state.geometry.atom(v.atom).coordinates[static_cast<std::size_t>(v.slot - 1)] = x[i];
    }
    if (job.setup.symmetry.count() > 0) applySymmetry(job, job.state.geometry);

    if (debug) {
        const double a = kw.cartesian ? 1.0 : reportDegreesPerRadian;
        std::vector<std::array<double, 3>> rows;
        for (const GeometryAtom& atom : job.state.geometry.atoms) rows.push_back(atom.coordinates);
        printCoordinates(job, "(' INTERNAL COORDS',/,100(/,3F12.6))", rows, {1.0, a, a});
    }

    job.state.coordinates = buildCartesian(job, job.state.geometry);

    if (debug) {
        std::vector<std::array<double, 3>> rows(job.state.coordinates.begin(), job.state.coordinates.end());
        printCoordinates(job, "(' CARTESIAN COORDS',/,100(/,3F12.6))", rows, {1.0, 1.0, 1.0});
    }

    buildCoreHamiltonian(job);

    double electronic = 0.0;
    if (job.setup.basis.orbitalTotal > 0 && job.setup.basis.electronCount > 0) {
        electronic = ITER(job, fullScf, true);
    } else {
        emptyWaveFunction(job);
    }
    job.state.electronicEnergy = electronic;

    double heat = (electronic + job.state.core.coreRepulsion) * kcalPerEv + job.setup.basis.atomisationHeat;
    heat += peptideCorrection(job);

    if (kw.printCompfg) writeRecords(job.io.report(), "(/,10X,' HEAT OF FORMATION',G30.17)", {heat});

    if (wantGradient) DERIV(job, job.state.geometry, job.state.gradientVector);
    return heat;
}

}  // namespace quorb
