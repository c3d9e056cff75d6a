#pragma once
// Harmonic frequencies and normal modes from a Cartesian force matrix.

#include <vector>

#include "common/geometry_table.h"
#include "common/packed_matrix.h"

namespace quorb {

struct NormalModeAnalysis {
    // Per mode, ascending by eigenvalue; imaginary frequencies are negative.
    // The last 3N - (genuine count) entries are the translations and
    // rotations, left with the residual of their shift.
    std::vector<double> frequencies;    // cm^-1
    std::vector<double> reducedMasses;  // amu: 1 / sum of the squared mass-weighted components over the masses
    std::vector<double> forceConstants; // mdyn/A: reduced mass times the eigenvalue
    std::vector<double> travels;        // A: turning point of a classical oscillator of energy h nu
    // Mode k at k * 3N.  Cartesian displacements scaled so that the lengths
    // of the atoms' displacements sum to 1; and the orthonormal mass-weighted
    // eigenvectors.
    std::vector<double> cartesianModes;
    std::vector<double> massWeightedModes;
    // The force matrix mass weighted, w_i F_ij w_j with w = sqrt(2/m),
    // without the trivial shifts.
    PackedMatrix massWeightedMatrix;
};

// forceMatrix: half the second derivatives of the heat of formation over
// the 3N Cartesian coordinates of `coordinates` (A, atom-major), in
// millidyne/A; masses in amu, one per atom.  A polymer keeps its rotations.
NormalModeAnalysis vibrationalAnalysis(const PackedMatrix& forceMatrix, const std::vector<Cartesian>& coordinates,
                                       const std::vector<double>& masses, bool polymer);

// Frequency (cm^-1, negative when imaginary) of an eigenvalue of the
// mass-weighted matrix in dyn/cm per amu.
double frequencyOfEigenvalue(double lambda);

// Avogadro's number as the force calculation uses it.
inline constexpr double avogadroNumber = 6.023e23;

}  // namespace quorb
