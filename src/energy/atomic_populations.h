#pragma once
// Electron populations and net charges of the real atoms.

#include <vector>

#include "common/molecule_basis.h"
#include "common/packed_matrix.h"
#include "common/parameter_set.h"

namespace quorb {

// Sum of the diagonal density elements of each real atom's orbitals.
std::vector<double> atomicPopulations(const MoleculeBasis& basis, const PackedMatrix& P);

// Core charge minus population, per real atom.
std::vector<double> netAtomicCharges(const MoleculeBasis& basis, const ParameterSet& parameters,
                                     const std::vector<double>& populations);

}  // namespace quorb
