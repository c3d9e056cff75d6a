/*
 * Shifts the points to their centre of mass, builds the inertia tensor there and diagonalises it,
 * then fixes the signs of the axes so that equal input gives equal axes. The caller's coordinates
 * are changed, so a caller that still needs the old ones must pass a copy.
 */
#include "vib/principal_axes.h"

#include <cmath>
#include <cstddef>

#include "scf/eigen_solvers.h"

namespace quorb {

namespace {

constexpr double vanishingMoment = 0.0003;  // amu A^2

double determinant(const std::array<Cartesian, 3>& a) {
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
}

}  // namespace

PrincipalAxes principalAxes(std::vector<Cartesian>& coordinates, const std::vector<double>& masses) {
    PrincipalAxes result;
    // The tiny start keeps the division below defined when there are no points or all masses are
    // zero.
    result.weight = 1.0e-20;
    for (std::size_t i = 0; i < coordinates.size(); ++i) {
        result.weight += masses[i];
        for (std::size_t c = 0; c < 3; ++c) result.centre[c] += masses[i] * coordinates[i][c];
    }
    for (double& c : result.centre) c /= result.weight;
    for (Cartesian& r : coordinates)
        for (std::size_t c = 0; c < 3; ++c) r[c] -= result.centre[c];

    // Packed xx, xy, yy, xz, yz, zz; the small distinct starting values keep
    // the eigenvectors of a degenerate tensor well defined.
    std::vector<double> tensor = {1.0e-10, 2.0e-10, 3.0e-10, 4.0e-10, 5.0e-10, 6.0e-10};
    for (std::size_t i = 0; i < coordinates.size(); ++i) {
        const double m = masses[i];
        const auto [x, y, z] = coordinates[i];
        tensor[0] += m * (y * y + z * z);
        tensor[1] -= m * x * y;
        tensor[2] += m * (x * x + z * z);
        tensor[3] -= m * x * z;
        tensor[4] -= m * y * z;
        tensor[5] += m * (x * x + y * y);
    }
    std::vector<double> moments, vectors;
    diagonalize(tensor, 3, true, moments, vectors);
    for (std::size_t k = 0; k < 3; ++k) {
        // The moment about the axis of a linear molecule is close to zero and would give an
        // enormous constant. A moment of 2 gives about 8.43 cm^-1.
        const bool vanishing = moments[k] < vanishingMoment;
        result.moments[k] = vanishing ? 0.0 : moments[k];
        result.rotationalConstants[k] = vanishing ? 0.0 : wavenumberTimesMoment / moments[k];
        std::size_t largest = 0;
        for (std::size_t c = 0; c < 3; ++c) {
            result.axes[k][c] = vectors[k * 3 + c];
            if (std::abs(result.axes[k][c]) > std::abs(result.axes[k][largest])) largest = c;
        }
        // An eigenvector's sign is arbitrary: (-0.8, 0.6, 0) becomes (0.8, -0.6, 0).
        if (result.axes[k][largest] < 0.0)
            for (double& c : result.axes[k]) c = -c;
    }
    // This must follow the sign pass, which can itself change the handedness.
    if (determinant(result.axes) < 0.0)
        for (double& c : result.axes[0]) c = -c;
    return result;
}

}  // namespace quorb
