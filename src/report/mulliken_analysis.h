#pragma once
// Mulliken population analysis in the non-orthogonal atomic basis, and the
// graphics data file ("GRAPH").

#include <vector>

#include "common/packed_matrix.h"

namespace quorb {

struct Job;

// Overlap matrix recovered from the one-electron matrix: between atoms
// S = 2 H / (beta_mu + beta_nu) (+1e-14), within an atom the unit matrix.
PackedMatrix overlapFromCoreHamiltonian(const Job& job, const PackedMatrix& H);

// S^(-1/2) as a full n x n matrix, column by column.
std::vector<double> inverseSquareRoot(const PackedMatrix& S);

// Mulliken population matrix of the restricted occupancy: P' of the orbitals
// S^(-1/2) C times S element by element, each diagonal element replaced by
// the gross population of its orbital (the sum of its row).
PackedMatrix mullikenPopulations(const Job& job, const std::vector<double>& C, const PackedMatrix& S,
                                 const std::vector<double>& inverseRootS);

// With "GRAPH" writes the graphics file (job.io.files.graphics); with "MULLIK"
// prints the Mulliken population matrix.  Works on copies: the orbitals,
// densities and matrices of the job are left as they are.
void mullikenAnalysis(Job& job);

}  // namespace quorb
