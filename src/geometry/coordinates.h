#pragma once
#include <vector>

#include "common/job.h"

namespace quorb {

// Cartesian coordinates (A) of the real atoms of `geometry` (angles in
// radians); fills job.translations for polymers.  Stops the job when
// reference atoms are nearly in a straight line.
std::vector<Cartesian> buildCartesian(Job& job, GeometryTable& geometry);

// Internal coordinates of `positions` (all atoms of `geometry`, in order),
// generating reference atoms unless keep mode applies.  angleFactor 1 gives
// radians, 57.29577951308232 degrees.
void cartesianToInternal(Job& job, const std::vector<Cartesian>& positions, GeometryTable& geometry,
                         double angleFactor);

// Internal coordinates of `positions` with the reference atoms already in
// `geometry`; may replace an NC.
void internalFromPositions(const std::vector<Cartesian>& positions, GeometryTable& geometry, double angleFactor);

// Atom numbers are 0-based indices into positions.
double bondAngle(const std::vector<Cartesian>& positions, int i, int j, int k);
double dihedralAngle(const std::vector<Cartesian>& positions, int i, int j, int k, int l);
double planeAngle(double a1, double a2, double b1, double b2);

}  // namespace quorb
