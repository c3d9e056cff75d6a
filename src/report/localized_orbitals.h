#pragma once
// Localised orbitals: the occupied molecular orbitals rotated two at a time
// to make the sum over orbitals and atoms of the squared atomic populations
// as large as it goes (a population localisation), printed with their
// composition.

#include <ostream>
#include <vector>

#include "common/molecule_basis.h"

namespace quorb {

struct LocalizedOrbitals {
    int orbitalCount = 0;                  // m localised orbitals
    std::vector<double> C;                 // m columns of orbitalTotal coefficients, in order of energy
    std::vector<double> energies;          // eV, ascending
    int sweeps = 0;
    double localisationValue = 0.0;        // sum over orbitals and atoms of q_A^2 after the last sweep
    std::vector<double> valueAfterSweep;   // the same after each sweep
};

// Localises the first m columns of C (columns of basis.orbitalTotal
// coefficients) with the canonical energies of all orbitals; C and the
// energies themselves are left as they are.
LocalizedOrbitals localizeOrbitals(const MoleculeBasis& basis, const std::vector<double>& C, int m,
                                   const std::vector<double>& energies);

// Population of each real atom in column `orbital` of `C`.
std::vector<double> orbitalAtomPopulations(const MoleculeBasis& basis, const std::vector<double>& C, int orbital);

// Localises and prints: the sweeps and localisation value, the composition
// of each orbital by atom, then the orbitals with their energies.
void printLocalizedOrbitals(const MoleculeBasis& basis, std::ostream& out, const std::vector<double>& C, int m,
                            const std::vector<double>& energies);

}  // namespace quorb
