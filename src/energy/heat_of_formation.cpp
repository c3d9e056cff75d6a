/*
 * Evaluates the energy at a set of variable values: it places the atoms, runs the SCF, and adds
 * the core repulsion, atomisation heat and peptide correction to give a heat in kcal/mol. COMPFG
 * carries out the whole sequence and records the point, its heat and whether the SCF was
 * self-consistent. heatAndGradient relies on that record to skip a repeated SCF and go straight to
 * DERIV. Each stage hands its results on through the calculation state, so the order of the steps
 * matters.
 */
#include "energy/heat_of_formation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <ostream>
#include <span>
#include <string>

#include "common/calculation_state.h"
#include "common/job_io.h"
#include "common/job_setup.h"
#include "common/output_layout.h"
#include "energy/gradient_driver.h"
#include "geometry/coordinates.h"
#include "geometry/symmetry.h"
#include "integrals/core_hamiltonian.h"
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
void printCoordinates(const JobSetup& setup, std::ostream& report, std::string_view layout,
                      const std::vector<std::array<double, 3>>& rows, const std::array<double, 3>& factors) {
    const int realAtoms = setup.basis.realAtomCount;
    // Twelve real atoms print as five rows without "LARGE". The cap at rows.size() keeps the span
    // below within the vector.
    const int m = std::min(setup.settings.large ? realAtoms : std::min(realAtoms, 5), static_cast<int>(rows.size()));
    FormatItems items;
    for (const std::array<double, 3>& row : std::span(rows).first(static_cast<std::size_t>(m)))
        for (std::size_t k = 0; k < 3; ++k) items.emplace_back(row[k] * factors[k]);
    writeRecords(report, layout, items);
}

// Without electrons (or orbitals) there is no SCF: the report and the
// analyses still see densities, Fock matrices and orbitals of the right size,
// all zero.
void emptyWaveFunction(const MoleculeBasis& basis, CalculationState& state) {
    const auto n = static_cast<std::size_t>(basis.orbitalTotal);
    DensityMatrices& d = state.density;
    for (PackedMatrix* m : {&d.P, &d.PA, &d.PB, &state.fock.F, &state.fock.FB}) m->resize(n);
    MolecularOrbitals& mo = state.orbitals;
    // assign overwrites every element, so no orbitals of an earlier evaluation survive. These are
    // full n by n squares, unlike the packed matrices above.
    mo.C.assign(n * n, 0.0);
    mo.betaVectors.assign(n * n, 0.0);
    mo.EIGS.assign(n, 0.0);
    mo.betaEigenvalues.assign(n, 0.0);
}

// Puts the variable values into the geometry, applies the symmetry
// relations and builds the Cartesian coordinates and the core Hamiltonian
// of the point, with the debug printout of "COMPFG DEBUG".
void preparePoint(const JobSetup& setup, CalculationState& state, JobIo& io, const std::vector<double>& x) {
    const JobSettings& kw = setup.settings;
    const bool debug = kw.debug && kw.printCompfg;
    std::ostream& report = io.report();

    const std::size_t n = std::min(state.variables.count, x.size());
    for (std::size_t i = 0; i < n; ++i) {
        const OptimizationVariable& v = state.variables.entries[i];
        state.geometry.atom(v.atom).coordinates[static_cast<std::size_t>(v.slot - 1)] = x[i];
    }
    // Must follow the loop, so that dependent coordinates are derived from the new values, and
    // precede buildCartesian, which reads the completed table.
    if (setup.symmetry.count() > 0) applySymmetry(setup, report, state.geometry);

    if (debug) {
        // The second and third slots are angles in radians only in an internal table, where 1.9106
        // prints as about 109.469 degrees; in a Cartesian table they are lengths and stay
        // unscaled.
        const double a = kw.cartesian ? 1.0 : reportDegreesPerRadian;
        std::vector<std::array<double, 3>> rows;
        for (const GeometryAtom& atom : state.geometry.atoms) rows.push_back(atom.coordinates);
        printCoordinates(setup, report, "(' INTERNAL COORDS',/,100(/,3F12.6))", rows, {1.0, a, a});
    }

    state.coordinates = buildCartesian(setup, state, report, state.geometry);

    if (debug) {
        const std::vector<std::array<double, 3>> rows(state.coordinates.begin(), state.coordinates.end());
        printCoordinates(setup, report, "(' CARTESIAN COORDS',/,100(/,3F12.6))", rows, {1.0, 1.0, 1.0});
    }

    buildCoreHamiltonian(setup, state, io);
}

}  // namespace

double peptideBarrierKcal(Hamiltonian method) {
    // Enumerator values are taken to start at 1 and to follow the order of the table, so value 2
    // picks 3.3191. A new method needs its entry at the matching place.
    return peptideBarriersKcal[static_cast<std::size_t>(static_cast<int>(method) - 1)];
}

double peptideCorrection(const JobSetup& setup, const std::vector<Cartesian>& coordinates) {
    double correction = 0.0;
    const double barrier = peptideBarrierKcal(setup.basis.hamiltonian);
    for (const std::array<int, 4>& link : setup.peptides.entries) {
        // The link holds 1-based numbers of real atoms, while dihedralAngle takes 0-based indices.
        // The squared sine vanishes for both planar forms, 0 and 180 degrees, and ignores the
        // sense of the twist: with a barrier of 3.3191, a twist of 30 degrees adds 3.3191 * 0.25 =
        // 0.83 kcal/mol.
        const double s = std::sin(dihedralAngle(coordinates, link[0] - 1, link[1] - 1, link[2] - 1, link[3] - 1));
        correction += barrier * s * s;
    }
    return correction;
}

double COMPFG(const JobSetup& setup, CalculationState& state, JobIo& io, const std::vector<double>& x, bool fullScf,
              bool wantGradient) {
    preparePoint(setup, state, io, x);

    const MoleculeBasis& basis = setup.basis;
    double electronic = 0.0;
    if (basis.orbitalTotal > 0 && basis.electronCount > 0) {
        electronic = ITER(setup, state, io, fullScf, true);
    } else {
        emptyWaveFunction(basis, state);
    }
    state.electronicEnergy = electronic;

    // Only the electronic energy and core repulsion are in eV; the other two terms are already in
    // kcal/mol and must stay outside the conversion.
    const double heat = (electronic + state.core.coreRepulsion) * kcalPerEv + basis.atomisationHeat +
                        peptideCorrection(setup, state.coordinates);

    if (setup.settings.printCompfg) writeRecords(io.report(), "(/,10X,' HEAT OF FORMATION',G30.17)", {heat});

    state.lastEvaluatedPoint = x;
    // A failed or partial SCF is marked here, so heatAndGradient evaluates the point afresh
    // instead of reusing its heat.
    state.lastEvaluationSelfConsistent = fullScf && !state.scf.convergenceFailed;
    state.heatOfLastEvaluation = heat;
    // Comes last because DERIV works from the density and coordinates this evaluation left in the
    // state.
    if (wantGradient) DERIV(setup, state, io, state.geometry, state.gradientVector);
    return heat;
}

double heatAndGradient(const JobSetup& setup, CalculationState& state, JobIo& io, const std::vector<double>& x) {
    // The comparison is exact: after a point at 1.09, a request for 1.0900001 runs the full
    // evaluation again. Rounding a variable on the way here therefore costs an SCF but cannot
    // return the heat of another point.
    if (!state.lastEvaluationSelfConsistent || state.lastEvaluatedPoint != x) return COMPFG(setup, state, io, x, true, true);
    DERIV(setup, state, io, state.geometry, state.gradientVector);
    return state.heatOfLastEvaluation;
}

}  // namespace quorb
