#pragma once
// The records of one job: its channels to the outside, what is fixed once
// the molecule is set up, what changes while the calculation runs, and the
// results the report prints.  There is no other mutable state.

#include "common/calculation_state.h"
#include "common/job_io.h"
#include "common/job_setup.h"
#include "common/results.h"

namespace quorb {

struct Job {
    // Every member initialises itself; a constructor of our own also spares
    // value-initialisation (make_unique<Job>()) a zero fill of the records.
    Job() {}

    JobIo io;
    JobSetup setup;          // fixed once the molecule is set up
    CalculationState state;  // changes while the calculation runs
    Results results;         // what the final report prints of the last point
};

}  // namespace quorb
