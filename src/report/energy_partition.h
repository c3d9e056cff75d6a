#pragma once
// The total energy of the SCF (electronic energy plus core-core repulsion)
// split into one-centre terms per atom and two-centre terms per atom pair.

#include <ostream>
#include <vector>

#include "common/packed_matrix.h"

namespace quorb {

struct CalculationState;
struct JobSetup;

// Atom x atom matrices (packed over the real atoms, eV): the two-centre
// terms off the diagonal; `total` holds E1 + E2 of each atom on its
// diagonal.
struct EnergyPartition {
    PackedMatrix resonance, exchange, resonancePlusExchange, electronRepulsion, nuclearAttraction,
        nuclearRepulsion, coulomb, total;
    std::vector<double> oneElectron, twoElectron;  // E1(A), E2(A)
    double oneCentreSum = 0.0;                     // sum of E1 + E2
    double twoCentreSum = 0.0;                     // every two-centre term
};

// The partition of the energy of the SCF that `state` holds (H, the
// densities, the Cartesian coordinates).  Restricted densities are split
// into equal alpha and beta halves.  Molecules only (no translation vectors).
EnergyPartition partitionEnergy(const JobSetup& setup, const CalculationState& state);

// partitionEnergy, printed as its matrices and a summary.
void printEnergyPartition(const JobSetup& setup, const CalculationState& state, std::ostream& out);

}  // namespace quorb
