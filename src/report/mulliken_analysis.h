#pragma once
// Mulliken population analysis in the non-orthogonal atomic basis, and the
// graphics data file ("GRAPH").

#include <vector>

#include "common/geometry_table.h"
#include "common/packed_matrix.h"

namespace quorb {

struct CalculationState;
struct JobIo;
struct JobSetup;

// Overlap matrix recovered from the one-electron matrix: between atoms
// S = 2 H / (beta_mu + beta_nu) (+1e-14), within an atom the unit matrix.
PackedMatrix overlapFromCoreHamiltonian(const JobSetup& setup, const PackedMatrix& H);

// S^(-1/2) as a full n x n matrix, column by column.
std::vector<double> inverseSquareRoot(const PackedMatrix& S);

// Mulliken population matrix of the restricted occupancy: P' of the orbitals
// S^(-1/2) C times S element by element, each diagonal element replaced by
// the gross population of its orbital (the sum of its row).
PackedMatrix mullikenPopulations(const JobSetup& setup, const std::vector<double>& C, const PackedMatrix& S,
                                 const std::vector<double>& inverseRootS);

// With "GRAPH" writes the graphics file (io.files.graphics), with the real
// atoms at `positions` (A); with "MULLIK" prints the Mulliken population
// matrix.
void mullikenAnalysis(const JobSetup& setup, const CalculationState& state, JobIo& io,
                      const std::vector<Cartesian>& positions);

}  // namespace quorb
