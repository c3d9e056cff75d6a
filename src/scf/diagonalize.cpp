// The general symmetric eigen-solver: LAPACK's divide-and-conquer solver
// (dsyevd, with dsyevr behind it) on the unpacked matrix; and the same
// within the occupied and the virtual orbitals of a converged SCF.

#include <algorithm>
#include <cstddef>

#include "common/job_stop.h"
#include "scf/dense_linear_algebra.h"
#include "scf/eigen_solvers.h"

namespace quorb {

// The solver leaves its vectors in work.square, and they reach the caller's array only after it
// has succeeded, so a failed solve throws with vectors unchanged. With n <= 0 both outputs stay as
// they were.
void diagonalize(std::vector<double>& a, int n, bool wantVectors, std::vector<double>& eigenvalues,
                 std::vector<double>& vectors, EigenWorkspace& work) {
    if (n <= 0) return;
    const std::size_t count = static_cast<std::size_t>(n);
    // Outputs grow but never shrink: entries past n in a longer array keep their old contents.
    if (eigenvalues.size() < count) eigenvalues.resize(count);
    if (!symmetricEigenpairs(a.data(), n, wantVectors, eigenvalues.data(), work.square, work.lapack))
        throw JobStop(ExitStatus::jobError, " THE SYMMETRIC EIGEN-SOLVER FAILED TO CONVERGE");
    if (!wantVectors) return;
    if (vectors.size() < count * count) vectors.resize(count * count);
    std::copy(work.square.begin(), work.square.begin() + static_cast<std::ptrdiff_t>(count * count), vectors.begin());
}

// Results are built in work and copied out only after the last test, which is what leaves the
// caller's arrays intact on every false return.
bool diagonalizeWithinSpaces(const PackedMatrix& F, int n, int nOcc, std::vector<double>& vectors,
                             std::vector<double>& eigenvalues, EigenWorkspace& work) {
    if (nOcc <= 0 || nOcc >= n) return false;
    const std::size_t order = static_cast<std::size_t>(n);
    // The vectors are input here, so a short array is refused instead of grown.
    if (vectors.size() < order * order) return false;
    work.square.resize(order * order);
    unpackSymmetric(F.values.data(), n, work.square.data());
    // F C, then each space's block C_s^T F C_s, its eigenvectors U_s and the
    // rotated vectors C_s U_s in place of F C.
    work.product.resize(order * order);
    symmetricTimes(work.square.data(), n, vectors.data(), n, n, work.product.data());
    work.values.resize(order);
    // With n = 6 and nOcc = 4 the spaces hold 4 and 2 vectors; the second starts at vectors[24]
    // and work.values[4].
    const int firsts[2] = {0, nOcc}, counts[2] = {nOcc, n - nOcc};
    for (int space = 0; space < 2; ++space) {
        const int count = counts[space];
        const std::size_t first = static_cast<std::size_t>(firsts[space]) * order;
        work.block.resize(static_cast<std::size_t>(count) * static_cast<std::size_t>(count));
        transposeTimes(vectors.data() + first, n, work.product.data() + first, n, count, count, n, work.block.data());
        if (!squareEigenpairs(work.block, count, work.values.data() + firsts[space], work.lapack)) return false;
        // This space's columns of F C are spent once its block is formed, and the other space
        // reads only its own columns, so they can be overwritten.
        matrixTimes(vectors.data() + first, n, work.block.data(), count, n, count, count, work.product.data() + first);
    }
    // Compares the highest occupied level with the lowest virtual one, relying on ascending order
    // within each block. Equal levels fail, and the negated form also rejects NaN.
    if (!(work.values[static_cast<std::size_t>(nOcc) - 1] < work.values[static_cast<std::size_t>(nOcc)])) return false;
    std::copy(work.product.begin(), work.product.begin() + static_cast<std::ptrdiff_t>(order * order), vectors.begin());
    if (eigenvalues.size() < order) eigenvalues.resize(order);
    std::copy(work.values.begin(), work.values.begin() + n, eigenvalues.begin());
    return true;
}

void diagonalize(std::vector<double>& a, int n, bool wantVectors, std::vector<double>& eigenvalues,
                 std::vector<double>& vectors) {
    EigenWorkspace work;
    diagonalize(a, n, wantVectors, eigenvalues, vectors, work);
}

}  // namespace quorb
