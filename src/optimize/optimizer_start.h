#pragma once
// How FLEPO and the single point begin a calculation: the start values,
// the CPU budget, the work vectors and the start point read back from a
// restart file.

#include <cstddef>
#include <vector>

namespace quorb {

struct CalculationState;
struct JobIo;
struct JobSettings;
struct JobSetup;
struct OptimizationVariables;
struct OptimizerState;

// |v| over the first n values.
double norm(const std::vector<double>& v, std::size_t n);

// xparam, when shorter than the variable count, is filled from the variables.
void fillFromVariables(const OptimizationVariables& variables, std::vector<double>& xparam);

// The CPU budget is the " T=" time limit less what the job has used so far;
// checking the stop request first lets an operator's stop count against it.
void startCpuBudget(const JobSettings& settings, OptimizerState& optimizer, JobIo& io);

// One value per variable in every work vector and the inverse Hessian, and
// at least as many in the gradient.
void sizeWorkVectors(OptimizerState& optimizer, std::vector<double>& gradient, std::size_t n);

// Reads the optimiser back from the restart file: xparam, heat, the state
// blocks, and the line searches where the interrupted run left them.
// Prints the CPU time of the earlier runs and returns it (seconds).
double restoreStartPoint(const JobSetup& setup, CalculationState& state, JobIo& io, std::vector<double>& xparam,
                         double& heat);

}  // namespace quorb
