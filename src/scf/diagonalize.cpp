// The general symmetric eigen-solver: Householder reduction of the packed
// matrix to tridiagonal form, eigenvalues by rational QL with origin shifts,
// eigenvectors of the tridiagonal matrix by inverse iteration, and their
// back-transformation with the reflections.
//
// Inverse iteration costs O(n) per vector (plus the orthogonalisation inside
// clusters of close eigenvalues), where accumulating the QL rotations would
// cost O(n^2) per eigenvalue; the O(n^3) work left is the reduction and the
// back-transformation, both contiguous multiply-adds.  The back-transformation
// works on the vectors held component by component, many vectors at a time.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numeric>

#include "scf/eigen_solvers.h"
#include "scf/tridiagonal_factor.h"

namespace quorb {
namespace {

constexpr std::size_t packedCapacity = 23220;  // the order-215 triangle
constexpr int qlIterationLimit = 30;

std::size_t rowStart(int i) { return static_cast<std::size_t>(i) * (i + 1) / 2; }

// sqrt(a^2 + b^2) without the cost of std::hypot where no overflow can occur.
double pythag(double a, double b) {
    const double big = std::max(std::abs(a), std::abs(b));
    if (big < 1.0e-150 || big > 1.0e150) return std::hypot(a, b);
    return std::sqrt(a * a + b * b);
}

// Householder reduction, rows n-1 down to 1.  Afterwards d is the diagonal,
// e[i] (i >= 1) the sub-diagonal element (i, i-1), and for every row with
// h[i] != 0 the first i elements of row i hold u, with the reflection
// I - u u^T / h[i] acting on components 0 .. i-1.
void householderTridiagonal(double* a, int n, double* d, double* e, double* h, double* p) {
    for (int i = n - 1; i >= 1; --i) {
        double* __restrict u = a + rowStart(i);
        const int last = i - 1;
        d[i] = u[i];
        h[i] = 0.0;
        if (last == 0) {
            e[i] = u[0];
            continue;
        }
        double scale = 0.0;
        for (int k = 0; k <= last; ++k) scale += std::abs(u[k]);
        if (scale == 0.0) {
            e[i] = 0.0;
            continue;
        }
        double sigma = 0.0;
        const double inverseScale = 1.0 / scale;
        for (int k = 0; k <= last; ++k) {
            u[k] *= inverseScale;
            sigma += u[k] * u[k];
        }
        const double f = u[last];
        const double g = -std::copysign(std::sqrt(sigma), f);
        e[i] = scale * g;
        const double hh = sigma - f * g;
        u[last] = f - g;

        // p = A u / hh over the leading block, one packed row at a time: the
        // row gives both its own dot product and its column's contribution.
        double* __restrict pv = p;
        std::fill(pv, pv + last + 1, 0.0);
        for (int j = 0; j <= last; ++j) {
            const double* __restrict row = a + rowStart(j);
            const double uj = u[j];
            double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
            int k = 0;
            for (; k + 3 < j; k += 4) {
                s0 += row[k] * u[k];
                s1 += row[k + 1] * u[k + 1];
                s2 += row[k + 2] * u[k + 2];
                s3 += row[k + 3] * u[k + 3];
            }
            for (; k < j; ++k) s0 += row[k] * u[k];
            for (k = 0; k < j; ++k) pv[k] += row[k] * uj;
            pv[j] += (s0 + s1) + (s2 + s3) + row[j] * uj;
        }
        double up = 0.0;
        const double inverseH = 1.0 / hh;
        for (int j = 0; j <= last; ++j) {
            pv[j] *= inverseH;
            up += u[j] * pv[j];
        }
        // q = p - K u with K = u.p / 2hh; then A -= u q^T + q u^T.
        const double K = up / (hh + hh);
        for (int j = 0; j <= last; ++j) pv[j] -= K * u[j];
        for (int j = 0; j <= last; ++j) {
            double* __restrict row = a + rowStart(j);
            const double qj = pv[j];
            const double uj = u[j];
            for (int k = 0; k <= j; ++k) row[k] -= qj * u[k] + uj * pv[k];
        }
        h[i] = hh;
    }
    d[0] = a[0];
    e[0] = 0.0;
}

// Deterministic pseudo-random start vectors (xorshift), uniform in (-1, 1).
struct StartVectors {
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    double next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<double>(state >> 11) * (2.0 / 9007199254740992.0) - 1.0;
    }
};

// Eigenvectors of one unreduced tridiagonal block by inverse iteration.
// Eigenvalues closer than clusterGap form a cluster; each vector of a
// cluster is kept orthogonal to the cluster's earlier vectors at every
// iteration, and equal shifts are separated slightly so that the
// factorisations differ.  vectors[k*ld + i] receives component i of vector k.
void inverseIteration(const double* d, const double* e, int size, const double* values, double blockNorm, double eps,
                      double* vectors, std::size_t ld, EigenWorkspace& work, StartVectors& random) {
    // From a random start one solve leaves an error of about
    // eps |T| / gap; a second removes it.  Cluster members get a third, each
    // followed by the orthogonalisation.
    constexpr int isolatedSolves = 2;
    constexpr int clusterSolves = 3;
    const double clusterGap = 1.0e-3 * blockNorm;
    const double shiftSeparation = 10.0 * eps * blockNorm;
    const double tiny = std::max(eps * blockNorm, std::numeric_limits<double>::min());
    std::vector<double>& store = work.factors;
    store.resize(4 * static_cast<std::size_t>(size));
    work.swapped.resize(size);
    const ShiftedTridiagonalFactors f{store.data(),          store.data() + size,  store.data() + 2 * size,
                                      store.data() + 3 * size, work.swapped.data(), PivotForm::reciprocal};
    // Only an exactly zero pivot is replaced, by tiny.
    const PivotGuard guard{tiny, 0.0};
    int clusterStart = 0;
    double previousShift = 0.0;
    for (int k = 0; k < size; ++k) {
        double shift = values[k];
        if (k > 0) {
            if (values[k] - values[k - 1] >= clusterGap) clusterStart = k;
            if (shift - previousShift < shiftSeparation) shift = previousShift + shiftSeparation;
        }
        const bool inCluster = k > clusterStart || (k + 1 < size && values[k + 1] - values[k] < clusterGap);
        const int solves = inCluster ? clusterSolves : isolatedSolves;
        previousShift = shift;
        factorShiftedTridiagonal(d, e, size, shift, guard, f);
        double* x = vectors + static_cast<std::size_t>(k) * ld;
        for (int i = 0; i < size; ++i) x[i] = random.next();
        for (int solve = 0; solve < solves; ++solve) {
            double largest = 0.0;
            for (int i = 0; i < size; ++i) largest = std::max(largest, std::abs(x[i]));
            if (largest == 0.0) {
                // The start lay in the span of the cluster: begin afresh.
                for (int i = 0; i < size; ++i) x[i] = random.next();
                largest = 1.0;
            }
            const double scale = 1.0 / largest;
            for (int i = 0; i < size; ++i) x[i] *= scale;
            solveShiftedTridiagonal(f, size, x);
            for (int j = clusterStart; j < k; ++j) {
                const double* w = vectors + static_cast<std::size_t>(j) * ld;
                double overlap = 0.0;
                for (int i = 0; i < size; ++i) overlap += w[i] * x[i];
                for (int i = 0; i < size; ++i) x[i] -= overlap * w[i];
            }
        }
        double largest = 0.0;
        for (int i = 0; i < size; ++i) largest = std::max(largest, std::abs(x[i]));
        double sumSquares = 0.0;
        for (int i = 0; i < size; ++i) {
            x[i] /= largest;
            sumSquares += x[i] * x[i];
        }
        const double inverseNorm = 1.0 / std::sqrt(sumSquares);
        for (int i = 0; i < size; ++i) x[i] *= inverseNorm;
    }
}

// Back-transformation with the reflections left in `a`.  w holds the vectors
// component by component (row k = component k of all n vectors).  The
// reflections apply from row 2 up, two at a time: for P2 P1 W,
//   s1 = u1^T W / h1,  s2 = (u2^T W - (u2.u1) s1) / h2,  W -= u1 s1 + u2 s2,
// which reads and writes each element of W once per pair.
void backTransform(const double* a, const double* h, int n, double* w) {
    constexpr int block = 8;
    for (int c0 = 0; c0 < n; c0 += block) {
        const int width = std::min(block, n - c0);
        for (int i = 2; i < n; i += 2) {
            const bool pair = i + 1 < n;
            const double h1 = h[i], h2 = pair ? h[i + 1] : 0.0;
            if (h1 == 0.0 && h2 == 0.0) continue;
            const double* __restrict u1 = a + rowStart(i);
            const double* __restrict u2 = a + rowStart(pair ? i + 1 : i);
            const double v1 = h1 == 0.0 ? 0.0 : 1.0;  // masks a skipped reflection
            const double v2 = h2 == 0.0 ? 0.0 : 1.0;
            double t1[block] = {}, t2[block] = {};
            double overlap = 0.0;
            for (int k = 0; k < i; ++k) {
                const double x1 = v1 * u1[k], x2 = v2 * u2[k];
                overlap += x1 * x2;
                const double* __restrict wk = w + static_cast<std::size_t>(k) * n + c0;
                for (int t = 0; t < width; ++t) {
                    t1[t] += x1 * wk[t];
                    t2[t] += x2 * wk[t];
                }
            }
            const double x2Last = pair ? v2 * u2[i] : 0.0;
            if (pair) {
                const double* __restrict wi = w + static_cast<std::size_t>(i) * n + c0;
                for (int t = 0; t < width; ++t) t2[t] += x2Last * wi[t];
            }
            const double inverseH1 = h1 == 0.0 ? 0.0 : 1.0 / h1;
            const double inverseH2 = h2 == 0.0 ? 0.0 : 1.0 / h2;
            for (int t = 0; t < width; ++t) {
                t1[t] *= inverseH1;
                t2[t] = (t2[t] - overlap * t1[t]) * inverseH2;
            }
            for (int k = 0; k < i; ++k) {
                const double x1 = v1 * u1[k], x2 = v2 * u2[k];
                double* __restrict wk = w + static_cast<std::size_t>(k) * n + c0;
                for (int t = 0; t < width; ++t) wk[t] -= x1 * t1[t] + x2 * t2[t];
            }
            if (pair) {
                double* __restrict wi = w + static_cast<std::size_t>(i) * n + c0;
                for (int t = 0; t < width; ++t) wi[t] -= x2Last * t2[t];
            }
        }
    }
}

// Rational QL with origin shifts on the squared sub-diagonal e2 (e2[i]
// couples i and i+1, e2[n-1] = 0); eigenvalues come out ascending.
// Returns false when an eigenvalue needs more than the iteration limit.
bool rationalQl(int n, double* d, double* e2, double eps) {
    double shiftSum = 0.0;
    double largest = 0.0;
    double b = 0.0, c = 0.0;
    for (int l = 0; l < n; ++l) {
        const double h0 = std::abs(d[l]) + std::sqrt(e2[l]);
        if (largest < h0) {
            largest = h0;
            b = eps * largest;
            c = b * b;
        }
        int m = l;
        while (m < n - 1 && e2[m] > c) ++m;
        if (m > l) {
            int iterations = 0;
            while (true) {
                if (iterations == qlIterationLimit) return false;
                ++iterations;
                const int l1 = l + 1;
                double s = std::sqrt(e2[l]);
                double g = d[l];
                double p = (d[l1] - g) / (2.0 * s);
                const double r = pythag(p, 1.0);
                d[l] = s / (p + std::copysign(r, p));
                double h = g - d[l];
                for (int i = l1; i < n; ++i) d[i] -= h;
                shiftSum += h;

                g = d[m];
                if (g == 0.0) g = b;
                h = g;
                s = 0.0;
                for (int i = m - 1; i >= l; --i) {
                    p = g * h;
                    const double rr = p + e2[i];
                    e2[i + 1] = s * rr;
                    s = e2[i] / rr;
                    d[i + 1] = h + s * (h + d[i]);
                    g = d[i] - e2[i] / g;
                    if (g == 0.0) g = b;
                    h = g * p / rr;
                }
                e2[l] = s * g;
                d[l] = h;
                if (h == 0.0) break;
                if (std::abs(e2[l]) <= std::abs(c / h)) break;
                e2[l] = h * e2[l];
                if (e2[l] == 0.0) break;
            }
        }
        // Insert the converged eigenvalue among those found so far.
        const double value = d[l] + shiftSum;
        int i = l;
        while (i > 0 && value < d[i - 1]) {
            d[i] = d[i - 1];
            --i;
        }
        d[i] = value;
    }
    return true;
}

}  // namespace

void diagonalize(std::vector<double>& a, int n, bool wantVectors, std::vector<double>& eigenvalues,
                 std::vector<double>& vectors, EigenWorkspace& work) {
    if (n <= 0) return;
    const std::size_t count = static_cast<std::size_t>(n);
    if (packedSize(count) > packedCapacity) return;
    const double eps = machinePrecision().eps;
    if (eigenvalues.size() < count) eigenvalues.resize(count);
    if (wantVectors && vectors.size() < count * count) vectors.resize(count * count);

    auto& d = work.diagonal;
    auto& e = work.offDiagonal;
    d.resize(count);
    e.resize(count);
    work.reflectionNorm.resize(count);
    work.product.resize(count);
    householderTridiagonal(a.data(), n, d.data(), e.data(), work.reflectionNorm.data(), work.product.data());

    // Sub-diagonal coupling i and i+1 at position i.
    for (int i = 0; i + 1 < n; ++i) e[i] = e[i + 1];
    e[count - 1] = 0.0;

    if (!wantVectors) {
        for (int i = 0; i + 1 < n; ++i) e[i] *= e[i];
        rationalQl(n, d.data(), e.data(), eps);
        std::copy(d.begin(), d.end(), eigenvalues.begin());
        return;
    }

    // Split the tridiagonal matrix where a coupling is negligible against its
    // norm; each unreduced block gets its eigenvalues by rational QL and its
    // eigenvectors by inverse iteration.  Column k of z (at k*n) is the
    // eigenvector of values[k], zero outside its block.
    double norm = 0.0;
    for (int i = 0; i < n; ++i)
        norm = std::max(norm, (i > 0 ? std::abs(e[i - 1]) : 0.0) + std::abs(d[i]) + std::abs(e[i]));
    const double splitLimit = eps * norm;
    auto& z = work.square;
    z.assign(count * count, 0.0);
    auto& values = work.values;
    values.resize(count);
    auto& e2 = work.product;
    StartVectors random;
    bool converged = true;
    for (int first = 0; first < n;) {
        int last = first;
        while (last < n - 1 && std::abs(e[last]) > splitLimit) ++last;
        const int size = last - first + 1;
        double blockNorm = 0.0;
        for (int i = first; i <= last; ++i) {
            const double above = i > first ? std::abs(e[i - 1]) : 0.0;
            const double below = i < last ? std::abs(e[i]) : 0.0;
            blockNorm = std::max(blockNorm, above + std::abs(d[i]) + below);
            values[i] = d[i];
            e2[i - first] = i < last ? e[i] * e[i] : 0.0;
        }
        if (!rationalQl(size, values.data() + first, e2.data(), eps)) converged = false;
        inverseIteration(d.data() + first, e.data() + first, size, values.data() + first, blockNorm, eps,
                         z.data() + static_cast<std::size_t>(first) * count + first, count, work, random);
        first = last + 1;
    }
    if (!converged) {
        std::copy(values.begin(), values.end(), eigenvalues.begin());
        std::copy(z.begin(), z.end(), vectors.begin());
        return;
    }

    auto& order = work.order;
    order.resize(count);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int x, int y) { return values[x] < values[y]; });
    for (std::size_t k = 0; k < count; ++k) eigenvalues[k] = values[order[k]];

    // Component-by-component copy in ascending order of the eigenvalues,
    // back-transformed, then written out vector by vector.
    double* w = vectors.data();
    for (std::size_t c = 0; c < count; ++c) {
        const double* column = z.data() + static_cast<std::size_t>(order[c]) * count;
        for (std::size_t k = 0; k < count; ++k) w[k * count + c] = column[k];
    }
    backTransform(a.data(), work.reflectionNorm.data(), n, w);
    for (std::size_t k = 0; k < count; ++k)
        for (std::size_t c = k + 1; c < count; ++c) std::swap(w[k * count + c], w[c * count + k]);
}

void diagonalize(std::vector<double>& a, int n, bool wantVectors, std::vector<double>& eigenvalues,
                 std::vector<double>& vectors) {
    EigenWorkspace work;
    diagonalize(a, n, wantVectors, eigenvalues, vectors, work);
}

}  // namespace quorb
