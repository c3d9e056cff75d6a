#pragma once
// The settings of the gradient driver, fixed when the molecule is set up,
// and those of the Cartesian derivatives.

#include <array>

namespace quorb {

struct CartesianDerivativeSettings {
    bool analytic = false;  // "ANALYT"
    bool print = false;     // "DCART"
    bool central = false;   // "FORCE" or "PRECISE": central differences of the pair energies
};

// What the gradient driver derives from the keywords and the molecule; its
// plain switches ("DERIV", "TIME", "1SCF") are read from JobSettings.
struct GradientSettings {
    // Open-shell RHF or C.I.: the SCF energy is not stationary in the
    // density that the Cartesian derivatives use.
    bool slowSystem = false;
    // Incoming gradient norm at or below which a slow system refreshes its
    // full-SCF error terms, kcal/mol per A or radian.
    double fullScfThreshold = 1.0;
    // "PRECISE": the error terms come from central full-SCF differences
    // (two SCFs per variable) instead of one-sided ones.
    bool centralErrorTerms = false;
    std::array<double, 3> stepBySlot{1.0e-7, 1.0e-7, 1.0e-7};  // A or radian
};

}  // namespace quorb
