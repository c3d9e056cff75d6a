#pragma once
// The real atoms of the molecule with their orbital ranges, electron counts
// and occupancies.

#include <array>
#include <vector>

#include "common/packed_matrix.h"
#include "common/parameter_set.h"

namespace quorb {

struct MoleculeBasis {
    int realAtomCount = 0;
    // Per real atom (0-based atom index); orbital indices are 0-based and inclusive.
    std::vector<int> atomElement;
    std::vector<int> firstOrbital, lastSpOrbital, lastOrbital;
    int orbitalTotal = 0;
    int dOrbitalTotal = 0;
    int electronCount = 0;
    int alphaElectrons = 0, betaElectrons = 0;  // UHF only
    int closedLevels = 0;                        // RHF doubly occupied levels
    int lastOpenLevel = 0;                       // RHF last partly occupied level (count, 1-based)
    double openOccupancy = 0.0;
    double atomisationHeat = 0.0;  // kcal/mol
    std::vector<double> orbitalEnergies;         // eV, per orbital
    std::vector<double> initialDiagonalDensity;  // per orbital
    Hamiltonian hamiltonian = Hamiltonian::mndo;  // from the method keywords, MINDO/3 last
    bool uhf = false;
    int charge = 0;  // "CHARGE" value, truncated

    int orbitalCountOf(int atom) const { return lastOrbital[atom] - firstOrbital[atom] + 1; }
};

// Packed lower triangle over the real atoms, diagonal included, angstroms.
using InteratomicDistances = PackedMatrix;

struct PeptideLinkages {
    std::vector<std::array<int, 4>> entries;  // (O, C, N, X) real-atom numbers, 1-based
};

}  // namespace quorb
