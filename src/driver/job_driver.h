#pragma once
#include <iosfwd>
#include <string_view>

#include "common/job.h"

namespace quorb {

// One job: reads and explains the deck, sets up the molecule, prepares the
// variable list and runs one calculation driver; ends with the CPU-time
// line and " == QUORB DONE ==".  job.deck and the report are attached by
// the caller.  Stops (errors, drivers that end the run) throw JobStop.
void runJob(Job& job);

// User CPU seconds of the process plus 1.0e6 s once a stop request (a
// non-empty stop-request file) has been seen; the operator-stop message is
// written to the report the first time only.
double cpuSeconds(Job& job);

// One "COMPUTATION TIME = ..." line in days, hours, minutes and seconds.
void printComputationTime(std::ostream& out, double seconds);

// Sum of a[i] * b[i], i = 0 .. n-1, accumulated in extended precision; 0 for n <= 0.
double dotProduct(const double* a, const double* b, int n);

// The molecule and every setting derived from it for the calculation
// drivers: parameters, basis and occupancy, gradient settings.
void setUpCalculation(Job& job);

// " XYZ" with at least one coordinate marked: the variables become x, y, z
// of every atom that is not a dummy, in atom order.
void expandCartesianVariables(Job& job);

// "1SCF" without "RESTART": no variables, or with "GRAD" every coordinate
// that exists.  Returns false when the job must go straight to its closing
// lines ("1SCF" with a reaction path; the message is written).
bool prepareSinglePoint(Job& job);

}  // namespace quorb
