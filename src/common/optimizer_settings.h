#pragma once
// What the geometry optimiser FLEPO and its line search LINMIN take from
// the keyword line and the variable count: derived by their set-up before
// the calculation and fixed while it runs.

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
    bool printCycles = true;
    bool flepoDebug = false;
    bool dfp = false;
    bool restart = false;
    bool geoOk = false;
    double timeLimitSeconds = 3600.0;
    double dumpIntervalSeconds = 3600.0;
};

// Settings of LINMIN.
struct LineSearchSettings {
    double energyTolerance = 2.0e-5;  // kcal/mol
    double stepTolerance = 1.0e-4;
    double cosineThreshold = 0.8;
    double relativeAlphaTolerance = 1.0e-2;
    double absoluteAlphaTolerance = 1.0e-2;
    bool debug = false;
    bool alwaysFullScf = false;
};

}  // namespace quorb
