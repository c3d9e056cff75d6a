/*
 * Computes the overlaps of two Slater shells by direct quadrature. gaussLegendre supplies nodes
 * and weights on [-1, 1]; numericalOverlaps maps them to the two spheroidal coordinates, turns the
 * grid points back into Cartesian positions in a frame built on the A-B axis, and calls
 * evaluateShell for both shells there. The orbitals keep the global x, y, z axes, so the results
 * for a tilted pair need no rotation afterwards.
 */
#pragma once
// Independent reference for the overlap tests: Slater orbitals evaluated
// pointwise from their definition and integrated numerically over
// prolate spheroidal coordinates around the pair axis.

#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "common/geometry_table.h"

namespace quorb::integrals_testing {

// Parallel arrays: weights[i] belongs to nodes[i].
struct QuadratureRule {
    std::vector<double> nodes, weights;
};

// Gauss-Legendre on [-1, 1] by Newton iteration on P_n.
inline QuadratureRule gaussLegendre(int n) {
    QuadratureRule rule;
    for (int i = 0; i < n; ++i) {
        // The guess is close enough to the (i+1)-th largest root for Newton to settle on it, so
        // the nodes come out in descending order; for n = 2, i = 0 it is cos(54 deg) = 0.588
        // against the root 0.577.
        double x = std::cos(std::numbers::pi * (i + 0.75) / (n + 0.5));
        double derivative = 0.0;
        for (int iteration = 0; iteration < 100; ++iteration) {
            double p0 = 1.0, p1 = x;
            for (int k = 2; k <= n; ++k) {
                const double p2 = ((2.0 * k - 1.0) * x * p1 - (k - 1.0) * p0) / k;
                p0 = p1;
                p1 = p2;
            }
            // Here p1 holds P_n and p0 holds P_(n-1).
            derivative = n * (x * p1 - p0) / (x * x - 1.0);
            const double step = p1 / derivative;
            x -= step;
            if (std::abs(step) < 1e-16) break;
        }
        rule.nodes.push_back(x);
        rule.weights.push_back(2.0 / ((1.0 - x * x) * derivative * derivative));
    }
    return rule;
}

// n must exceed l, or the radial power n - 1 - l turns negative and diverges at the centre.
struct SlaterShell {
    int n = 1;
    int l = 0;
    double zeta = 1.0;  // 1/bohr
};

// The orbitals of a shell at a point d (bohr) from their centre, in the
// order s | px, py, pz | x2-y2, xz, z2, yz, xy.
inline int orbitalCount(int l) { return 2 * l + 1; }

inline void evaluateShell(const SlaterShell& shell, const Cartesian& d, double* out) {
    const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    double factorial = 1.0;
    for (int k = 2; k <= 2 * shell.n; ++k) factorial *= k;
    const double N = std::pow(2.0 * shell.zeta, shell.n + 0.5) / std::sqrt(factorial);
    const double c = std::sqrt((2.0 * shell.l + 1.0) / (4.0 * std::numbers::pi));
    // The Cartesian polynomials below have degree l and bring the missing r^l, hence the power n -
    // 1 - l; for 2p it is r^0.
    const double radial = N * c * std::pow(r, shell.n - 1 - shell.l) * std::exp(-shell.zeta * r);
    const double x = d[0], y = d[1], z = d[2];
    const double s3 = std::numbers::sqrt3;
    if (shell.l == 0) out[0] = radial;
    if (shell.l == 1) {
        out[0] = radial * x;
        out[1] = radial * y;
        out[2] = radial * z;
    }
    if (shell.l == 2) {
        out[0] = radial * 0.5 * s3 * (x * x - y * y);
        out[1] = radial * s3 * x * z;
        out[2] = radial * (z * z - 0.5 * (x * x + y * y));
        out[3] = radial * s3 * y * z;
        out[4] = radial * s3 * x * y;
    }
}

// <shell a at A | shell b at B> for every orbital pair (a fastest), A and B in bohr.
inline std::vector<double> numericalOverlaps(const SlaterShell& a, const SlaterShell& b, const Cartesian& A,
                                             const Cartesian& B) {
    Cartesian u{B[0] - A[0], B[1] - A[1], B[2] - A[2]};
    // A and B must be distinct points, since u is divided by R.
    const double R = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    for (double& v : u) v /= R;
    // Perpendicular axes by Gram-Schmidt from a fixed direction.
    Cartesian e1{0.3, 0.5, 0.8};
    const double along = e1[0] * u[0] + e1[1] * u[1] + e1[2] * u[2];
    for (int k = 0; k < 3; ++k) e1[k] -= along * u[k];
    const double n1 = std::sqrt(e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2]);
    for (double& v : e1) v /= n1;
    const Cartesian e2{u[1] * e1[2] - u[2] * e1[1], u[2] * e1[0] - u[0] * e1[2], u[0] * e1[1] - u[1] * e1[0]};
    const Cartesian mid{0.5 * (A[0] + B[0]), 0.5 * (A[1] + B[1]), 0.5 * (A[2] + B[2])};

    const int na = orbitalCount(a.l), nb = orbitalCount(b.l);
    std::vector<double> result(static_cast<std::size_t>(na * nb), 0.0);
    const QuadratureRule panel = gaussLegendre(8), eta = gaussLegendre(48);
    // With r_a = h(xi + eta) and r_b = h(xi - eta), the product of the exponentials decays as
    // e^(-alpha xi); for R = 2 and both zeta 1, alpha is 2 and xi runs from 1 to 46.
    const double alpha = 0.5 * R * (a.zeta + b.zeta);
    const double reach = 90.0 / alpha;  // e^(-alpha s) negligible beyond
    const int panels = 60, phiPoints = 12;
    const double h = R / 2.0;
    std::array<double, 5> va{}, vb{};
    for (int p = 0; p < panels; ++p) {
        // Panels grow geometrically so that the region near xi = 1 is resolved.
        const double lo = reach * (std::pow(1.08, p) - 1.0) / (std::pow(1.08, panels) - 1.0);
        const double hi = reach * (std::pow(1.08, p + 1) - 1.0) / (std::pow(1.08, panels) - 1.0);
        for (std::size_t i = 0; i < panel.nodes.size(); ++i) {
            const double xi = 1.0 + lo + 0.5 * (hi - lo) * (panel.nodes[i] + 1.0);
            const double wxi = 0.5 * (hi - lo) * panel.weights[i];
            for (std::size_t j = 0; j < eta.nodes.size(); ++j) {
                const double et = eta.nodes[j];
                // Includes the volume element h^3 (xi^2 - eta^2) and the width of one phi step.
                const double weight = wxi * eta.weights[j] * h * h * h * (xi * xi - et * et) *
                                      (2.0 * std::numbers::pi / phiPoints);
                const double zl = h * xi * et;
                const double rho = h * std::sqrt(std::max(0.0, (xi * xi - 1.0) * (1.0 - et * et)));
                // Equal phi steps suffice: two shells up to d give harmonics up to order 4, and 12
                // points integrate orders below 12 exactly.
                for (int k = 0; k < phiPoints; ++k) {
                    const double phi = 2.0 * std::numbers::pi * (k + 0.5) / phiPoints;
                    Cartesian point{};
                    for (int c = 0; c < 3; ++c)
                        point[c] = mid[c] + zl * u[c] + rho * (std::cos(phi) * e1[c] + std::sin(phi) * e2[c]);
                    const Cartesian da{point[0] - A[0], point[1] - A[1], point[2] - A[2]};
                    const Cartesian db{point[0] - B[0], point[1] - B[1], point[2] - B[2]};
                    evaluateShell(a, da, va.data());
                    evaluateShell(b, db, vb.data());
                    // For a p shell on A and a d shell on B, o = 1 (py) and q = 2 (z2) land at 1 +
                    // 3 * 2 = 7 of 15.
                    for (int q = 0; q < nb; ++q)
                        for (int o = 0; o < na; ++o) result[static_cast<std::size_t>(o + na * q)] += weight * va[o] * vb[q];
                }
            }
        }
    }
    return result;
}

}  // namespace quorb::integrals_testing
