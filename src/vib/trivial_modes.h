#pragma once
// Moving the translations and rotations of a Cartesian force matrix out of
// the way of the vibrations.

#include <array>
#include <vector>

#include "common/geometry_table.h"
#include "common/packed_matrix.h"

namespace quorb {

// The eigenvalues given to Tx, Ty, Tz, Rx, Ry, Rz (about the principal axes).
inline constexpr std::array<double, 6> trivialModeShifts = {500.0, 600.0, 700.0, 800.0, 900.0, 1000.0};

// Adds sum_k shift_k v_k v_k^T to `matrix` (packed, over the 3N
// coordinates of `coordinates`, atom-major), where v_k are the normalised
// translations and rotations of the points: weighted by sqrt(mass) for a
// mass-weighted matrix, else unweighted (rotations about the centroid).  A
// rotation that does not exist (about the axis of a linear molecule) has a
// vanishing vector and adds nothing; a polymer has no rotations.  Every
// genuine eigenvalue of the matrices treated here lies far below 50, so
// the trivial directions become the last eigenpairs, translations before
// rotations, and trivialResidual() recovers what they had.
std::array<double, 6> projectTrivialModes(PackedMatrix& matrix, const std::vector<Cartesian>& coordinates,
                                          const std::vector<double>& masses, bool massWeighted, bool polymer);

// An eigenvalue with the shift of its hundred taken off again.
double trivialResidual(double eigenvalue);

}  // namespace quorb
