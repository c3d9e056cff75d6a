#pragma once
// The gradient of the heat of formation with respect to the optimisation
// variables.

#include <vector>

#include "common/calculation_state.h"
#include "common/job_io.h"
#include "common/job_setup.h"

namespace quorb {

// The settings of DERIV (setup.gradient) for the molecule as set up: step
// lengths, and whether the open-shell or C.I. error terms are needed.
void setUpGradient(JobSetup& setup);

// DERIV: `geometry` holds the current variable values; `gradient` holds the
// previous gradient on entry and the new one on exit (kcal/mol per A or per
// radian, one value per variable in use).  The Cartesian derivatives of the
// last SCF are contracted with the change of the Cartesian coordinates when
// each variable moves by a small step.  Open-shell RHF and C.I. systems add
// state.gradientErrors, refreshed from full SCF energies at displaced
// geometries when the incoming gradient is small (or with "1SCF").  Sets
// state.searchCosine; leaves the geometry as it was on entry.
void DERIV(const JobSetup& setup, CalculationState& state, JobIo& io, GeometryTable& geometry,
           std::vector<double>& gradient);

// Cosine between two gradients; 1 when either is zero, since no change of
// direction can then be measured.
double searchCosine(double dotOldNew, double oldSquared, double newSquared);

}  // namespace quorb
