#pragma once
// What the geometry optimiser FLEPO and its line search keep between calls:
// the working gradient criterion, the two state blocks that go to the
// restart file, the inverse Hessian, the work vectors and the CPU budget.
// Their fixed settings are in JobSetup (common/optimizer_settings.h).

#include <array>
#include <cstdint>
#include <vector>

#include "common/packed_matrix.h"

namespace quorb {

// What a call of optimizerRestart does; stored in the restart file as word 9.
enum class RestartMode : std::int32_t { restore = 0, timeUpDump = 1, periodicDump = 2 };

// Nine 32-bit words, written to the restart file as one block in this order.
struct OptimizerCounters {
    std::int32_t cycle = 0;        // incremented at the start of every cycle
    std::int32_t updateCount = 0;  // +2 per update, 0 after a rebuild; only "zero or not" matters
    std::int32_t eventCount = 1;   // +1 per rebuild and per line search ("NUMBER OF COUNTS")
    bool rebuildPending = true;    // the next cycle starts with a rebuild of the inverse Hessian
    std::int32_t savedScfCount = 0;  // scfCount at the last dump
    // Word 6: the line searches had started (1) when the file was written; 7-8 spare.
    std::array<std::int32_t, 3> spare{};
    RestartMode restartMode = RestartMode::restore;
};

// Nine doubles, written to the restart file as one block in this order.
struct OptimizerReals {
    double alpha = 1.0;            // step length of the last search
    double cosine = 0.0;           // cosine between the direction and -g
    double directionNorm = 1.0;    // |p| of the last direction
    double predictedDrop = 1.0e15; // kcal/mol
    double probeStep = 0.01;       // displacement of the next rebuild probe
    double attemptReferenceEnergy = 1.0e15;  // kcal/mol, of the gradient-attempt counter
    double cycleTimeEstimate = 0.0;          // seconds
    double earlierRunsSeconds = 0.0;         // CPU time of the runs before a restart
    double searchCosine = 0.0;     // searchCosine at the dump, so that a resumed run continues alike
};

// Progress of a reaction path, saved with the optimiser's restart file.
struct PathHistory {
    int pointIndex = 1;  // next point of the path to compute; stored negative by a dump taken before it began
    std::vector<std::array<double, 3>> variableHistory;  // per variable, last three path points, oldest first
    std::array<double, 3> coordinateHistory{};           // reaction coordinate at those points
};

// The optimiser's cycle-to-cycle bookkeeping beyond the counters and reals:
// saved in the restart file too, so that a resumed run takes the same
// decisions as the interrupted one would have.
struct FlepoCycleState {
    double lastLoweringEnergy = 1.0e6;  // energy of the last cycle that lowered it by 1.0e-7 or more
    int stationaryCycles = 0;
    int smallSteps = 0;
    int gradientAttempts = 1;
    bool justRebuilt = false;
    bool lowerFound = true;
    bool searchConverged = true;
};

struct OptimizerState {
    // The gradient criterion in force: JobSetup::optimizer.gradientTolerance
    // at the set-up; a transition-state search scales it to the gradient it
    // starts from, and later FLEPO calls of the calculation keep that scale.
    double gradientTolerance = 1.0;
    // FLEPO has run in this calculation: its CPU budget is running and a
    // restart file, if asked for, has been read.
    bool started = false;
    OptimizerCounters counters;
    OptimizerReals reals;
    PackedMatrix inverseHessian;
    // Work vectors, one value per variable.
    std::vector<double> lastPoint, lastGradient, searchDirection, probePoint, probeGradient, hessianTimesY;
    // CPU budget (seconds): what is left, the time stamp of the last check,
    // the budget at the last dump.
    double timeLeft = 3600.0;
    double timeStamp = 0.0;
    double budgetAtLastDump = 3600.0;

    // The line searches have started in this calculation (LINMIN's first
    // step length and search cosine are set); saved in the restart file.
    bool lineSearchStarted = false;

    FlepoCycleState cycleState;
    bool firstRestore = true;  // the first restore of the process prints its messages
    PathHistory path;
};

}  // namespace quorb
