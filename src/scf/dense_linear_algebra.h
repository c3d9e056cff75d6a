#pragma once
// The dense products and the symmetric eigen-solver that the SCF takes from
// the system's BLAS and LAPACK (OpenBLAS), and the conversions between the
// packed lower triangles and the full column-major squares they work on.
//
// A packed lower triangle stored row by row is the upper triangle of the
// same matrix stored column by column, so column i of a square's upper
// triangle (rows 0 .. i) is packed row i.

#include <cstddef>
#include <vector>

namespace quorb {

// Sets the BLAS thread count once per process: the value of
// OPENBLAS_NUM_THREADS or OMP_NUM_THREADS when either is set (the library
// reads them itself), one thread otherwise; and has the library allocate its
// work buffer.  Every operation here calls it; the command line calls it
// first, before the molecule's arrays are allocated.
void configureBlasThreads();

// Whether the process can map the library's work buffer, which its first
// operation takes (about 129 MiB of address space, touched only as used).
// Without it the library waits for the memory forever; under a limit on
// the address space or the data size (ulimit -v, ulimit -d) below that, a
// job must stop at once instead.
bool blasWorkBufferFits();

// The full symmetric square (n x n, column-major) of a packed triangle.
void unpackSymmetric(const double* packed, int n, double* square);

// The upper triangle of a column-major square, packed.
void packUpperTriangle(const double* square, int n, double* packed);

// Work arrays of the LAPACK eigen-solver, kept by callers that diagonalise
// repeatedly.
struct LapackWorkspace {
    std::vector<double> real;
    std::vector<int> integer;
};

// All eigenvalues (ascending) of the symmetric matrix of order n given as a
// packed triangle and, with wantVectors, its orthonormal eigenvectors in
// `square` (n x n, column k belongs to eigenvalue k).  Divide and conquer
// (dsyevd), relatively robust representations (dsyevr) should it fail;
// false when both fail.
bool symmetricEigenpairs(const double* packed, int n, bool wantVectors, double* eigenvalues,
                         std::vector<double>& square, LapackWorkspace& work);

// The eigenvalues (ascending) of the symmetric column-major square of
// order n, whose upper triangle is read, and its orthonormal eigenvectors in
// its place, by divide and conquer (dsyevd); false when that fails.
bool squareEigenpairs(std::vector<double>& square, int n, double* eigenvalues, LapackWorkspace& work);

// square(upper) = beta * square + weight * C C^T over the columns [from, to)
// of C (leading dimension ld), order n.
void addColumnProducts(const double* C, int ld, int n, int from, int to, double weight, double beta,
                       double* square);

// out (n x m, leading dimension n) = S B, S the symmetric column-major square
// of order n, B of m columns with leading dimension ld.
void symmetricTimes(const double* S, int n, const double* B, int ld, int m, double* out);

// out (rows x cols, leading dimension rows) = A^T B, A of `rows` columns
// (leading dimension lda), B of `cols` columns (leading dimension ldb), both
// of length depth.
void transposeTimes(const double* A, int lda, const double* B, int ldb, int rows, int cols, int depth, double* out);

// out (rows x cols, leading dimension rows) = A B, A of `depth` columns
// (leading dimension lda, `rows` long), B of `cols` columns (leading
// dimension ldb, `depth` long).
void matrixTimes(const double* A, int lda, const double* B, int ldb, int rows, int cols, int depth, double* out);

// out (n x n) = A B, all column-major of order n.
void squareTimes(const double* A, const double* B, int n, double* out);

}  // namespace quorb
