#pragma once
// Rigid alignment of two Cartesian geometries of the same molecule, atom by
// atom: centring on the unweighted centroid and a fit by turns in the three
// coordinate planes.

#include <vector>

#include "common/geometry_table.h"

namespace quorb {

// Moves `positions` so that their unweighted centroid is the origin.
void centreOnCentroid(std::vector<Cartesian>& positions);

// Sum over atoms and coordinates of (a - b)^2, A^2.
double squaredDeviation(const std::vector<Cartesian>& a, const std::vector<Cartesian>& b);

// Turns `moving` about the origin to lie as close as it can to `fixed`: for
// steps of 16, 4 and 1 degrees, in the planes (x, y), (x, z), (y, z), up to
// ten steps a plane while each lowers the squared deviation; a step that
// raises it is taken back, the first one of a plane by trying the other
// sense.  Returns the squared deviation of the turned geometry.
double fitByPlaneRotations(const std::vector<Cartesian>& fixed, std::vector<Cartesian>& moving);

}  // namespace quorb
