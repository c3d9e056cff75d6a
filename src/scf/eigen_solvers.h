#pragma once
// Dense symmetric eigen-solvers over packed lower triangles.
//
// Eigenvectors are returned column by column with leading dimension n:
// vector k occupies vectors[k*n .. k*n + n).

#include <array>
#include <cstddef>
#include <iosfwd>
#include <vector>

#include "common/packed_matrix.h"
#include "scf/dense_linear_algebra.h"

namespace quorb {

struct MachinePrecision {
    double eps = 0.0;  // relative precision of double arithmetic
    double eta = 0.0;  // a small positive number of the arithmetic
};
MachinePrecision machinePrecision();

// Work arrays of the eigen-solvers.  A caller that diagonalises repeatedly
// keeps one, so that calls stop allocating once the arrays have grown.
// One 2 x 2 rotation of the pseudo-diagonalisation: an occupied vector x
// with the virtual vector y at hand, x <- alpha x + beta y,
// y <- alpha y - beta x.
struct OccupiedRotation {
    std::size_t occupied;
    double alpha, beta;
};

struct EigenWorkspace {
    std::vector<double> diagonal, offDiagonal, reflectionNorm, product, values;
    std::vector<double> factors;           // inverse-iteration factorisation
    std::vector<unsigned char> swapped;    // its row interchanges
    std::vector<double> square;            // dense n x n work matrix
    std::vector<double> occupied;          // occupied vectors, component by component
    std::vector<double> couplings;         // occupied-virtual block of F in the orbital basis
    std::vector<OccupiedRotation> rotations;  // rotations of a group of virtual vectors, vector by vector
    std::vector<std::size_t> rotationListEnds;  // where each virtual vector's rotations end
    std::vector<int> order;
    std::vector<double> block;             // F within the occupied or the virtual orbitals
    LapackWorkspace lapack;                // the LAPACK solver's work arrays
};

// All eigenvalues ascending and, when wantVectors, orthonormal eigenvectors,
// by LAPACK at any order.  `a` (order n, packed) may be overwritten.  A
// solver that fails to converge stops the job.
void diagonalize(std::vector<double>& a, int n, bool wantVectors, std::vector<double>& eigenvalues,
                 std::vector<double>& vectors);
void diagonalize(std::vector<double>& a, int n, bool wantVectors, std::vector<double>& eigenvalues,
                 std::vector<double>& vectors, EigenWorkspace& work);

// The eigenpairs of F from orbitals whose first nOcc vectors span its
// occupied space (those of a converged closed-shell SCF): F is diagonalised
// within the occupied and within the virtual vectors, for about two thirds
// of the cost of the whole.  Each eigenpair then differs from the exact one by the
// couplings the SCF left, at the square of their size in the eigenvalue.
// False, with vectors and eigenvalues untouched, when the levels of the two
// spaces overlap (the occupied vectors were not F's lowest) or the solver
// fails: the caller diagonalises F whole.
bool diagonalizeWithinSpaces(const PackedMatrix& F, int n, int nOcc, std::vector<double>& vectors,
                             std::vector<double>& eigenvalues, EigenWorkspace& work);

// The size of an occupied-virtual coupling, relative to the gap of its
// levels, below which pseudo-diagonalisation leaves the pair unrotated:
// 10 sqrt(eps).
double defaultRotationFloor();

// Pulay's extrapolation over the pseudo-diagonalisations of one SCF.  The
// store keeps, for each step, the rotation applied since it began (its
// position: a virtual x occupied block of angles) and the step's own
// angles, about coupling over level gap; the next rotation goes to the
// combination of positions plus steps whose steps combine to the smallest
// norm.  The level gaps are those of the orbitals in the Fock matrix of
// the first step (the eigenvalues of an earlier matrix can be far off).
// Costs O(nOcc nVir) per stored step and no matrix product after the first.
struct RotationHistory {
    static constexpr int capacity = 5;
    std::vector<double> positions, steps;  // `capacity` blocks of nVir*nOcc angles
    std::vector<double> current;           // rotation applied since the store began
    std::vector<double> levels;            // orbital levels at the first step
    std::array<double, capacity * capacity> overlaps{};  // steps . steps, by slot
    // Largest angle of the newest step: how far the orbitals still are from
    // self-consistency, whatever the extrapolated rotation.
    double largestStep = 0.0;
    int count = 0;
    int newest = capacity - 1;
};

// Forgets the stored rotations (after a full diagonalisation, say).
void clearRotationHistory(RotationHistory& history);

// Improves the eigenvectors of F in place by rotations that mix the first
// nOcc (occupied) vectors with the virtual ones; eigenvalues are read only.
// With a history the rotations are extrapolated over its steps (and the
// eigenvalues are not read).
// Couplings below rotationFloor times their level gap are not rotated, so
// an SCF that relies on it alone stops improving its orbitals there (0:
// every coupling is rotated).
void pseudoDiagonalize(const PackedMatrix& F, std::vector<double>& vectors, int nOcc,
                       const std::vector<double>& eigenvalues, int leadingDim, int n,
                       double rotationFloor = defaultRotationFloor());
void pseudoDiagonalize(const PackedMatrix& F, std::vector<double>& vectors, int nOcc,
                       const std::vector<double>& eigenvalues, int leadingDim, int n, EigenWorkspace& work,
                       double rotationFloor = defaultRotationFloor(), RotationHistory* history = nullptr);

// The m lowest eigenvalues (ascending) and their eigenvectors (n each).
// `a` is destroyed.  `eigenvalues` receives all n eigenvalues, ascending;
// `vectors` the first m eigenvectors.  Valid requests are 1 <= m <= n.
// The form with a report writes an invalid request to it and stops the
// job; the other throws the same JobStop without writing to a report.
void HQRII(std::vector<double>& a, int n, int m, std::vector<double>& eigenvalues, std::vector<double>& vectors);
void HQRII(std::ostream& report, std::vector<double>& a, int n, int m, std::vector<double>& eigenvalues,
           std::vector<double>& vectors);

}  // namespace quorb
