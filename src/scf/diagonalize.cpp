// The general symmetric eigen-solver: LAPACK's divide-and-conquer solver
// (dsyevd, with dsyevr behind it) on the unpacked matrix.

#include <cstddef>

#include "common/job_stop.h"
#include "scf/dense_linear_algebra.h"
#include "scf/eigen_solvers.h"

namespace quorb {

void diagonalize(std::vector<double>& a, int n, bool wantVectors, std::vector<double>& eigenvalues,
                 std::vector<double>& vectors, EigenWorkspace& work) {
    if (n <= 0) return;
    const std::size_t count = static_cast<std::size_t>(n);
    if (eigenvalues.size() < count) eigenvalues.resize(count);
    if (!symmetricEigenpairs(a.data(), n, wantVectors, eigenvalues.data(), work.square, work.lapack))
        throw JobStop(ExitStatus::jobError, " THE SYMMETRIC EIGEN-SOLVER FAILED TO CONVERGE");
    if (!wantVectors) return;
    if (vectors.size() < count * count) vectors.resize(count * count);
    std::copy(work.square.begin(), work.square.begin() + static_cast<std::ptrdiff_t>(count * count), vectors.begin());
}

void diagonalize(std::vector<double>& a, int n, bool wantVectors, std::vector<double>& eigenvalues,
                 std::vector<double>& vectors) {
    EigenWorkspace work;
    diagonalize(a, n, wantVectors, eigenvalues, vectors, work);
}

}  // namespace quorb
