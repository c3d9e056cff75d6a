#pragma once
// What the SCF set-up derives for the whole job: the combined print flags,
// the criteria and limits, the occupancy counts and the two-centre Fock
// scheme.  setUpScf writes it once the molecule is set up; the SCF reads it
// as const.

#include <cstddef>
#include <vector>

namespace quorb {

// Which two-centre Fock scheme serves the run.
struct FockScheme {
    bool mindo = false;    // one Coulomb/exchange value per atom pair
    bool polymer = false;  // translation vectors: Coulomb and exchange lists, self pairs
    std::vector<std::size_t> rowStart;  // packed index of (i, 0) for every orbital i
};

struct ScfSettings {
    // Criteria and limits.
    double eps2 = 0.0;  // 2*23.061*machine epsilon
    double SCFCRT = 1.0e-6;
    double densityCriterion = 1.0e-4;  // largest density change of a converged SCF
    double switchThreshold = 0.1;      // density change below which the fast mode may start
    // Closed shells without a chosen converger go over to the fast mode
    // after their second iteration at the latest.
    bool earlyFastMode = false;
    // Closed shells in the fast mode extrapolate the pseudo-diagonalisation's
    // rotations over its last steps instead of extrapolating densities, from
    // their first iteration on, until the heat rises or stalls.
    bool extrapolateRotations = false;
    int iterationLimit = 200;
    // Pseudo-diagonalisation also rotates the couplings below its usual
    // floor, so that the density converges to densityCriterion instead of
    // stopping where the rotations stop (about 1e-7 of the level gap).
    bool rotateSmallCouplings = false;

    // Occupancy counts.
    int alphaFullLevels = 0, alphaLastLevel = 0, betaFullLevels = 0, betaLastLevel = 0;
    int ciOrbitalCount = 0;
    int fillOrbital = 0;  // "FILL=" orbital number, 0 when absent

    // Flags of the molecule and the combined print flags ("DEBUG" with
    // "1ELEC", "DENS", "FOCK", "VECT"); the plain keyword switches are read
    // from JobSettings.
    bool openShells = false, ci = false, capped = false;
    bool printOneElectron = false, printDensity = false, printFock = false, printVectors = false;

    FockScheme fockScheme;         // two-centre scheme of the method and molecule
    double largestDiagonal = 2.0;  // bound of a diagonal density: 2 restricted, 1 unrestricted
};

}  // namespace quorb
