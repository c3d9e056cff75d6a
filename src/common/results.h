#pragma once
// What a calculation driver hands to the final report: the heat and the
// status of the point it ended on.

#include <optional>
#include <vector>

#include "common/vibration_results.h"

namespace quorb {

struct CalculationState;

// One point of a reaction path or grid: the coordinates stepped (A, or
// degrees for angles) and the heat optimised there.
struct PathPointResult {
    double coordinate = 0.0;
    std::optional<double> secondCoordinate;  // grids only
    double heatOfFormation = 0.0;            // kcal/mol
};

struct Results {
    double heatOfFormation = 0.0;   // kcal/mol
    double electronicEnergy = 0.0;  // eV
    double GNORM = 0.0;             // length of the gradient of the variables in use, kcal/mol per A or radian
    int exitReason = 0;             // why the driver stopped
    int scfStatus = 0;              // 2 when the last SCF did not reach self-consistency
    int scfCount = 0;               // SCF calculations of the run
    bool reported = false;          // the final report of this point has been written

    // A force calculation: frequencies, normal modes and thermochemistry.
    std::optional<VibrationResults> vibrations;
    // A reaction path or grid: every point, in the order computed.
    std::vector<PathPointResult> path;
};

// The results as the calculation state holds them now.  GNORM is worked
// out from state.gradientVector over the variables in use: the optimiser's
// own GNORM may hold a working value (a transition-state search scales
// its criterion with it).
Results resultsOf(const CalculationState& state);

}  // namespace quorb
