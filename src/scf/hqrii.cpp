// HQRII: Householder reduction to tridiagonal form, all eigenvalues by
// shifted QR, and the lowest m eigenvectors by inverse iteration on the
// tridiagonal matrix, back-transformed and orthogonalised within clusters.

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "common/output_layout.h"
#include "common/stop_job.h"
#include "scf/eigen_solvers.h"
#include "scf/tridiagonal_factor.h"

namespace quorb {
namespace {

constexpr char requestLayout[] = "(/,/,/,/,10X,'IN HQRII, N =',I4,' M =',I4)";
constexpr double reflectionFloor = 1.0e-35;
constexpr double relativeTolerance = 1.0e-8;
constexpr double lastPivotFloor = 1.0e-30;
constexpr double startStep = 6.180339887485e-9;
constexpr double startPeriod = 1.0e-8;
constexpr double clusterWidth = 0.05;
constexpr double dependenceLimit = 1.0e-3;  // norm fraction left by the cluster pass
constexpr int inverseIterationLimit = 5;
constexpr int qrIterationLimit = 60;  // per eigenvalue; Wilkinson shifts need a handful

bool validRequest(int n, int m) { return n >= 1 && m >= 1 && m <= n; }

// Plane rotation (c, s) taking (x, z) to (r, 0).
void givens(double x, double z, double& c, double& s) {
    const double r = std::hypot(x, z);
    if (r == 0.0) {
        c = 1.0;
        s = 0.0;
    } else {
        c = x / r;
        s = z / r;
    }
}

struct Tridiagonal {
    std::vector<double> d, e;                 // e[k] couples k and k+1
    std::vector<std::vector<double>> u;       // reflection k acts on components k+1 .. n-1
    std::vector<double> h;                    // |u|^2 / 2, 0 for a skipped step
};

// Householder reduction from the first row; B is the full symmetric matrix.
Tridiagonal reduceFromFirstRow(std::vector<double>& B, int n) {
    Tridiagonal t;
    t.d.assign(n, 0.0);
    t.e.assign(std::max(n - 1, 0), 0.0);
    t.u.resize(std::max(n - 2, 0));
    t.h.assign(std::max(n - 2, 0), 0.0);
    const std::size_t N = static_cast<std::size_t>(n);
    auto at = [&](int r, int c) -> double& { return B[static_cast<std::size_t>(r) * N + c]; };
    std::vector<double> p(N);
    for (int k = 0; k + 2 < n; ++k) {
        const int len = n - k - 1;
        std::vector<double>& u = t.u[k];
        u.assign(len, 0.0);
        double sigma = 0.0;
        for (int r = 0; r < len; ++r) {
            u[r] = at(k + 1 + r, k);
            sigma += u[r] * u[r];
        }
        const double norm = std::sqrt(sigma);
        const double x0 = u[0];
        const double hh = norm * (norm + std::abs(x0));
        t.d[k] = at(k, k);
        if (std::abs(hh) < reflectionFloor) {
            t.e[k] = x0;
            continue;
        }
        const double alpha = -std::copysign(norm, x0);
        u[0] = x0 - alpha;
        t.e[k] = alpha;
        t.h[k] = hh;
        // Trailing block: p = B u / hh, q = p - (u.p / 2hh) u, B -= u q^T + q u^T.
        double up = 0.0;
        for (int r = 0; r < len; ++r) {
            double sum = 0.0;
            const double* row = &at(k + 1 + r, k + 1);
            for (int c = 0; c < len; ++c) sum += row[c] * u[c];
            p[r] = sum / hh;
            up += u[r] * p[r];
        }
        const double K = up / (hh + hh);
        for (int r = 0; r < len; ++r) p[r] -= K * u[r];
        for (int r = 0; r < len; ++r) {
            double* row = &at(k + 1 + r, k + 1);
            for (int c = 0; c < len; ++c) row[c] -= u[r] * p[c] + p[r] * u[c];
        }
    }
    if (n >= 2) {
        t.d[n - 2] = at(n - 2, n - 2);
        t.e[n - 2] = at(n - 1, n - 2);
    }
    t.d[n - 1] = at(n - 1, n - 1);
    return t;
}

// All eigenvalues of the tridiagonal matrix by implicit QR with the
// Wilkinson shift, splitting off the bottom element when the coupling above
// it is at most `tolerance`.
void qrEigenvalues(std::vector<double> d, std::vector<double> e, double tolerance, std::vector<double>& values) {
    const int n = static_cast<int>(d.size());
    for (int bottom = n - 1; bottom >= 1;) {
        int iterations = 0;
        while (std::abs(e[bottom - 1]) > tolerance && iterations < qrIterationLimit) {
            ++iterations;
            int top = bottom - 1;
            while (top > 0 && std::abs(e[top - 1]) > tolerance) --top;
            // Eigenvalue of the trailing 2 x 2 block nearer to d[bottom].
            const double delta = 0.5 * (d[bottom - 1] - d[bottom]);
            const double eb = e[bottom - 1];
            const double root = std::hypot(delta, eb);
            const double shift = d[bottom] - eb * eb / (delta + (delta >= 0.0 ? root : -root));
            double x = d[top] - shift;
            double z = e[top];
            for (int k = top; k < bottom; ++k) {
                double c, s;
                givens(x, z, c, s);
                if (k > top) e[k - 1] = c * e[k - 1] + s * z;
                const double dk = d[k], dk1 = d[k + 1], ek = e[k];
                d[k] = c * c * dk + 2.0 * c * s * ek + s * s * dk1;
                d[k + 1] = s * s * dk - 2.0 * c * s * ek + c * c * dk1;
                e[k] = c * s * (dk1 - dk) + (c * c - s * s) * ek;
                if (k + 1 < bottom) {
                    x = e[k];
                    z = s * e[k + 1];
                    e[k + 1] *= c;
                }
            }
        }
        --bottom;
    }
    values = std::move(d);
}

// Ascending, by moving the largest of the unsorted part to its end.
void sortAscending(std::vector<double>& values) {
    for (std::size_t end = values.size(); end > 1; --end) {
        std::size_t largest = 0;
        for (std::size_t k = 1; k < end; ++k)
            if (values[k] > values[largest]) largest = k;
        std::swap(values[largest], values[end - 1]);
    }
}

void solveRequest(std::vector<double>& a, int n, int m, std::vector<double>& eigenvalues,
                  std::vector<double>& vectors) {
    const std::size_t N = static_cast<std::size_t>(n);
    if (eigenvalues.size() < N) eigenvalues.resize(N);
    if (vectors.size() < N * static_cast<std::size_t>(m)) vectors.resize(N * m);
    if (n == 1) {
        eigenvalues[0] = a[0];
        vectors[0] = 1.0;
        return;
    }

    std::vector<double> B(N * N);
    for (std::size_t r = 0; r < N; ++r)
        for (std::size_t c = 0; c <= r; ++c) B[r * N + c] = B[c * N + r] = a[r * (r + 1) / 2 + c];
    const Tridiagonal t = reduceFromFirstRow(B, n);

    double rowSize = 0.0;
    for (int i = 0; i < n; ++i) {
        const double above = i > 0 ? std::abs(t.e[i - 1]) : 0.0;
        const double below = i + 1 < n ? std::abs(t.e[i]) : 0.0;
        rowSize = std::max(rowSize, above + std::abs(t.d[i]) + below);
    }
    // The zero matrix still needs a positive pivot replacement.
    const double tolerance = std::max(relativeTolerance * rowSize, machinePrecision().eta);

    std::vector<double> values;
    qrEigenvalues(t.d, t.e, tolerance, values);
    sortAscending(values);
    std::copy(values.begin(), values.end(), eigenvalues.begin());

    // Vectors are found in the basis of the tridiagonal matrix, where the
    // cluster orthogonalisation gives the same result as after the
    // back-transformation (the reflections are orthogonal).
    std::vector<double> factorStore(4 * N);
    std::vector<unsigned char> swapped(N);
    const ShiftedTridiagonalFactors factors{factorStore.data(),         factorStore.data() + N,
                                            factorStore.data() + 2 * N, factorStore.data() + 3 * N,
                                            swapped.data(),             PivotForm::value};
    // Zero pivots, and a last pivot below lastPivotFloor, become tolerance.
    const PivotGuard guard{tolerance, lastPivotFloor};
    std::vector<double> x(N), y(N * static_cast<std::size_t>(m));
    double start = 0.0;
    for (int k = 0; k < m; ++k) {
        const double lambda = values[k];
        factorShiftedTridiagonal(t.d.data(), t.e.data(), n, lambda, guard, factors);
        auto inverseIteration = [&]() {
            for (int solve = 1; solve <= inverseIterationLimit; ++solve) {
                solveShiftedTridiagonal(factors, n, x.data());
                double largest = 1.0e-20;
                for (double v : x) largest = std::max(largest, std::abs(v));
                const double factor = 1.0e-5 / largest;
                for (double& v : x) v *= factor;
                if (solve >= 2 && largest > 1.0) break;
            }
        };
        // One Gram-Schmidt pass against the vectors of eigenvalues within
        // the cluster width; returns the fraction of the norm that is left.
        auto orthogonaliseInCluster = [&]() {
            double before = 0.0, after = 0.0;
            for (double v : x) before += v * v;
            for (int j = 0; j < k; ++j) {
                if (std::abs(values[j] - lambda) >= clusterWidth) continue;
                const double* w = y.data() + static_cast<std::size_t>(j) * N;
                double overlap = 0.0;
                for (std::size_t i = 0; i < N; ++i) overlap += w[i] * x[i];
                for (std::size_t i = 0; i < N; ++i) x[i] -= overlap * w[i];
            }
            for (double v : x) after += v * v;
            return before > 0.0 ? std::sqrt(after / before) : 0.0;
        };

        for (std::size_t i = 0; i < N; ++i) {
            start += startStep;
            if (start >= startPeriod) start -= startPeriod;
            x[i] = start;
        }
        inverseIteration();
        double kept = orthogonaliseInCluster();
        if (kept < dependenceLimit) {
            // The start vectors of the sequence are not independent: in an
            // exactly degenerate, decoupled eigenspace inverse iteration
            // returns them nearly unchanged and the cluster pass annihilates
            // them.  Unit start vectors are tried instead; one of them keeps
            // at least 1/sqrt(n) of its norm.
            std::vector<double> best = x;
            double bestKept = kept;
            for (std::size_t p = 0; p < N && bestKept < 1.0 / std::sqrt(static_cast<double>(N)); ++p) {
                std::fill(x.begin(), x.end(), 0.0);
                x[p] = 1.0;
                inverseIteration();
                kept = orthogonaliseInCluster();
                if (kept > bestKept) {
                    bestKept = kept;
                    best = x;
                }
            }
            x = best;
        }
        // Largest component 1 first, so that the guard term of the norm stays
        // negligible however much the cluster pass removed.
        double largest = 0.0;
        for (double v : x) largest = std::max(largest, std::abs(v));
        if (largest > 0.0)
            for (double& v : x) v /= largest;
        double sumSquares = 1.0e-24;
        for (double v : x) sumSquares += v * v;
        const double inverseNorm = 1.0 / std::sqrt(sumSquares);
        for (double& v : x) v *= inverseNorm;
        std::copy(x.begin(), x.end(), y.begin() + static_cast<std::ptrdiff_t>(k * N));

        // Back to the basis of the input matrix: reflections last to first.
        for (int r = n - 3; r >= 0; --r) {
            if (t.h[r] == 0.0) continue;
            const std::vector<double>& u = t.u[r];
            double s = 0.0;
            for (std::size_t i = 0; i < u.size(); ++i) s += u[i] * x[r + 1 + i];
            s /= t.h[r];
            for (std::size_t i = 0; i < u.size(); ++i) x[r + 1 + i] -= s * u[i];
        }
        std::copy(x.begin(), x.end(), vectors.begin() + static_cast<std::ptrdiff_t>(k * N));
    }
}

}  // namespace

void HQRII(std::vector<double>& a, int n, int m, std::vector<double>& eigenvalues, std::vector<double>& vectors) {
    if (!validRequest(n, m)) throw JobStop(ExitStatus::jobError, formatRecords(requestLayout, {n, m}));
    solveRequest(a, n, m, eigenvalues, vectors);
}

void HQRII(std::ostream& report, std::vector<double>& a, int n, int m, std::vector<double>& eigenvalues,
           std::vector<double>& vectors) {
    if (!validRequest(n, m)) stopWithError(report, formatRecords(requestLayout, {n, m}));
    solveRequest(a, n, m, eigenvalues, vectors);
}

}  // namespace quorb
