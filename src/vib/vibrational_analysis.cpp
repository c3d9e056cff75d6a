/*
 * Turns a force matrix into harmonic frequencies, reduced masses, force constants, travels and
 * mode vectors. The matrix is mass-weighted and a copy has its trivial modes projected and is
 * diagonalized; one loop then derives the per-mode values from each eigenvalue and its vector.
 * Mode k occupies n consecutive numbers from k * n in both mode arrays.
 */
#include "vib/vibrational_analysis.h"

#include <cmath>
#include <cstddef>

#include "scf/eigen_solvers.h"
#include "vib/trivial_modes.h"

namespace quorb {

namespace {

constexpr double centimetresPerSecondReciprocal = 5.308703905653088e-12;  // 1 / (2 pi c), s cm
constexpr double dynPerCmPerMillidynePerAngstrom = 1.0e5;
constexpr double travelFactor = 0.0063024;  // A sqrt(mdyn/A / cm^-1): sqrt(2 h c / 10^5)
constexpr double largestReducedMass = 100.0;

}  // namespace

// Avogadro's number turns "per amu" into "per gram" before the root. For 1 mdyn/A per amu, lambda
// is 1.0e5 and the result about 1303 cm^-1.
double frequencyOfEigenvalue(double lambda) {
    const double nu = centimetresPerSecondReciprocal * std::sqrt(avogadroNumber * std::abs(lambda));
    return lambda < 0.0 ? -nu : nu;
}

NormalModeAnalysis vibrationalAnalysis(const PackedMatrix& forceMatrix, const std::vector<Cartesian>& coordinates,
                                       const std::vector<double>& masses, bool polymer) {
    const std::size_t n = forceMatrix.order;
    std::vector<double> w(n);
    // The root of 2 makes up for forceMatrix holding half the second derivatives.
    for (std::size_t j = 0; j < n; ++j) w[j] = 1.4142136 / std::sqrt(masses[j / 3]);

    NormalModeAnalysis a;
    a.massWeightedMatrix = PackedMatrix(n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j <= i; ++j) a.massWeightedMatrix(i, j) = w[i] * forceMatrix(i, j) * w[j];

    // Projection works on a copy, so the returned massWeightedMatrix stays free of the shifts.
    PackedMatrix work = a.massWeightedMatrix;
    projectTrivialModes(work, coordinates, masses, true, polymer);
    std::vector<double> lambda;
    diagonalize(work.values, static_cast<int>(n), true, lambda, a.massWeightedModes);

    a.frequencies.resize(n);
    a.reducedMasses.resize(n);
    a.forceConstants.resize(n);
    a.travels.resize(n);
    a.cartesianModes = a.massWeightedModes;
    for (std::size_t k = 0; k < n; ++k) {
        const double eigenvalue = dynPerCmPerMillidynePerAngstrom * trivialResidual(lambda[k]);
        const double nu = frequencyOfEigenvalue(eigenvalue);
        double* c = &a.cartesianModes[k * n];
        // x = c / sqrt(m): the Cartesian displacement of unit mass-weighted length.
        double inverseMass = 0.0;
        for (std::size_t j = 0; j < n; ++j) {
            c[j] *= w[j] / 1.4142136;
            inverseMass += c[j] * c[j];
        }
        // Zero marks a reduced mass that is undefined or above the limit; force constant and
        // travel then become zero too.
        double mu = inverseMass > 0.0 ? 1.0 / inverseMass : 0.0;
        if (mu < 0.0 || mu > largestReducedMass) mu = 0.0;
        const double k_mdyn = mu * eigenvalue / dynPerCmPerMillidynePerAngstrom;
        double travel = std::abs(k_mdyn) > 1.0e-20 * std::abs(nu) ? travelFactor * std::sqrt(std::abs(nu / k_mdyn)) : 0.0;
        if (travel > 1.0) travel = 0.0;
        a.frequencies[k] = nu;
        a.reducedMasses[k] = mu;
        a.forceConstants[k] = k_mdyn;
        a.travels[k] = travel;
        double atomLengths = 0.0;
        for (std::size_t i = 0; i + 2 < n; i += 3)
            atomLengths += std::sqrt(c[i] * c[i] + c[i + 1] * c[i + 1] + c[i + 2] * c[i + 2]);
        // Scaling comes last because the reduced mass needs the unscaled displacements.
        if (atomLengths > 0.0)
            for (std::size_t j = 0; j < n; ++j) c[j] /= atomLengths;
    }
    return a;
}

}  // namespace quorb
