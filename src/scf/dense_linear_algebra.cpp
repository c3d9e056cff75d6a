/*
 * Runs the SCF's dense matrix work through BLAS and LAPACK: conversion between packed triangles
 * and column-major squares, eigenpairs and matrix products. The solvers and products first pass
 * through the once-only BLAS setup, while the conversions are plain loops. Symmetric input is read
 * from the upper triangle of a square, and the rank-k update writes only that triangle. The
 * eigen-solvers count an order of zero or less as success and leave their outputs alone.
 */
#include "scf/dense_linear_algebra.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <cblas.h>
#include <lapack.h>

namespace quorb {

namespace {

// OpenBLAS starts its thread pool, one thread per core unless
// OPENBLAS_NUM_THREADS or OMP_NUM_THREADS says otherwise, from its own
// start-up function; linked statically, that runs after this one, which
// asks for one thread when neither is set (idle pool threads spin, and their
// stacks and work buffers take address space a memory limit may not have).
[[gnu::constructor(101)]] void oneBlasThreadUnlessAsked() {
    // The last argument 0 keeps setenv from replacing an existing value, and testing both
    // variables lets a lone OMP_NUM_THREADS keep its effect.
    if (!std::getenv("OPENBLAS_NUM_THREADS") && !std::getenv("OMP_NUM_THREADS")) setenv("OPENBLAS_NUM_THREADS", "1", 0);
}

}  // namespace

void configureBlasThreads() {
    static std::once_flag configured;
    std::call_once(configured, [] {
        if (!std::getenv("OPENBLAS_NUM_THREADS") && !std::getenv("OMP_NUM_THREADS")) openblas_set_num_threads(1);
        // One small product makes the library take its work buffer now:
        // once the molecule's arrays have used up the memory, the library
        // would wait for it forever, where a failed allocation of ours stops
        // the job with a message.
        const double a[4] = {1.0, 0.0, 0.0, 1.0}, x[2] = {1.0, 1.0};
        double y[2] = {};
        cblas_dsymv(CblasColMajor, CblasUpper, 2, 1.0, a, 2, x, 1, 0.0, y, 1);
    });
}

bool blasWorkBufferFits() {
#if defined(__linux__)
    // The largest of the mappings OpenBLAS's pthread build asks for, one
    // after the other, until one is granted: its 128 MiB buffer and 1 MiB
    // of alignment.
    constexpr std::size_t workBuffer = (std::size_t{128} << 20) + (std::size_t{1} << 20);
    // The mapping reserves address space without touching its pages, so the probe costs hardly any
    // memory; only whether it is granted matters.
    void* probe = mmap(nullptr, workBuffer, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (probe == MAP_FAILED) return false;
    munmap(probe, workBuffer);
#endif
    return true;
}

void unpackSymmetric(const double* packed, int n, double* square) {
    const std::size_t N = static_cast<std::size_t>(n);
    // Packed row i starts at i(i + 1)/2 and becomes column i down to the diagonal; the inner loop
    // mirrors it into row i. With n = 3 and i = 2, packed elements 3 to 5 go to square[6..8], and
    // 3 and 4 also to square[2] and square[5].
    for (std::size_t i = 0; i < N; ++i) {
        const double* row = packed + i * (i + 1) / 2;
        double* column = square + i * N;
        std::copy(row, row + i + 1, column);
        for (std::size_t j = 0; j < i; ++j) square[j * N + i] = row[j];
    }
}

void packUpperTriangle(const double* square, int n, double* packed) {
    const std::size_t N = static_cast<std::size_t>(n);
    // Entries below the diagonal are never read, so the half that dsyrk leaves unwritten does not
    // matter here.
    for (std::size_t i = 0; i < N; ++i) std::copy(square + i * N, square + i * N + i + 1, packed + i * (i + 1) / 2);
}

namespace {

// Calls dsyevd twice: lengths of -1 only ask for the workspace sizes, then the real call
// overwrites a, with the eigenvectors if wanted. A caller that means to retry needs its own copy
// of the matrix.
bool divideAndConquer(std::vector<double>& a, int n, bool wantVectors, double* w, LapackWorkspace& work) {
    const char jobz = wantVectors ? 'V' : 'N', uplo = 'U';
    int info = 0, lwork = -1, liwork = -1, iworkQuery = 0;
    double workQuery = 0.0;
    LAPACK_dsyevd(&jobz, &uplo, &n, a.data(), &n, w, &workQuery, &lwork, &iworkQuery, &liwork, &info);
    if (info != 0) return false;
    // The size comes back as a double; one more element covers a value rounded down on the way.
    lwork = static_cast<int>(workQuery) + 1;
    liwork = std::max(iworkQuery, 1);
    // The arrays only grow, so repeated solves of the same or a smaller order allocate no
    // workspace here.
    if (work.real.size() < static_cast<std::size_t>(lwork)) work.real.resize(static_cast<std::size_t>(lwork));
    if (work.integer.size() < static_cast<std::size_t>(liwork)) work.integer.resize(static_cast<std::size_t>(liwork));
    LAPACK_dsyevd(&jobz, &uplo, &n, a.data(), &n, w, work.real.data(), &lwork, work.integer.data(), &liwork, &info);
    return info == 0;
}

// Solves by dsyevr, which returns the vectors in a separate z. Range 'A' asks for every
// eigenvalue, so the interval and index bounds are not referenced.
bool relativelyRobust(std::vector<double>& a, int n, bool wantVectors, double* w, LapackWorkspace& work) {
    const char jobz = wantVectors ? 'V' : 'N', range = 'A', uplo = 'U';
    const double none = 0.0, tolerance = 0.0;
    const int noIndex = 0;
    int found = 0, info = 0, lwork = -1, liwork = -1, iworkQuery = 0;
    double workQuery = 0.0;
    std::vector<double> z(wantVectors ? static_cast<std::size_t>(n) * n : 1);
    std::vector<int> support(2 * static_cast<std::size_t>(n));
    const int ldz = n;
    LAPACK_dsyevr(&jobz, &range, &uplo, &n, a.data(), &n, &none, &none, &noIndex, &noIndex, &tolerance, &found, w,
                  z.data(), &ldz, support.data(), &workQuery, &lwork, &iworkQuery, &liwork, &info);
    if (info != 0) return false;
    lwork = static_cast<int>(workQuery) + 1;
    liwork = std::max(iworkQuery, 1);
    if (work.real.size() < static_cast<std::size_t>(lwork)) work.real.resize(static_cast<std::size_t>(lwork));
    if (work.integer.size() < static_cast<std::size_t>(liwork)) work.integer.resize(static_cast<std::size_t>(liwork));
    LAPACK_dsyevr(&jobz, &range, &uplo, &n, a.data(), &n, &none, &none, &noIndex, &noIndex, &tolerance, &found, w,
                  z.data(), &ldz, support.data(), work.real.data(), &lwork, work.integer.data(), &liwork, &info);
    // Fewer than n eigenvalues would leave the end of w unset, so that counts as failure even when
    // info is 0.
    if (info != 0 || found != n) return false;
    if (wantVectors) a.swap(z);
    return true;
}

}  // namespace

bool symmetricEigenpairs(const double* packed, int n, bool wantVectors, double* eigenvalues,
                         std::vector<double>& square, LapackWorkspace& work) {
    configureBlasThreads();
    if (n <= 0) return true;
    square.resize(static_cast<std::size_t>(n) * n);
    unpackSymmetric(packed, n, square.data());
    if (divideAndConquer(square, n, wantVectors, eigenvalues, work)) return true;
    // The failed dsyevd may have overwritten square, so the second solver needs a fresh copy from
    // packed.
    unpackSymmetric(packed, n, square.data());
    return relativelyRobust(square, n, wantVectors, eigenvalues, work);
}

bool squareEigenpairs(std::vector<double>& square, int n, double* eigenvalues, LapackWorkspace& work) {
    configureBlasThreads();
    if (n <= 0) return true;
    // The solver overwrites its input and there is no packed copy to restore it from, so a failure
    // is final here.
    return divideAndConquer(square, n, true, eigenvalues, work);
}

void addColumnProducts(const double* C, int ld, int n, int from, int to, double weight, double beta,
                       double* square) {
    configureBlasThreads();
    const int k = to - from;
    // An empty range adds nothing, but beta still has to act on the upper triangle. Zero is
    // assigned, not multiplied, so a NaN in uninitialised storage cannot survive.
    if (k <= 0) {
        const std::size_t N = static_cast<std::size_t>(n);
        for (std::size_t i = 0; i < N; ++i)
            for (std::size_t j = 0; j <= i; ++j) square[i * N + j] = beta == 0.0 ? 0.0 : beta * square[i * N + j];
        return;
    }
    cblas_dsyrk(CblasColMajor, CblasUpper, CblasNoTrans, n, k, weight, C + static_cast<std::size_t>(from) * ld, ld,
                beta, square, n);
}

void symmetricTimes(const double* S, int n, const double* B, int ld, int m, double* out) {
    configureBlasThreads();
    if (m <= 0 || n <= 0) return;
    cblas_dsymm(CblasColMajor, CblasLeft, CblasUpper, n, m, 1.0, S, n, B, ld, 0.0, out, n);
}

void transposeTimes(const double* A, int lda, const double* B, int ldb, int rows, int cols, int depth, double* out) {
    configureBlasThreads();
    if (rows <= 0 || cols <= 0) return;
    // A depth of zero is still passed on, and the beta of 0 then fills out with zeros.
    cblas_dgemm(CblasColMajor, CblasTrans, CblasNoTrans, rows, cols, depth, 1.0, A, lda, B, ldb, 0.0, out, rows);
}

void matrixTimes(const double* A, int lda, const double* B, int ldb, int rows, int cols, int depth, double* out) {
    configureBlasThreads();
    if (rows <= 0 || cols <= 0) return;
    cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, rows, cols, depth, 1.0, A, lda, B, ldb, 0.0, out, rows);
}

void squareTimes(const double* A, const double* B, int n, double* out) {
    configureBlasThreads();
    if (n <= 0) return;
    cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, n, n, n, 1.0, A, n, B, n, 0.0, out, n);
}

}  // namespace quorb
