#pragma once
// What the SCF keeps between calls: settings read at set-up, the level
// shift, the switching flags and the stores of the convergence accelerators.
// setUpScf initialises all of it once the molecule is set up.

#include <array>
#include <cstddef>
#include <vector>

#include "common/packed_matrix.h"

namespace quorb {

// Which two-centre Fock scheme serves the run, fixed at set-up.
struct FockScheme {
    bool mindo = false;    // one Coulomb/exchange value per atom pair
    bool polymer = false;  // translation vectors: Coulomb and exchange lists, self pairs
    std::vector<std::size_t> rowStart;  // packed index of (i, 0) for every orbital i
};

// Three-point extrapolation and damping of one spin's density.
struct DensityHistory {
    PackedMatrix previous;                // density of the previous iteration
    std::vector<double> twoBackDiagonal;  // diagonal two iterations back
};

// Direct inversion in the iterative subspace for one spin.
struct PulayHistory {
    static constexpr int innerProductOrder = 20;
    std::vector<double> fockStore, errorStore;  // historyCapacity blocks of L values
    std::array<double, innerProductOrder * innerProductOrder> innerProducts{};  // B(i, j) at i*20 + j
    int historyCapacity = 6;
    int historyCount = 0;
    int lastSlot = 0;  // 0-based slot last written
    bool start = true;
};

// Camp-King line search in the space of orbital rotations, one spin.
struct CampKingState {
    static constexpr int splineCapacity = 12;
    int mode = 0;  // 1 save a reference, 2 diagonalised since, 3 predicted orbitals pending
    std::vector<double> savedVectors;  // corresponding occupied then virtual columns, n*n
    std::vector<double> angles;        // rotation angles, largest first
    PackedMatrix referenceFock;        // Fock matrix of the reference orbitals
    double previousHeat = 0.0;         // eV, energy of the reference orbitals
    double referenceSlope = 0.0;       // dE/dX at X = 1
    double currentX = 0.0;
    std::array<double, splineCapacity> splineX{}, splineF{}, splineDF{};
    int splinePointCount = 0;
    double lowerX = 0.0, upperX = 0.0;
    double bestX = 0.0, bestEnergy = 0.0, bestSlope = 0.0;
};

// What the SCF carries from one call to the next besides the densities: a
// run resumed from a restart file takes it back so that its next SCF goes
// exactly as the interrupted run's would have.
// Each field is the copy of the ScfState or orbital field it is named for.
struct ScfCarryOver {
    double shiftTarget = 0.0, previousShiftTarget = 0.0;
    double densityChange = 0.0, betaDensityChange = 0.0, energyChange = 0.0;
    double levelShift = 0.0, betaLevelShift = 0.0;
    bool fastMode = false, densitySettled = false;
    std::array<std::vector<double>, 2> previousDensity, twoBackDiagonal;
    std::vector<double> C, EIGS, betaVectors, betaEigenvalues;
};

struct ScfState {
    // Set by the set-up and cleared when the first SCF begins: that SCF
    // reads the "OLDENS" densities, announces the criterion, starts as a
    // first SCF (lastScf 0) and follows the "FILL=" orbital.
    bool firstScfPending = false;

    // Criteria and limits.
    double eps2 = 0.0;  // 2*23.061*machine epsilon
    double SCFCRT = 1.0e-6;
    double densityCriterion = 1.0e-4;
    double switchThreshold = 0.1;
    int iterationLimit = 200;

    // Level shift.
    double shiftKeyword = -15.0;
    double levelShift = 1.0, betaLevelShift = 0.0;
    double shiftTarget = -15.0, previousShiftTarget = 0.0, shiftCeiling = 20.0;

    // Progress measures and switches.
    double densityChange = 1.0, betaDensityChange = 0.0;
    double energyChange = 0.0;  // kcal/mol
    bool fastMode = false;
    bool densitySettled = false;
    bool useCampKing = false, usePulay = false, convergersOn = false;

    // Occupancy counts.
    int alphaFullLevels = 0, alphaLastLevel = 0, betaFullLevels = 0, betaLastLevel = 0;
    int ciOrbitalCount = 0;
    int fillOrbital = 0;  // "FILL=" orbital number, 0 when absent

    // Flags read at set-up.
    bool uhf = false, openShells = false, ci = false, force = false, capped = false;
    bool debug = false, saddle = false, printEigenvalues = false, printEveryIteration = false;
    bool printOneElectron = false, printDensity = false, printFock = false, printVectors = false;
    bool printIterations = false, printTimes = false;

    // Set when an SCF ends without self-consistency (the job is then stopped).
    bool convergenceFailed = false;

    FockScheme fockScheme;  // two-centre scheme of the method and molecule

    // Convergence accelerators, index 0 alpha (or restricted), 1 beta.
    std::array<DensityHistory, 2> densityHistory;
    double largestDiagonal = 2.0;  // bound of a diagonal density: 2 restricted, 1 unrestricted
    std::array<PulayHistory, 2> pulay;
    bool pulayDebug = false;
    std::array<CampKingState, 2> campKing;
    bool campKingDebug = false;

    // Orbital following for "FILL=".
    std::vector<double> followedOrbital;
};

}  // namespace quorb
