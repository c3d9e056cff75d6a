// Pseudo-diagonalisation: one pass of 2 x 2 rotations between occupied and
// virtual orbitals that removes the occupied-virtual block of the Fock matrix
// to first order, at O(n^2 nOcc) cost instead of a full diagonalisation.
// The block C_virt^T F C_occ is formed by BLAS (dsymm, dgemm).

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "scf/dense_linear_algebra.h"
#include "scf/eigen_solvers.h"

namespace quorb {
namespace {

// Rotates vectors x (occupied) and y (virtual): x <- alpha x + beta y,
// y <- alpha y - beta x.  Built also for AVX2 (without fused multiply-add,
// so every element is rounded as in the plain build), chosen at load time.
[[gnu::target_clones("avx2", "default")]] void rotatePair(double* __restrict x, double* __restrict y, int n, double alpha, double beta) {
    for (int k = 0; k < n; ++k) {
        const double xk = x[k], yk = y[k];
        x[k] = alpha * xk + beta * yk;
        y[k] = alpha * yk - beta * xk;
    }
}

}  // namespace

double defaultRotationFloor() { return 10.0 * std::sqrt(machinePrecision().eps); }

void pseudoDiagonalize(const PackedMatrix& F, std::vector<double>& vectors, int nOcc,
                       const std::vector<double>& eigenvalues, int leadingDim, int n, EigenWorkspace& work,
                       double rotationFloor) {
    if (n <= 1 || nOcc <= 0 || nOcc >= n) return;
    const std::size_t order = static_cast<std::size_t>(n);
    const std::size_t occupiedCount = static_cast<std::size_t>(nOcc);
    const std::size_t virtualCount = order - occupiedCount;
    const std::size_t ld = static_cast<std::size_t>(leadingDim);
    const int nVir = n - nOcc;

    // FC = F C_occ (n x nOcc), then couplings[j][i] = c_(nOcc+j) . F c_i.
    auto& f = work.square;
    f.resize(order * order);
    unpackSymmetric(F.values.data(), n, f.data());
    auto& fc = work.product;
    fc.resize(order * occupiedCount);
    symmetricTimes(f.data(), n, vectors.data(), leadingDim, nOcc, fc.data());
    auto& block = work.couplings;
    block.resize(virtualCount * occupiedCount);
    transposeTimes(fc.data(), n, vectors.data() + occupiedCount * ld, leadingDim, nOcc, nVir, n, block.data());
    double largest = 0.0;
    for (const double v : block) largest = std::max(largest, std::abs(v));
    const double smallLimit = 0.04 * largest;

    // Jacobi rotations on the pairs with a sizeable coupling, using the block
    // as computed above.  The angle solves tan 2theta = 2f/D exactly for the
    // 2 x 2 problem with diagonal (e_i, e_j).
    for (std::size_t j = 0; j < virtualCount; ++j) {
        const std::size_t jj = occupiedCount + j;
        for (std::size_t i = 0; i < occupiedCount; ++i) {
            const double fij = block[j * occupiedCount + i];
            if (fij == 0.0 || std::abs(fij) < smallLimit) continue;
            const double D = eigenvalues[i] - eigenvalues[jj];
            if (std::abs(fij) < rotationFloor * std::abs(D)) continue;
            const double E = std::copysign(std::sqrt(4.0 * fij * fij + D * D), D);
            const double alpha = std::sqrt((E + D) / (2.0 * E));
            // |beta| = sqrt(1 - alpha^2), written without the cancellation.
            const double betaSize = std::abs(fij) * std::sqrt(2.0 / (E * (E + D)));
            const double beta = ((fij > 0.0) == (E > 0.0)) ? betaSize : -betaSize;
            rotatePair(vectors.data() + i * ld, vectors.data() + jj * ld, n, alpha, beta);
        }
    }
}

void pseudoDiagonalize(const PackedMatrix& F, std::vector<double>& vectors, int nOcc,
                       const std::vector<double>& eigenvalues, int leadingDim, int n, double rotationFloor) {
    EigenWorkspace work;
    pseudoDiagonalize(F, vectors, nOcc, eigenvalues, leadingDim, n, work, rotationFloor);
}

}  // namespace quorb
