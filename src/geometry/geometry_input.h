#pragma once
#include "common/job.h"

namespace quorb {

// Reads the atom records that follow the title lines from job.io.deck into
// `geometry` (angles in degrees), with masses, flags, reference atoms and
// velocities ("VELO", three per atom into job.setup.path.pathPoints, turned into
// the frame of the internal coordinates); Cartesian input comes back as
// internal coordinates with generated reference atoms.  Stops the job on
// input errors.
void readGeometry(Job& job, GeometryTable& geometry);

}  // namespace quorb
