/*
 * Rebuilds the Cartesian geometry of the last point on copies, then carries positions, gradient,
 * dipole and modes from the calculation's frame into the deck's frame. Positions go through
 * deckFrame.apply, while vectors go through deckFrame.rotate.
 */
#include "report/frame_results.h"

#include <cstddef>
#include <ostream>

#include "common/calculation_state.h"
#include "common/job_setup.h"
#include "energy/cartesian_derivatives.h"
#include "geometry/coordinates.h"
#include "geometry/symmetry.h"
#include "energy/atomic_populations.h"
#include "report/dipole_moment.h"
#include "report/final_report.h"

namespace quorb {

FrameResults frameResults(const JobSetup& setup, const CalculationState& state, bool withGradient) {
    FrameResults r;
    // What the geometry routines print (debug output, the polymer cell) is
    // not part of any file here.
    std::ostream discarded(nullptr);
    CalculationState scratch = geometryScratch(state);
    GeometryTable geometry = state.geometry;
    if (setup.symmetry.count() > 0) applySymmetry(setup, discarded, geometry);
    r.calculationPositions = buildCartesian(setup, scratch, discarded, geometry);
    for (const Cartesian& p : r.calculationPositions) r.positions.push_back(setup.deckFrame.apply(p));

    const MoleculeBasis& b = setup.basis;
    // Without orbitals or a density the result keeps both position lists, an empty gradient and a
    // zero dipole.
    if (b.orbitalTotal == 0 || state.density.P.values.empty()) return r;
    if (withGradient && state.variables.count > 0 && state.translations.count == 0) {
        std::vector<Cartesian> D;
        DCART(setup, state, discarded, positionsWithImages(state.translations, r.calculationPositions), D);
        // The factor -0.5 turns an entry of D into dE/dx, so -20 becomes 10; the double bound
        // keeps the index inside both lists.
        for (std::size_t a = 0; a < r.calculationPositions.size() && a < D.size(); ++a)
            r.gradient.push_back(setup.deckFrame.rotate({-0.5 * D[a][0], -0.5 * D[a][1], -0.5 * D[a][2]}));
    }
    const std::vector<double> charges = netAtomicCharges(b, setup.parameters, atomicPopulations(b, state.density.P));
    // A copy is handed over so that r.calculationPositions cannot be changed by the dipole
    // routine.
    std::vector<Cartesian> moved = r.calculationPositions;
    const DipoleTable dipole = dipoleComponents(setup, state.density.P, charges, moved);
    r.dipole = setup.deckFrame.rotate({dipole.sum[0], dipole.sum[1], dipole.sum[2]});
    r.dipoleTotal = dipole.sum[3];
    return r;
}

std::vector<Cartesian> modeInDeckFrame(const JobSetup& setup, const std::vector<double>& mode) {
    std::vector<Cartesian> vectors;
    // Only complete triples are read: 7 values give 2 vectors, and the last value is dropped.
    for (std::size_t k = 0; k + 2 < mode.size(); k += 3)
        vectors.push_back(setup.deckFrame.rotate({mode[k], mode[k + 1], mode[k + 2]}));
    return vectors;
}

}  // namespace quorb
