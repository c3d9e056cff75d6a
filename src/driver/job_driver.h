#pragma once
#include <string_view>

#include "common/job.h"

namespace quorb {

// One job: reads and explains the deck, sets up the molecule, prepares the
// variable list and runs one calculation driver; ends with the CPU-time
// line and " == QUORB DONE ==".  job.io.deck and the report are attached by
// the caller.  Stops (errors, drivers that end the run) throw JobStop.
void runJob(Job& job);

// The molecule and every setting derived from it for the calculation
// drivers: parameters, basis and occupancy, the Gaussian expansions of
// "ANALYT", the gradient settings, and the SCF with its first guess.
void setUpCalculation(Job& job);

// " XYZ" with at least one coordinate marked: the variables become x, y, z
// of every atom that is not a dummy, in atom order.
void expandCartesianVariables(Job& job);

// "1SCF" without "RESTART": no variables, or with "GRAD" every coordinate
// that exists.  Returns false when the job must go straight to its closing
// lines ("1SCF" with a reaction path; the message is written).
bool prepareSinglePoint(Job& job);

// The settings of the optimiser and its line search (job.setup.optimizer,
// job.setup.lineSearch), derived from the keywords on the final variable
// list (after prepareSinglePoint); the calculation starts afresh, from the
// keywords' gradient criterion.  Prints the message of a "GNORM=" raised.
void setUpOptimization(Job& job);

}  // namespace quorb
