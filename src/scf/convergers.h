#pragma once
// Devices that make difficult SCF problems converge: density extrapolation
// with damping, Pulay's direct inversion in the iterative subspace, and the
// Camp-King line search over orbital rotations.  The dynamic level shift is
// applied by the SCF driver when it builds the Fock matrices.

#include <ostream>
#include <vector>

#include "common/packed_matrix.h"
#include "common/scf_state.h"

namespace quorb {

// Extrapolates the new density Pnew from the last three diagonals and damps
// large diagonal changes; keeps the diagonal within [0, largestDiagonal]
// (2 restricted, 1 unrestricted) at the original trace.  Pnew and
// history.previous both receive the result; maxChange is the largest
// diagonal change.
void extrapolateDensity(double largestDiagonal, PackedMatrix& Pnew, DensityHistory& history, int n,
                        int iterationCount, double& maxChange);

// The largest diagonal change from history.previous to P, which then
// becomes history.previous; P itself is left as it is.
void trackDensityChange(const PackedMatrix& P, DensityHistory& history, int n, double& maxChange);

// Fock matrices and error vectors the Pulay store keeps, at every size.
constexpr int pulayHistoryLength = 6;

// Stores F and its commutator error FP - PF and replaces F by the
// combination of the stored Fock matrices that minimises the error;
// measure becomes the mean square error of the newest matrix.  With debug
// the store size and the extrapolation are written to `report`.
void PULAY(std::ostream& report, bool debug, PackedMatrix& F, const PackedMatrix& P, int n, PulayHistory& history,
           double& measure);

// Camp-King step for one spin (mode in state.mode); E is the SCF energy in
// eV, F the current Fock matrix and C the current orbitals (replaced by the
// predicted orbitals when the state moves to mode 3).  restricted selects
// two electrons per occupied orbital in the energy slope.  With debug the
// interpolation is written to `report`.
void INTERP(std::ostream& report, bool debug, int n, int nOcc, int nVir, CampKingState& state, double E,
            const PackedMatrix& F, std::vector<double>& C, bool restricted);

// Inserts (x, f, df) into the X-sorted table of state and finds the minimum
// of the piecewise cubic through it, within the extrapolation limits, in
// state.bestX, bestEnergy, bestSlope.
void spline(CampKingState& state, double x, double f, double df);

}  // namespace quorb
