#pragma once
#include "common/job.h"

namespace quorb {

// Prints job.geometry (angles in radians) with the optimisation marks of
// job.variables and job.path.
void printGeometry(Job& job);

}  // namespace quorb
