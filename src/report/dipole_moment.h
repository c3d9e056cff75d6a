#pragma once
// The report's dipole table: the dipole moment from the net atomic charges
// and the atomic s-p hybridisation terms, in debye.

#include <array>
#include <ostream>
#include <vector>

#include "common/geometry_table.h"
#include "common/packed_matrix.h"
#include "energy/dipole_components.h"

namespace quorb {

struct JobSetup;

// dipoleComponents, printed to `out` as a table; with "IRC" or "FORCE"
// nothing is printed and vector receives the x, y, z of the sum.  Returns
// the total.
double dipoleMoment(const JobSetup& setup, std::ostream& out, const PackedMatrix& P, const std::vector<double>& charges,
                    std::vector<Cartesian>& coordinates, std::array<double, 3>& vector);

}  // namespace quorb
