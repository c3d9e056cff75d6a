#include "common/results.h"

#include "common/calculation_state.h"

namespace quorb {

Results resultsOf(const CalculationState& state) {
    return Results{state.heatOfFormation, state.electronicEnergy, state.GNORM,
                   state.exitReason,      state.scfStatus,        state.scfCount};
}

}  // namespace quorb
