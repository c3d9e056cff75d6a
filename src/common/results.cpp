/*
 * Copies the energies and status of a calculation state into a result record and works out the
 * gradient length afresh, leaving the vibrations, the path and the reported flag at their
 * defaults.
 */
#include "common/results.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "common/calculation_state.h"
#include "common/dot_product.h"

namespace quorb {

Results resultsOf(const CalculationState& state) {
    // Keeps the sum inside the gradient vector when it is shorter than the variable count.
    const std::size_t used = std::min(state.variables.count, state.gradientVector.size());
    const double GNORM = state.variables.count > 0
                             ? std::sqrt(dotProduct(state.gradientVector.data(), state.gradientVector.data(),
                                                    static_cast<int>(used)))
                             : 0.0;
    Results results;
    results.heatOfFormation = state.heatOfFormation;
    results.electronicEnergy = state.electronicEnergy;
    results.GNORM = GNORM;
    results.exitReason = state.exitReason;
    results.scfStatus = state.scfStatus;
    results.scfCount = state.scfCount;
    return results;
}

}  // namespace quorb
