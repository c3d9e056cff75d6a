#pragma once
// The one-electron block of an atom pair: the resonance integrals between
// the orbitals of the two atoms and the attraction of each atom's electrons
// by the other atom's core.  The core Hamiltonian adds it to H for every
// pair; the Cartesian derivatives evaluate it at displaced positions.

#include <algorithm>
#include <array>

#include "common/geometry_table.h"
#include "integrals/overlap.h"
#include "integrals/two_electron.h"

namespace quorb {

struct ParameterSet;
struct GaussianExpansionTable;

// A capped bond (element 102) has resonance integrals only with atoms
// within this reach (1.8 as a single-precision value).
constexpr double cappedBondReachAngstrom = static_cast<double>(1.8f);

// Separations at which the multipole integrals stop changing.
constexpr double moleculeCutoffAngstrom = 1.0e10;
constexpr double polymerCutoffAngstrom = 60.0;

// Shells (s; s, p; s, p, d) and s/p orbitals of an atom with `orbitals`
// valence orbitals.
constexpr int shellsOfOrbitals(int orbitals) { return orbitals <= 0 ? 0 : orbitals == 1 ? 1 : orbitals <= 4 ? 2 : 3; }
constexpr int spOrbitals(int orbitals) { return std::min(orbitals, 4); }

// One atom as its pair blocks need it, prepared once.
struct PairAtom {
    int element = 0;
    int orbitals = 0;  // valence orbitals: 0, 1, 4 or 9 (2 for Cs, Ba)
    OverlapAtom overlap;  // shells limited to those the atom carries
    IntegralAtom integrals;
    // Resonance factor per orbital: half of BETAS, BETAP, BETAD (eV); for
    // MINDO/3 the valence-state ionisation energy, scaled per pair by beta3.
    std::array<double, 9> resonanceFactor{};
};

PairAtom pairAtom(const ParameterSet& parameters, const IntegralMethod& method, int element, int orbitals);

// What the pair blocks of a job share.
struct PairBlockModel {
    IntegralMethod method;
    const ParameterSet* parameters = nullptr;
    const GaussianExpansionTable* gaussians = nullptr;
    bool gaussianOverlaps = false;  // "ANALYT": the overlaps come from the Gaussian expansions
    // The overlaps are summed over the images of the second atom at
    // c1 T1 + c2 T2 + c3 T3, c = -1, 0, 1 for the first translationCount
    // vectors of *translations (none when the count is 0).
    const std::array<std::array<double, 3>, 3>* translations = nullptr;
    int translationCount = 0;
};

// Resonance integrals (eV) of A at xA with B at xB, A's orbitals by B's:
// S(mu,nu) (b_mu + b_nu) with the resonance factors b (times the pair's
// beta3 for MINDO/3), or -2 S(mu,nu) sqrt(b_mu b_nu) when either atom has
// d orbitals.  Zero for a capped bond beyond its reach.
void pairResonance(const PairBlockModel& model, const PairAtom& A, const PairAtom& B, const Cartesian& xA,
                   const Cartesian& xB, PairOverlapBlock& resonance);

// Adds the one-electron block of the pair to the packed lower triangle h,
// whose orbitals of A start at firstA and those of B at firstB: the
// resonance integrals to the A-B elements, then `weight` times the
// electron-core blocks of `terms` (the pair's integrals at the same
// positions) to the one-centre blocks of A and of B.  For an atom with its
// own images (firstA = firstB) the resonance block falls on the atom's
// one-centre block, of which the lower triangle is taken.
void addOneElectronPairBlock(const PairBlockModel& model, const PairAtom& A, const PairAtom& B, const Cartesian& xA,
                             const Cartesian& xB, const PairIntegralTerms& terms, double weight, int firstA,
                             int firstB, double* h);

// The derivatives of that block with respect to the components k of xA,
// added to h[k]: the resonance integrals of the overlap derivatives (the
// Gaussian overlaps of "ANALYT"; the model must use them) and `weight`
// times the electron-core derivatives in derivativeTerms[k].
void addOneElectronPairBlockDerivatives(const PairBlockModel& model, const PairAtom& A, const PairAtom& B,
                                        const Cartesian& xA, const Cartesian& xB,
                                        const std::array<PairIntegralTerms, 3>& derivativeTerms, double weight,
                                        int firstA, int firstB, const std::array<double*, 3>& h);

}  // namespace quorb
