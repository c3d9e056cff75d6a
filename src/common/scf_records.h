#pragma once
// What the integrals and the SCF leave for each other, the report and the
// analyses.

#include <vector>

#include "common/packed_matrix.h"

namespace quorb {

// Two-centre two-electron integrals of all atom pairs in pair order (eV).
// Pair (i, j), j < i (j <= i for polymers): 100 values when both atoms are
// heavy (distribution k of i, l of j at 10*k + l, 0-based), 10 when one is,
// 1 when both are hydrogen-like; MINDO/3 one per pair.
struct TwoElectronStore {
    std::vector<double> values;
    // Polymers: Coulomb integrals summed over images, and exchange of the nearest image.
    std::vector<float> coulombValues, exchangeValues;
};

struct CoreHamiltonian {
    PackedMatrix H;                 // one-electron matrix, eV
    double coreRepulsion = 0.0;     // E_N, eV
};

struct DensityMatrices {
    PackedMatrix P, PA, PB;
};

struct FockMatrices {
    PackedMatrix F, FB;
};

// Eigenvectors column by column: column k occupies [k*n, k*n + n).
struct MolecularOrbitals {
    std::vector<double> C, EIGS;
    std::vector<double> betaVectors, betaEigenvalues;
};

}  // namespace quorb
