// The general symmetric eigen-solver: Householder reduction of the packed
// matrix to tridiagonal form, implicit QL with origin shifts (rational QL
// when no vectors are wanted), and back-transformation of the vectors.
//
// The QL phase only records its plane rotations; they are applied to the
// vectors afterwards, strip by strip, so that each strip of the eigenvector
// matrix stays in cache for all sweeps.  The back-transformation works on the
// vectors held component by component, where every step is a contiguous
// multiply-add over many vectors at once.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numeric>

#include "scf/eigen_solvers.h"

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

// Implicit QL with origin shifts on d and e (e[i] couples i and i+1,
// e[n-1] = 0).  Records the rotations of every sweep in `work`.  Returns
// false when an eigenvalue needs more than the iteration limit.
bool implicitQl(int n, double* d, double* e, double eps, EigenWorkspace& work) {
    work.sweeps.clear();
    work.rotationCos.clear();
    work.rotationSin.clear();
    double shiftSum = 0.0;
    double negligible = 0.0;
    for (int l = 0; l < n; ++l) {
        negligible = std::max(negligible, eps * (std::abs(d[l]) + std::abs(e[l])));
        int m = l;
        while (m < n - 1 && std::abs(e[m]) > negligible) ++m;
        if (m > l) {
            int iterations = 0;
            do {
                if (iterations == qlIterationLimit) return false;
                ++iterations;
                const int l1 = l + 1;
                double g = d[l];
                double p = (d[l1] - g) / (2.0 * e[l]);
                double r = pythag(p, 1.0);
                d[l] = e[l] / (p + std::copysign(r, p));
                d[l1] = e[l] * (p + std::copysign(r, p));
                const double dl1 = d[l1];
                double h = g - d[l];
                for (int i = l + 2; i < n; ++i) d[i] -= h;
                shiftSum += h;

                work.sweeps.push_back({l, m, work.rotationCos.size()});
                p = d[m];
                double c = 1.0, c2 = 1.0, c3 = 1.0;
                const double el1 = e[l1];
                double s = 0.0, s2 = 0.0;
                for (int i = m - 1; i >= l; --i) {
                    c3 = c2;
                    c2 = c;
                    s2 = s;
                    g = c * e[i];
                    h = c * p;
                    r = pythag(p, e[i]);
                    e[i + 1] = s * r;
                    s = e[i] / r;
                    c = p / r;
                    p = c * d[i] - s * g;
                    d[i + 1] = h + s * (c * g + s * d[i]);
                    work.rotationCos.push_back(c);
                    work.rotationSin.push_back(s);
                }
                p = -s * s2 * c3 * el1 * e[l] / dl1;
                e[l] = s * p;
                d[l] = c * p;
            } while (std::abs(e[l]) > negligible);
        }
        d[l] += shiftSum;
    }
    return true;
}

// Applies the recorded sweeps to the vectors z (column k at k*n) for the
// components [k0, k0 + width).  Within one sweep the rotation of rows i and
// i+1 goes down from i = last-1 to first; the running column is kept in
// `carry` so that each element is loaded and stored once per sweep.
template <int width>
void rotateStrip(double* z, int n, int k0, const EigenWorkspace& work) {
    const double* cosines = work.rotationCos.data();
    const double* sines = work.rotationSin.data();
    for (const auto& sweep : work.sweeps) {
        double carry[width];
        const double* zLast = z + static_cast<std::size_t>(sweep.last) * n + k0;
        for (int t = 0; t < width; ++t) carry[t] = zLast[t];
        std::size_t r = sweep.offset;
        for (int i = sweep.last - 1; i >= sweep.first; --i, ++r) {
            const double c = cosines[r], s = sines[r];
            double* __restrict zi = z + static_cast<std::size_t>(i) * n + k0;
            double* __restrict zNext = zi + n;
            for (int t = 0; t < width; ++t) {
                const double x = zi[t];
                zNext[t] = s * x + c * carry[t];
                carry[t] = c * x - s * carry[t];
            }
        }
        double* zFirst = z + static_cast<std::size_t>(sweep.first) * n + k0;
        for (int t = 0; t < width; ++t) zFirst[t] = carry[t];
    }
}

void rotateStripNarrow(double* z, int n, int k0, int width, const EigenWorkspace& work) {
    for (int k = k0; k < k0 + width; ++k) {
        for (const auto& sweep : work.sweeps) {
            double carry = z[static_cast<std::size_t>(sweep.last) * n + k];
            std::size_t r = sweep.offset;
            for (int i = sweep.last - 1; i >= sweep.first; --i, ++r) {
                const double c = work.rotationCos[r], s = work.rotationSin[r];
                const double x = z[static_cast<std::size_t>(i) * n + k];
                z[static_cast<std::size_t>(i + 1) * n + k] = s * x + c * carry;
                carry = c * x - s * carry;
            }
            z[static_cast<std::size_t>(sweep.first) * n + k] = carry;
        }
    }
}

void applyRotations(double* z, int n, const EigenWorkspace& work) {
    constexpr int strip = 8;
    int k0 = 0;
    for (; k0 + strip <= n; k0 += strip) rotateStrip<strip>(z, n, k0, work);
    if (k0 < n) rotateStripNarrow(z, n, k0, n - k0, work);
}

// Back-transformation with the reflections left in `a`.  w holds the vectors
// component by component (row k = component k of all n vectors); the
// reflections apply from row 2 up, each to a block of vectors at a time.
void backTransform(const double* a, const double* h, int n, double* w) {
    constexpr int block = 16;
    for (int c0 = 0; c0 < n; c0 += block) {
        const int width = std::min(block, n - c0);
        for (int i = 2; i < n; ++i) {
            if (h[i] == 0.0) continue;
            const double* __restrict u = a + rowStart(i);
            double s[block] = {};
            for (int k = 0; k < i; ++k) {
                const double uk = u[k];
                const double* __restrict wk = w + static_cast<std::size_t>(k) * n + c0;
                for (int t = 0; t < width; ++t) s[t] += uk * wk[t];
            }
            const double inverseH = 1.0 / h[i];
            for (int t = 0; t < width; ++t) s[t] *= inverseH;
            for (int k = 0; k < i; ++k) {
                const double uk = u[k];
                double* __restrict wk = w + static_cast<std::size_t>(k) * n + c0;
                for (int t = 0; t < width; ++t) wk[t] -= uk * s[t];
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

    // Eigenvectors of the tridiagonal matrix, column k at k*n.
    auto& z = work.square;
    z.assign(count * count, 0.0);
    for (std::size_t k = 0; k < count; ++k) z[k * count + k] = 1.0;
    const bool converged = implicitQl(n, d.data(), e.data(), eps, work);
    applyRotations(z.data(), n, work);
    if (!converged) {
        std::copy(d.begin(), d.end(), eigenvalues.begin());
        std::copy(z.begin(), z.end(), vectors.begin());
        return;
    }

    auto& order = work.order;
    order.resize(count);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int x, int y) { return d[x] < d[y]; });
    for (std::size_t k = 0; k < count; ++k) eigenvalues[k] = d[order[k]];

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
