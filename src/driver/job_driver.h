#pragma once
#include <string_view>

#include "common/job.h"

namespace quorb {

// One job: reads and explains the deck, sets up the molecule, prepares the
// variable list and runs one calculation driver; ends with the CPU-time
// line and " == QUORB DONE ==".  job.deck and the report are attached by
// the caller.  Stops (errors, drivers that end the run) throw JobStop.
void runJob(Job& job);

// Seconds given by key (" T=" or " DUMP=") in the keyword line, with an
// optional unit letter M, H or D after the number; defaultSeconds when the
// key is absent.
double readTimeKeyword(const Job& job, std::string_view key, double defaultSeconds = 3600.0);

// " XYZ" with at least one coordinate marked: the variables become x, y, z
// of every atom that is not a dummy, in atom order.
void expandCartesianVariables(Job& job);

// "1SCF" without "RESTART": no variables, or with "GRAD" every coordinate
// that exists.  Returns false when the job must go straight to its closing
// lines ("1SCF" with a reaction path; the message is written).
bool prepareSinglePoint(Job& job);

}  // namespace quorb
