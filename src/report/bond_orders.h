#pragma once
// Bond indices between atoms and atomic valences.

#include <ostream>

#include "common/molecule_basis.h"
#include "common/packed_matrix.h"

namespace quorb {

// Packed atom x atom matrix: off the diagonal the bond index
// sum_{mu on A, nu on B} P(mu, nu)^2, on it the valence
// 2 sum_{mu on A} P(mu, mu) - sum_{mu, nu on A} P(mu, nu)^2.
PackedMatrix bondIndexMatrix(const MoleculeBasis& basis, const PackedMatrix& P);

// Prints bondIndexMatrix to `out` with atom labels.
void bondOrders(const MoleculeBasis& basis, std::ostream& out, const PackedMatrix& P);

}  // namespace quorb
