#pragma once
// The dipole moment from the net atomic charges and the atomic s-p
// hybridisation terms, in debye.

#include <array>
#include <vector>

#include "common/geometry_table.h"
#include "common/packed_matrix.h"

namespace quorb {

struct JobSetup;

// Columns point charge, hybrid and sum; rows x, y, z and the length.
struct DipoleTable {
    std::array<double, 4> pointCharge{}, hybrid{}, sum{};
};

// Debye per unit density of an atom's s-p hybrid, for the method in force.
double hybridisationFactor(const JobSetup& setup, int element);

// The dipole of charges (net atomic charges of the real atoms) at
// coordinates (A) and of the density P.  A charged system's coordinates
// are first moved to its centre of mass, in the caller's array, so the
// dipole refers to the centre of mass.
DipoleTable dipoleComponents(const JobSetup& setup, const PackedMatrix& P, const std::vector<double>& charges,
                             std::vector<Cartesian>& coordinates);

}  // namespace quorb
