#pragma once
// NLLSQ: minimises the sum of squares of the gradient components, so that
// it converges on any stationary point, a minimum or a transition state.
// The gradient is treated as a vector of residuals whose Jacobian is kept
// as a secant (Broyden) approximation in factored form J = Q R; each cycle
// takes a Levenberg-Marquardt step damped by the gradient norm and searches
// along it with LOCMIN.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <vector>

namespace quorb {

struct CalculationState;
struct JobIo;
struct JobSetup;

// Seven 32-bit words, written to the restart file as one block.
struct NllsqCounters {
    std::int32_t savedScfCount = 0;     // scfCount at the last dump
    std::int32_t cyclesDone = 0;
    std::int32_t sinceOrthogonal = 0;   // cycles since the last orthogonal search
    std::int32_t orthogonalIndex = 1;   // the axis of the last orthogonal search
    std::int32_t evaluations = 0;       // energy and gradient evaluations
    std::int32_t spare6 = 0, spare7 = 0;
};

// What NLLSQ carries from cycle to cycle, and what its restart file holds.
struct NllsqState {
    NllsqCounters counters;
    double heat = 0.0;        // kcal/mol, of x0
    double alf = 0.0;         // trial step of the next search, the step taken after it
    double ssq = 0.0;         // g.g at x0
    double dnorm = 0.0;       // |d| of the last direction
    std::vector<double> g;    // gradient at x0
    std::vector<double> x0;   // the point at the start of the cycle
    std::vector<double> Q, R; // the factors of J, n x n, column by column: Q[i + n j]
    std::vector<double> d;    // the last search direction
};

// Saves (mode 1 time-up, printing a deck that restarts the calculation,
// or 2 periodic) or restores (mode 0) NLLSQ's state with the density file.
// The file names its layout, the variable and atom counts; a missing,
// foreign, damaged or other molecule's file stops the job with a message
// (exit status 1).
void nllsqRestart(const JobSetup& setup, CalculationState& state, JobIo& io, int mode, NllsqState& nllsq);

// Minimises g.g over the first state.variables.count values of x.  On
// return x holds the final point, COMPFG has just been evaluated there
// with the gradient and lastScf = 1, heat is its heat of formation and
// state.exitReason is 10 (converged) or 12 (the "CYCLES=" limit).  A
// time-out or stop request dumps the restart file and ends the job (exit
// status 0); a point where no direction can be found stops it (exit 1).
void NLLSQ(const JobSetup& setup, CalculationState& state, JobIo& io, std::vector<double>& x, double& heat);

// What LOCMIN found along d: the best point's g.g, step, gradient and heat.
struct LocminResult {
    double ssq = 0.0;
    double alpha = 0.0;
    std::vector<double> gradient;
    double heat = 0.0;
    bool converged = false;  // ended on the bracket test with the start in the middle
    int evaluations = 0;
};

// Line search on g.g along d from x (where g.g is ssq), each point
// evaluated by COMPFG with its gradient; alf scales the first trial step.
// On return x is the best point seen (x itself when none was better than
// the trial points), with alpha made positive by reversing d if needed.
LocminResult LOCMIN(const JobSetup& setup, CalculationState& state, JobIo& io, std::vector<double>& x,
                    std::vector<double>& d, double ssq, double alf);

}  // namespace quorb
