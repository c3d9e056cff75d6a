#pragma once
// What the SCF changes as it runs and keeps between calls: the level shift,
// the progress measures, the switching flags and the stores of the
// convergence accelerators.  setUpScf sets the starting values once the
// molecule is set up; what it fixes for the whole job is in ScfSettings.

#include <array>
#include <cstddef>
#include <vector>

#include "common/packed_matrix.h"

namespace quorb {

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

    // Level shift.  shiftKeyword starts from "SHIFT=" and changes when the
    // convergers are forced on and when a later call lets them go.
    double shiftKeyword = -15.0;
    double levelShift = 1.0, betaLevelShift = 0.0;
    double shiftTarget = -15.0, previousShiftTarget = 0.0, shiftCeiling = 20.0;

    // Progress measures and switches.
    double densityChange = 1.0, betaDensityChange = 0.0;
    double energyChange = 0.0;  // kcal/mol
    bool fastMode = false;
    bool densitySettled = false;
    // Start from "CAMP"/"PULAY"; forced on near the iteration limit.
    bool useCampKing = false, usePulay = false, convergersOn = false;

    // Set when an SCF ends without self-consistency (the job is then stopped).
    bool convergenceFailed = false;

    // Convergence accelerators, index 0 alpha (or restricted), 1 beta.
    std::array<DensityHistory, 2> densityHistory;
    std::array<PulayHistory, 2> pulay;
    std::array<CampKingState, 2> campKing;

    // Orbital following for "FILL=".
    std::vector<double> followedOrbital;
};

}  // namespace quorb
