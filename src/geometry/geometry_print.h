#pragma once
#include <string>

#include "common/job.h"

namespace quorb {

// The geometry table of the report (angles in radians in the table, printed
// in degrees) with the optimisation marks of job.state.variables and job.setup.path.
// A Cartesian table is shown as internal coordinates with generated
// reference atoms.
std::string formatGeometry(Job& job, const GeometryTable& geometry);

// Writes formatGeometry of `geometry` to the report.
void printGeometry(Job& job, const GeometryTable& geometry);
// Writes formatGeometry of job.state.geometry to the report.
void printGeometry(Job& job);

}  // namespace quorb
