#pragma once
// POWSQ, the SIGMA optimiser: drives the gradient to zero, so that it
// converges on minima and transition states alike.  A matrix of gradient
// responses is built one variable at a time by finite differences; each
// cycle finds the combination of its rows that cancels the gradient in the
// least-squares sense, searches along the matching displacement with
// SEARCH, and replaces one row by the gradient change actually seen.

#include <cstdint>
#include <vector>

#include "common/packed_matrix.h"

namespace quorb {

struct CalculationState;
struct JobIo;
struct JobSetup;

// What POWSQ carries from cycle to cycle, and what its restart file holds.
struct PowsqState {
    std::vector<double> H;      // n x n, column by column: H[i + n j]; row i belongs to variable (or step) i
    std::vector<double> S;      // n x n, column k: the displacement of row k per unit coefficient
    PackedMatrix P;             // H H^T, rebuilt every cycle
    std::vector<double> GMIN1;  // gradient at the best point of the last search
    std::vector<double> GNEXT1; // gradient at the best point before that
    double AMIN = 0.0, ANEXT = 0.0;  // their steps along the last search vector
    double GMIN = 0.0;               // smallest gradient norm found
    double alpha = 0.1;              // SEARCH's trial step
    double alphaB = 0.0;             // SEARCH's second secant point
    std::int32_t looks = 0;          // SEARCH's evaluations
    std::int32_t hessianPoint = 1;   // next variable of the finite-difference phase; -99 once H is built
    double heat = 0.0;               // kcal/mol, of the last evaluation
};

// Saves (mode 1 time-up, printing a deck that restarts the calculation,
// or 2 periodic) or restores (mode 0) POWSQ's state with the density file.
// The file names its layout, the variable and atom counts; a missing,
// foreign, damaged or other molecule's file stops the job with a message
// (exit status 1).
void powsqRestart(const JobSetup& setup, CalculationState& state, JobIo& io, int mode, const std::vector<double>& x,
                  PowsqState& powsq, std::vector<double>* restoredX = nullptr);

// Minimises the gradient norm over the first state.variables.count values
// of x.  On return x holds the final point, COMPFG has just been evaluated
// there with lastScf = 1, heat is its heat of formation, gradientVector
// and GNORM belong to the best point and exitReason is 11.  A time-out or
// stop request dumps the restart file and ends the job (exit status 0).
void POWSQ(const JobSetup& setup, CalculationState& state, JobIo& io, std::vector<double>& x, double& heat);

}  // namespace quorb
