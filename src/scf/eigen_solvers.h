#pragma once
// Dense symmetric eigen-solvers over packed lower triangles.
//
// Eigenvectors are returned column by column with leading dimension n:
// vector k occupies vectors[k*n .. k*n + n).

#include <vector>

#include "common/packed_matrix.h"

namespace quorb {

struct MachinePrecision {
    double eps = 0.0;  // relative precision of double arithmetic
    double eta = 0.0;  // a small positive number of the arithmetic
};
MachinePrecision machinePrecision();

// All eigenvalues ascending and, when wantVectors, orthonormal eigenvectors.
// `a` (order n, packed) is used as work space and destroyed.
void diagonalize(std::vector<double>& a, int n, bool wantVectors, std::vector<double>& eigenvalues,
                 std::vector<double>& vectors);

// Improves the eigenvectors of F in place by rotations that mix the first
// nOcc (occupied) vectors with the virtual ones; eigenvalues are read only.
void pseudoDiagonalize(const PackedMatrix& F, std::vector<double>& vectors, int nOcc,
                       const std::vector<double>& eigenvalues, int leadingDim, int n);

// The m lowest eigenvalues (ascending) and their eigenvectors (n each).
// `a` is destroyed.
void HQRII(std::vector<double>& a, int n, int m, std::vector<double>& eigenvalues, std::vector<double>& vectors);

}  // namespace quorb
