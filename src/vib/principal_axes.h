#pragma once
// Centre of mass, inertia tensor, principal axes and rotational constants
// of a set of point masses.

#include <array>
#include <vector>

#include "common/geometry_table.h"

namespace quorb {

struct PrincipalAxes {
    double weight = 0.0;  // sum of the masses, amu (g/mol)
    Cartesian centre{};   // centre of mass of the input coordinates, A
    // Principal moments, ascending, amu A^2; a moment below 0.0003 is 0.
    std::array<double, 3> moments{};
    // Rotational constants of the moments in the same order, A >= B >= C,
    // cm^-1; 0 for a vanishing moment.
    std::array<double, 3> rotationalConstants{};
    // Axis k belongs to moment k.  In each axis the component of largest
    // magnitude (the first on ties) is positive, and the three form a
    // right-handed frame unless that convention forces the first to flip.
    std::array<Cartesian, 3> axes{};
};

// Moves `coordinates` (A) to their centre of mass with `masses` (amu, one
// per point; all 1 give the centroid and the geometric inertia) and returns
// the principal axes of the moved points.
PrincipalAxes principalAxes(std::vector<Cartesian>& coordinates, const std::vector<double>& masses);

// Rotational constant (cm^-1) of a moment of inertia (amu A^2).
constexpr double wavenumberTimesMoment = 16.8576522;

}  // namespace quorb
