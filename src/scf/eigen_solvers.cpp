#include "scf/eigen_solvers.h"

namespace quorb {

// Probes the arithmetic by halving: eta is the last power of two kept above
// 1e-38 (or above underflow), eps the last power of two that still changes 1.
MachinePrecision machinePrecision() {
    MachinePrecision precision;
    volatile double eta = 1.0;
    while (!(eta / 2.0 == 0.0 || eta < 1.0e-38)) eta = eta / 2.0;
    volatile double eps = 1.0;
    while (true) {
        volatile double onePlusHalf = 1.0 + eps / 2.0;
        if (onePlusHalf == 1.0 || eps < 1.0e-17) break;
        eps = eps / 2.0;
    }
    precision.eta = eta;
    precision.eps = eps;
    return precision;
}

}  // namespace quorb
