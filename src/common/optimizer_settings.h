#pragma once
// What the geometry optimiser FLEPO and its line search LINMIN derive from
// the keyword line, the molecule and the variable count: set by their
// set-up before the calculation and fixed while it runs.  The plain
// keyword switches ("DFP", "RESTART", "GEO-OK", " T=", "FLEPO", "LINMIN",
// "FULSCF" ...) are read from JobSettings.

namespace quorb {

// Convergence settings of FLEPO.  gradientTolerance is the criterion the
// keywords give; a transition-state search scales its working copy in
// OptimizerState::gradientTolerance from gradientBase.
struct FlepoSettings {
    double xTolerance = 1.0e-4;
    double herbertTolerance = 1.0e-3;
    double heatTolerance = 2.0e-3;
    double gradientTolerance = 1.0;
    double attemptDrop = 0.3;  // kcal/mol
    double rootN = 1.0;
    double gradientBase = 1.0;
    bool printCycles = true;  // not "SADDLE", or with "DEBUG"
};

// Settings of LINMIN.
struct LineSearchSettings {
    double energyTolerance = 2.0e-5;  // kcal/mol
    double stepTolerance = 1.0e-4;
    double cosineThreshold = 0.8;
    double relativeAlphaTolerance = 1.0e-2;
    double absoluteAlphaTolerance = 1.0e-2;
};

}  // namespace quorb
