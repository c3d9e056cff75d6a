/*
 * Fits one point list onto another: both are centred, their correlation is folded into a 4x4
 * matrix, and the leading eigenvector of that matrix is read as a unit quaternion. The rotation
 * has to be known before the translation, which is computed from the rotated centroid. Points are
 * paired by position, so both lists must hold the same atoms in the same order.
 */
#include "geometry/deck_frame.h"

#include <cmath>
#include <cstddef>
#include <utility>

namespace quorb {

namespace {

using Matrix4 = std::array<std::array<double, 4>, 4>;

// Eigenvector of the largest eigenvalue of a symmetric 4x4 matrix, by
// cyclic Jacobi rotations.
std::array<double, 4> leadingEigenvector(Matrix4 a) {
    // Every rotation applied to a is also collected in v, so the columns of v end as unit
    // eigenvectors in the order of the diagonal of a.
    Matrix4 v{};
    for (std::size_t i = 0; i < 4; ++i) v[i][i] = 1.0;
    for (int sweep = 0; sweep < 50; ++sweep) {
        double off = 0.0;
        for (std::size_t p = 0; p < 4; ++p)
            for (std::size_t q = p + 1; q < 4; ++q) off += a[p][q] * a[p][q];
        // The limit is absolute, on the sum of squares above the diagonal; the sweep count bounds
        // the work if it is not reached.
        if (off < 1.0e-30) break;
        for (std::size_t p = 0; p < 4; ++p)
            for (std::size_t q = p + 1; q < 4; ++q) {
                if (std::abs(a[p][q]) < 1.0e-300) continue;
                const double theta = 0.5 * (a[q][q] - a[p][p]) / a[p][q];
                // Taking the smaller root for the tangent keeps each turn within 45 degrees. Equal
                // diagonal elements give theta 0, t 1 and c = s = 0.7071.
                const double t = (theta >= 0.0 ? 1.0 : -1.0) / (std::abs(theta) + std::sqrt(theta * theta + 1.0));
                const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
                for (std::size_t k = 0; k < 4; ++k) {
                    const double akp = a[k][p], akq = a[k][q];
                    a[k][p] = c * akp - s * akq;
                    a[k][q] = s * akp + c * akq;
                }
                // The rows must follow the columns: only both together keep a symmetric and bring
                // a[p][q] to zero.
                for (std::size_t k = 0; k < 4; ++k) {
                    const double apk = a[p][k], aqk = a[q][k];
                    a[p][k] = c * apk - s * aqk;
                    a[q][k] = s * apk + c * aqk;
                }
                for (std::size_t k = 0; k < 4; ++k) {
                    const double vkp = v[k][p], vkq = v[k][q];
                    v[k][p] = c * vkp - s * vkq;
                    v[k][q] = s * vkp + c * vkq;
                }
            }
    }
    // On a tie the lowest index wins. A single pair of points makes the matrix zero, so this
    // returns (1, 0, 0, 0), no rotation, and the fit is a pure shift.
    std::size_t best = 0;
    for (std::size_t i = 1; i < 4; ++i)
        if (a[i][i] > a[best][best]) best = i;
    return {v[0][best], v[1][best], v[2][best], v[3][best]};
}

Cartesian centroid(const std::vector<Cartesian>& points) {
    Cartesian c{};
    for (const Cartesian& p : points)
        for (std::size_t k = 0; k < 3; ++k) c[k] += p[k];
    for (double& x : c) x /= static_cast<double>(points.size());
    return c;
}

}  // namespace

RigidMotion fitRigidMotion(const std::vector<Cartesian>& from, const std::vector<Cartesian>& to) {
    RigidMotion motion;
    // The empty check also protects the division by the number of points in centroid.
    if (from.empty() || from.size() != to.size()) return motion;
    const Cartesian a = centroid(from), b = centroid(to);

    // Correlation S(i, j) = sum of (from - a)_i (to - b)_j and the
    // quaternion matrix whose leading eigenvector is the best rotation.
    std::array<std::array<double, 3>, 3> S{};
    for (std::size_t n = 0; n < from.size(); ++n)
        for (std::size_t i = 0; i < 3; ++i)
            for (std::size_t j = 0; j < 3; ++j) S[i][j] += (from[n][i] - a[i]) * (to[n][j] - b[j]);
    const double xx = S[0][0], xy = S[0][1], xz = S[0][2];
    const double yx = S[1][0], yy = S[1][1], yz = S[1][2];
    const double zx = S[2][0], zy = S[2][1], zz = S[2][2];
    const Matrix4 N{{{xx + yy + zz, yz - zy, zx - xz, xy - yx},
                     {yz - zy, xx - yy - zz, xy + yx, zx + xz},
                     {zx - xz, xy + yx, -xx + yy - zz, yz + zy},
                     {xy - yx, zx + xz, yz + zy, -xx - yy + zz}}};
    const std::array<double, 4> q = leadingEigenvector(N);
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    // These products need a quaternion of unit length; its sign does not matter, since q and -q
    // give the same matrix. For example w = z = 0.7071, x = y = 0 turns +x onto +y.
    motion.rotation = {{{w * w + x * x - y * y - z * z, 2.0 * (x * y - w * z), 2.0 * (x * z + w * y)},
                        {2.0 * (x * y + w * z), w * w - x * x + y * y - z * z, 2.0 * (y * z - w * x)},
                        {2.0 * (x * z - w * y), 2.0 * (y * z + w * x), w * w - x * x - y * y + z * z}}};
    const Cartesian ra = motion.rotate(a);
    for (std::size_t k = 0; k < 3; ++k) motion.translation[k] = b[k] - ra[k];
    return motion;
}

}  // namespace quorb
