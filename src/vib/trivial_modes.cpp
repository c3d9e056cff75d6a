/*
 * Builds the six rigid motions of the molecule as vectors over the Cartesian coordinates,
 * normalises them and adds each to the force matrix with a large eigenvalue of its own. After the
 * caller has diagonalised the matrix, trivialResidual takes those shifts off again.
 */
#include "vib/trivial_modes.h"

#include <cmath>
#include <cstddef>

#include "vib/principal_axes.h"

namespace quorb {

std::array<double, 6> projectTrivialModes(PackedMatrix& matrix, const std::vector<Cartesian>& coordinates,
                                          const std::vector<double>& masses, bool massWeighted, bool polymer) {
    const std::size_t atoms = coordinates.size();
    const std::size_t n = 3 * atoms;
    // A copy is needed because principalAxes moves the points it is given.
    std::vector<Cartesian> centred = coordinates;
    const std::vector<double> weights = massWeighted ? masses : std::vector<double>(atoms, 1.0);
    const PrincipalAxes frame = principalAxes(centred, weights);

    std::array<std::vector<double>, 6> v;
    for (std::vector<double>& vector : v) vector.assign(n, 0.0);
    for (std::size_t i = 0; i < atoms; ++i) {
        const double b = massWeighted ? std::sqrt(masses[i]) : 1.0;
        Cartesian p{};
        for (std::size_t a = 0; a < 3; ++a)
            for (std::size_t c = 0; c < 3; ++c) p[a] += frame.axes[a][c] * centred[i][c];
        // Components in the principal frame: translations along the axes,
        // rotations about them.
        const std::array<Cartesian, 6> local = {{{b, 0.0, 0.0},
                                                 {0.0, b, 0.0},
                                                 {0.0, 0.0, b},
                                                 {0.0, b * p[2], -b * p[1]},
                                                 {b * p[2], 0.0, -b * p[0]},
                                                 {b * p[1], -b * p[0], 0.0}}};
        for (std::size_t k = 0; k < 6; ++k)
            for (std::size_t c = 0; c < 3; ++c) {
                // The vector is turned back from the principal frame to the molecular one, since
                // the matrix is in molecular coordinates.
                double molecular = 0.0;
                for (std::size_t a = 0; a < 3; ++a) molecular += frame.axes[a][c] * local[k][a];
                v[k][3 * i + c] = molecular;
            }
    }
    for (std::size_t k = 0; k < 6; ++k) {
        double squared = 0.0;
        for (double x : v[k]) squared += x * x;
        // A vanishing direction stays negligible instead of being blown up.
        const double scale = squared > 1.0e-5 ? 1.0 / std::sqrt(squared) : squared;
        const double polymerScale = polymer && k >= 3 ? 0.0 : 1.0;
        for (double& x : v[k]) x *= scale * polymerScale;
    }
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j <= i; ++j) {
            double sum = 0.0;
            // Because the vectors are mutually orthogonal, each shift acts on its own direction
            // only.
            for (std::size_t k = 0; k < 6; ++k) sum += trivialModeShifts[k] * v[k][i] * v[k][j];
            matrix(i, j) += sum;
        }
    return trivialModeShifts;
}

// 800.3 gives 0.3 and 799.8 gives -0.2, because adding 50 selects the nearest hundred. Values
// between -150 and 50 come back unchanged.
double trivialResidual(double eigenvalue) { return eigenvalue - 100.0 * std::trunc((eigenvalue + 50.0) * 0.01); }

}  // namespace quorb
