#pragma once
// What the integrals and the SCF leave for each other, the report and the
// analyses.

#include <array>
#include <vector>

#include "common/packed_matrix.h"

namespace quorb {

// Two-centre two-electron integrals of all atom pairs in pair order (eV).
// Pair (i, j), j < i (j <= i for polymers): 100 values when both atoms are
// heavy (distribution k of i, l of j at 10*k + l, 0-based), 10 when one is,
// 1 when both are hydrogen-like; MINDO/3 one per pair.
// Sized to the molecule by buildCoreHamiltonian (plain or polymer layout).
struct TwoElectronStore {
    std::vector<double> values;
    // Polymers: Coulomb integrals summed over images, and exchange of the nearest image.
    std::vector<float> coulombValues, exchangeValues;
    // With "ANALYT": the 22 local integrals of every multipole-model pair of
    // the last build, in pair order, for the analytic derivatives.
    std::vector<std::array<double, 22>> localIntegralRecords;
};

struct CoreHamiltonian {
    PackedMatrix H;                 // one-electron matrix, eV
    double coreRepulsion = 0.0;     // E_N, eV
    // Uniform external electric field (atomic units) for polarisabilities.
    std::array<double, 3> externalField{};
};

// Six-Gaussian expansions of the s and p Slater orbitals ("ANALYT") for the
// element types of the molecule; slot 0 s, slots 1..3 px, py, pz.
constexpr int maxGaussianTypes = 10;
struct GaussianExpansionTable {
    bool built = false;
    std::vector<int> elements;  // element of each type, in order of first appearance
    std::array<std::array<std::array<double, 6>, 4>, maxGaussianTypes> coefficients{}, exponents{};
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
