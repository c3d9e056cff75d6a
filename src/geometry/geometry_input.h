#pragma once
#include "common/calculation_state.h"
#include "common/job_io.h"
#include "common/job_setup.h"

namespace quorb {

// Reads the atom records that follow the title lines from io.deck into
// `geometry` (angles in degrees), with masses (from setup.parameters), flags,
// reference atoms and velocities ("VELO", three per atom into
// setup.path.pathPoints, turned into the frame of the internal coordinates);
// Cartesian input comes back as internal coordinates with generated
// reference atoms (setting state.conversionHasRun).  Four or more atoms are
// Cartesian when atom 4 names no reference atom; fewer when none names one
// and a value that internal coordinates leave unused is set.  Stops the job
// on input errors.
void readGeometry(JobSetup& setup, CalculationState& state, JobIo& io, GeometryTable& geometry);

}  // namespace quorb
