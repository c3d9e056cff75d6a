#include "common/results.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "common/calculation_state.h"
#include "common/dot_product.h"

namespace quorb {

Results resultsOf(const CalculationState& state) {
    const std::size_t used = std::min(state.variables.count, state.gradientVector.size());
    const double GNORM = state.variables.count > 0
                             ? std::sqrt(dotProduct(state.gradientVector.data(), state.gradientVector.data(),
                                                    static_cast<int>(used)))
                             : 0.0;
    return Results{state.heatOfFormation, state.electronicEnergy, GNORM,
                   state.exitReason,      state.scfStatus,        state.scfCount, false, std::nullopt};
}

}  // namespace quorb
