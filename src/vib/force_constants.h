#pragma once
// The force-constant calculation ("FORCE", "IRC="): the gradient check
// before it, the Cartesian force matrix, harmonic frequencies, normal
// modes, reduced masses, travels, transition dipoles and the zero-point
// energy, with their report, the description of the vibrations and,
// with "THERMO", the thermodynamic functions.

#include <iosfwd>
#include <vector>

#include "common/geometry_table.h"
#include "common/vibration_results.h"
#include "vib/force_matrix.h"

namespace quorb {

struct CalculationState;
struct JobIo;
struct JobSetup;

struct ForceStart {
    ForceStepTimes times;
    // The gradient is too large (and " LET " absent): the geometry is to be
    // optimised over state.variables, which then hold every internal
    // coordinate of the real atoms (every Cartesian one for a Cartesian
    // geometry), before the force calculation.
    bool optimiseFirst = false;
};

// Refuses what the force calculation cannot treat (more than 71 real
// atoms; a symmetry number that is not positive with "THERMO"), then,
// without "RESTART", evaluates and prints the heat and the derivatives of
// the internal coordinates and decides whether the geometry must be
// optimised first.  Leaves state.variables as described above.
ForceStart prepareForceCalculation(const JobSetup& setup, CalculationState& state, JobIo& io);

// The force calculation proper, at the current geometry; times from
// prepareForceCalculation.  The geometry becomes the real atoms in
// Cartesian form, relative to their centre of mass.
VibrationResults forceConstants(const JobSetup& setup, CalculationState& state, JobIo& io,
                                const ForceStepTimes& times);

// The records that announce an optimisation before the force calculation.
void announceOptimisationFirst(std::ostream& report);

// The masses (amu) and element numbers of the real atoms of `geometry`.
std::vector<double> realAtomMasses(const GeometryTable& geometry);

}  // namespace quorb
