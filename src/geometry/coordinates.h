#pragma once
#include <iosfwd>
#include <vector>

#include "common/calculation_state.h"
#include "common/job_setup.h"

namespace quorb {

// Cartesian coordinates (A) of the real atoms of `geometry` (angles in
// radians), in input order without dummy atoms and translation vectors.
// Applies the transition-state bar (setup.barLength, setup.secondGeometry) to
// `geometry` first and fills state.translations for polymers, layers and
// solids, announcing the cell on the report the first time.  Stops the job
// when reference atoms are nearly in a straight line (unless
// state.conversionHasRun), and when an atom's coordinates are not finite
// numbers, printing the geometry.
std::vector<Cartesian> buildCartesian(const JobSetup& setup, CalculationState& state, std::ostream& report,
                                      GeometryTable& geometry);

// How cartesianToInternal chooses the reference atoms.
enum class ReferenceAtomRequest {
    generate,        // always generate from the nearest earlier atoms
    keepAfterFirst,  // generate on the first such request of the job, keep them on every later one
};

// Internal coordinates of `positions` (all atoms of `geometry`, in order;
// the table is sized to match).  angleFactor 1 gives radians,
// 57.29577951308232 degrees.  The table comes back in internal form
// (geometry.cartesian false) and state.conversionHasRun is set;
// state.keepReferenceAtoms records the first keepAfterFirst request.
void cartesianToInternal(CalculationState& state, const std::vector<Cartesian>& positions, GeometryTable& geometry,
                         double angleFactor, ReferenceAtomRequest request = ReferenceAtomRequest::generate);

// Internal coordinates of `positions` with the reference atoms already in
// `geometry`; replaces an NC that lies nearly straight with NA and NB.
void internalFromPositions(const std::vector<Cartesian>& positions, GeometryTable& geometry, double angleFactor);

// Atom numbers are 0-based indices into positions.
// Angle at atom j between i and k, radians, 0..pi.
double bondAngle(const std::vector<Cartesian>& positions, int i, int j, int k);
// Angle of atom i about the bond j-k relative to atom l, radians, [0, 2pi).
double dihedralAngle(const std::vector<Cartesian>& positions, int i, int j, int k, int l);
// Angle between the plane vectors (a1, a2) and (b1, b2), radians, in (-2pi, 0].
double planeAngle(double a1, double a2, double b1, double b2);

}  // namespace quorb
