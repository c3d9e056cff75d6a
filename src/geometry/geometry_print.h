#pragma once
#include <iosfwd>
#include <string>

#include "common/job.h"

namespace quorb {

// The geometry table of the report (angles in radians in the table, printed
// in degrees) with the optimisation marks of state.variables and setup.path.
// A Cartesian table is shown as internal coordinates with generated
// reference atoms (the conversion sets state.conversionHasRun).
std::string formatGeometry(const JobSetup& setup, CalculationState& state, const GeometryTable& geometry);
// Forwarding overload for callers not yet narrowed.
inline std::string formatGeometry(Job& job, const GeometryTable& geometry) { return formatGeometry(job.setup, job.state, geometry); }

// Writes formatGeometry of `geometry` to the report.
void printGeometry(const JobSetup& setup, CalculationState& state, std::ostream& report, const GeometryTable& geometry);

}  // namespace quorb
