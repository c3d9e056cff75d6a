#pragma once
#include <iosfwd>
#include <string>

#include "common/calculation_state.h"
#include "common/job_setup.h"

namespace quorb {

// The geometry table of the report (angles in radians in the table, printed
// in degrees) with the optimisation marks of state.variables and setup.path.
// A Cartesian table is shown as internal coordinates with generated
// reference atoms (the conversion sets state.conversionHasRun).
std::string formatGeometry(const JobSetup& setup, CalculationState& state, const GeometryTable& geometry);

// Writes formatGeometry of `geometry` to the report.
void printGeometry(const JobSetup& setup, CalculationState& state, std::ostream& report, const GeometryTable& geometry);

}  // namespace quorb
