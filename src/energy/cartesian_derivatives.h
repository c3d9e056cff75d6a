#pragma once
// Cartesian derivatives of the energy for the densities of the last SCF.
// With the densities fixed only the pair terms of the energy depend on the
// geometry, so the derivative is a sum over atom pairs of the derivatives of
// two-atom energies, plus that of the peptide-twist correction.

#include <array>
#include <cstddef>
#include <vector>

#include <iosfwd>

#include "common/calculation_state.h"
#include "common/job_setup.h"
#include "integrals/one_electron_pair_block.h"

namespace quorb {

constexpr int maxPairOrbitals = 18;
constexpr std::size_t pairTriangleSize = 171;  // packed triangle of 18 orbitals

// Density blocks of one atom pair: the packed lower triangles of P, PA and
// PB over the orbitals of A followed by those of B.
struct PairDensity {
    int orbitalsA = 0, orbitalsB = 0;
    std::array<double, pairTriangleSize> P{}, PA{}, PB{};
};

// Copies the blocks of the atoms whose orbitals start at firstA and firstB
// (0-based) from the molecule's densities.
void takePairDensity(const DensityMatrices& density, int firstA, int orbitalsA, int firstB, int orbitalsB,
                     PairDensity& pair);

// What is common to every pair energy of the job; the images of B are
// handled by the caller (no translations in the pair block model).
struct PairModel : PairBlockModel {
    bool unrestricted = false;
    double cutoffAngstrom = moleculeCutoffAngstrom;  // polymerCutoffAngstrom for polymers, as in the core Hamiltonian
};

// The model of the job's method and parameters; polymers (translations)
// take the polymer cut-off.
PairModel pairModel(const JobSetup& setup, const TranslationVectors& translations);

// Energy (eV) of atoms A at xA and B at xB as an isolated two-atom system
// with the fixed densities of `density`, up to terms that do not depend on
// the pair geometry: resonance, electron-core attraction, two-centre
// Coulomb and (withExchange) exchange terms, and the core-core repulsion.
double pairEnergy(const PairModel& model, const PairDensity& density, const PairAtom& A, const PairAtom& B,
                  const Cartesian& xA, const Cartesian& xB, bool withExchange = true);

// -2 x 23.061 dE/dxA (kcal/mol per A) of pairEnergy, exactly: the same
// energy expression applied to the derivatives of the pair's integrals
// (Gaussian overlaps, the multipole or MINDO/3 integrals in the local
// frame with their rotation, the core repulsion).  The model must use the
// Gaussian overlaps of "ANALYT".
Cartesian analyticPairDerivative(const PairModel& model, const PairDensity& density, const PairAtom& A,
                                 const PairAtom& B, const Cartesian& xA, const Cartesian& xB, bool withExchange = true);

// Periodic images per atom: 3 to the power of the number of translation
// vectors (1 for a molecule).
int imagesPerAtom(const TranslationVectors& translations);

// The positions DCART and DERIV work with: every real atom followed by its
// images at c1 T1 + c2 T2 + c3 T3, each c in -1..1 for the vectors that
// exist, c3 fastest.  The atom itself is the middle image.
std::vector<Cartesian> positionsWithImages(const TranslationVectors& translations, const std::vector<Cartesian>& atoms);

// D = -2 dE/dx (kcal/mol per A) at every position of `positions` (laid out
// as positionsWithImages; a polymer's atoms alone are given their images),
// for the current densities of state.density and the cell of
// state.translations.  With "DCART" the derivatives are printed on `report`.
void DCART(const JobSetup& setup, const CalculationState& state, std::ostream& report,
           const std::vector<Cartesian>& positions, std::vector<Cartesian>& D);

}  // namespace quorb
