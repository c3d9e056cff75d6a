/*
 * Computes second derivatives of the energy from displaced gradients and diagonalises symmetric
 * matrices. The overload taking elements and positions writes them as a deck, builds a job from it
 * and passes that job on, where each coordinate is moved both ways and the rigid motions are then
 * projected out. The result is symmetric, as eigenSystem requires. A job passed in directly is
 * changed, since the gradient calls work on its state and the last one is at a displaced geometry.
 */
#pragma once
// The Hessian of a molecule by central differences of our gradients, and
// the eigen-system of a symmetric matrix, for the tests of stationary points.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "energy/heat_of_formation.h"
#include "paths/path_fixtures.h"

namespace quorb::testing_paths {

using Matrix = std::vector<std::vector<double>>;

// Eigenvalues (ascending) and eigenvectors (columns of vectors, in the
// same order) of a symmetric matrix by Jacobi rotations.
struct Eigen {
    std::vector<double> values;
    Matrix vectors;
};

// The matrix is taken by value because the rotations overwrite it until only its diagonal matters.
// It must be square and symmetric, as only the upper triangle is examined for convergence.
inline Eigen eigenSystem(Matrix a) {
    const std::size_t n = a.size();
    Matrix v(n, std::vector<double>(n, 0.0));
    // Starts as the identity and collects every rotation, so that its columns end up as the
    // eigenvectors.
    for (std::size_t k = 0; k < n; ++k) v[k][k] = 1.0;
    for (int sweep = 0; sweep < 100; ++sweep) {
        double off = 0.0;
        for (std::size_t p = 0; p < n; ++p)
            for (std::size_t q = p + 1; q < n; ++q) off += a[p][q] * a[p][q];
        // Sum of the squared elements above the diagonal. If it never gets this small, the loop
        // ends after 100 sweeps with what it has.
        if (off < 1.0e-22) break;
        for (std::size_t p = 0; p < n; ++p) {
            for (std::size_t q = p + 1; q < n; ++q) {
                // Such an element is already zero in effect, and dividing by it below could
                // overflow.
                if (std::abs(a[p][q]) < 1.0e-30) continue;
                const double theta = (a[q][q] - a[p][p]) / (2.0 * a[p][q]);
                // The smaller of the two possible tangents, which keeps the rotation within 45
                // degrees. For the matrix 2, 1 / 1, 2 theta is 0 and t is 1, and the diagonal
                // becomes 1 and 3.
                const double t = std::copysign(1.0, theta) / (std::abs(theta) + std::sqrt(theta * theta + 1.0));
                const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
                for (std::size_t k = 0; k < n; ++k) {
                    // Both old values are saved first, because each of the two new ones needs
                    // both.
                    const double akp = a[k][p], akq = a[k][q];
                    a[k][p] = c * akp - s * akq;
                    a[k][q] = s * akp + c * akq;
                }
                // The same rotation is applied to the rows after the columns. Both are needed to
                // keep the matrix symmetric and its eigenvalues unchanged.
                for (std::size_t k = 0; k < n; ++k) {
                    const double apk = a[p][k], aqk = a[q][k];
                    a[p][k] = c * apk - s * aqk;
                    a[q][k] = s * apk + c * aqk;
                }
                for (std::size_t k = 0; k < n; ++k) {
                    const double vkp = v[k][p], vkq = v[k][q];
                    v[k][p] = c * vkp - s * vkq;
                    v[k][q] = s * vkp + c * vkq;
                }
            }
        }
    }
    std::vector<std::size_t> order(n);
    for (std::size_t k = 0; k < n; ++k) order[k] = k;
    // Sorts positions instead of values, so that each eigenvector can follow its eigenvalue in the
    // loop below.
    std::sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) { return a[i][i] < a[j][j]; });
    Eigen e;
    e.vectors.assign(n, std::vector<double>(n, 0.0));
    for (std::size_t k = 0; k < n; ++k) {
        e.values.push_back(a[order[k]][order[k]]);
        for (std::size_t i = 0; i < n; ++i) e.vectors[i][k] = v[i][order[k]];
    }
    return e;
}

inline std::vector<double> eigenvalues(const Matrix& a) { return eigenSystem(a).values; }

// The atom records of a Cartesian deck, every coordinate marked; shifted
// off the origin so that the deck reads as Cartesian.
inline std::string cartesianBody(const std::vector<int>& elements, const std::vector<Cartesian>& positions) {
    std::string body;
    for (std::size_t a = 0; a < positions.size(); ++a) {
        char line[120];
        // Any element other than 1 and 6 is written as N, so the list should hold only 1, 6 and 7.
        std::snprintf(line, sizeof line, " %-2s %14.8f 1 %14.8f 1 %14.8f 1\n",
                      elements[a] == 1 ? "H" : elements[a] == 6 ? "C" : "N", positions[a][0] + 0.1,
                      positions[a][1] + 0.2, positions[a][2] + 0.3);
        body += line;
    }
    return body;
}

// The Cartesian Hessian (kcal/mol/A^2) of a job whose variables are the
// Cartesian coordinates, by central differences of our gradients, with
// translations and rotations projected out.
inline Matrix projectedHessian(Job& job) {
    // The variables must be x, y and z of each atom in turn, because the code below finds atom a
    // at 3 * a.
    const std::size_t n = job.state.variables.count;
    std::vector<double> x0(n);
    for (std::size_t k = 0; k < n; ++k) x0[k] = job.state.variables.entries[k].value;
    const double h = 0.005;
    Matrix H(n, std::vector<double>(n, 0.0));
    for (std::size_t k = 0; k < n; ++k) {
        std::array<std::vector<double>, 2> g;
        for (int side = 0; side < 2; ++side) {
            // Starts again from the undisplaced values, so that displacements do not add up.
            std::vector<double> x = x0;
            x[k] += side == 0 ? h : -h;
            COMPFG(job.setup, job.state, job.io, x, true, true);
            // The next COMPFG call writes to the same gradient vector, so the result is copied out
            // first.
            g[static_cast<std::size_t>(side)].assign(job.state.gradientVector.begin(),
                                                      job.state.gradientVector.begin() + static_cast<long>(n));
        }
        for (std::size_t j = 0; j < n; ++j) H[k][j] = (g[0][j] - g[1][j]) / (2.0 * h);
    }
    // The two differences for a pair come from separate displacements and agree only
    // approximately. Their mean makes the matrix exactly symmetric.
    for (std::size_t k = 0; k < n; ++k)
        for (std::size_t j = 0; j < k; ++j) H[k][j] = H[j][k] = 0.5 * (H[k][j] + H[j][k]);

    // Translations and rotations about the centroid, orthonormalised, in
    // the frame of the job (the deck reader may turn the molecule).
    std::vector<Cartesian> frame(n / 3);
    for (std::size_t a = 0; a < frame.size(); ++a) frame[a] = {x0[3 * a], x0[3 * a + 1], x0[3 * a + 2]};
    Cartesian centre{};
    for (const Cartesian& p : frame)
        for (int s = 0; s < 3; ++s) centre[static_cast<std::size_t>(s)] += p[static_cast<std::size_t>(s)] / static_cast<double>(frame.size());
    std::vector<std::vector<double>> rigid;
    for (int axis = 0; axis < 3; ++axis) {
        std::vector<double> t(n, 0.0), r(n, 0.0);
        for (std::size_t a = 0; a < frame.size(); ++a) {
            t[3 * a + static_cast<std::size_t>(axis)] = 1.0;
            // The two axes perpendicular to the rotation axis, in cyclic order. For axis 2 they
            // are x and y, and the atom moves by (-y, x) relative to the centroid.
            const std::size_t u = static_cast<std::size_t>((axis + 1) % 3), v = static_cast<std::size_t>((axis + 2) % 3);
            r[3 * a + u] = -(frame[a][v] - centre[v]);
            r[3 * a + v] = frame[a][u] - centre[u];
        }
        rigid.push_back(t);
        rigid.push_back(r);
    }
    std::vector<std::vector<double>> basis;
    // Gram-Schmidt on a copy of each motion: the parts along the directions already kept are
    // removed before it is normalised.
    for (std::vector<double> v : rigid) {
        for (const std::vector<double>& b : basis) {
            double d = 0.0;
            for (std::size_t k = 0; k < n; ++k) d += v[k] * b[k];
            for (std::size_t k = 0; k < n; ++k) v[k] -= d * b[k];
        }
        double len = 0.0;
        for (double c : v) len += c * c;
        // A motion that vanishes or depends on the earlier ones is dropped instead of being
        // divided by almost zero. A linear molecule thus keeps five directions and a bent one six.
        if (len < 1.0e-10) continue;
        for (double& c : v) c /= std::sqrt(len);
        basis.push_back(v);
    }
    Matrix P(n, std::vector<double>(n, 0.0));
    for (std::size_t k = 0; k < n; ++k) P[k][k] = 1.0;
    for (const std::vector<double>& b : basis)
        for (std::size_t k = 0; k < n; ++k)
            for (std::size_t j = 0; j < n; ++j) P[k][j] -= b[k] * b[j];
    const auto product = [n](const Matrix& A, const Matrix& B) {
        Matrix C(n, std::vector<double>(n, 0.0));
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t k = 0; k < n; ++k)
                for (std::size_t j = 0; j < n; ++j) C[i][j] += A[i][k] * B[k][j];
        return C;
    };
    // Projecting from both sides keeps the matrix symmetric and gives the rigid motions eigenvalue
    // zero, so the remaining ones describe vibrations.
    return product(P, product(H, P));
}

inline Matrix projectedHessian(const std::vector<int>& elements, const std::vector<Cartesian>& positions) {
    Job job;
    // The job is built as far as variablesSet because the function above reads its starting
    // coordinates from the variables.
    testing::buildJob(job, deckOf("MNDO XYZ", "Hessian", cartesianBody(elements, positions)),
                      testing::JobStage::variablesSet);
    return projectedHessian(job);
}

}  // namespace quorb::testing_paths
