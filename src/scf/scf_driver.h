#pragma once
// The SCF driver: iterates the restricted or unrestricted SCF equations of
// the current geometry to self-consistency.

#include "common/calculation_state.h"
#include "common/job_io.h"
#include "common/job_setup.h"
#include "common/scf_state.h"

namespace quorb {

// Sets up the SCF of the job once its molecule is set up: the settings,
// criteria, occupancy counts and Fock scheme in setup.scf, the starting
// level shift, convergers and progress measures in state.scf, zeroed
// orbitals and Fock matrices, and the first guess of the densities unless
// they come from the density file ("OLDENS": read by the first ITER;
// "RESTART": read by the optimiser's restore).  The job driver calls it once.
void setUpScf(JobSetup& setup, CalculationState& state);

// Solves the SCF equations with the one-electron matrix state.core.H and the
// integrals state.twoElectron, starting from the densities left by the last
// call (or by the set-up and the density file).  Leaves the densities, Fock
// matrices and orbitals in state.density, state.fock, state.orbitals and
// returns the electronic energy in eV.
// fullScf false: one Fock build and energy of the current densities.
// randomStart permits a small perturbation of the very first Fock matrix.
// An SCF that cannot reach self-consistency writes the failure notice, sets
// state.scf.convergenceFailed, exitReason 9 and scfStatus 2, and throws the
// JobStop of scfFailureStop with the heat of its last iteration.
double ITER(const JobSetup& setup, CalculationState& state, JobIo& io, bool fullScf, bool randomStart);

// The SCF state carried between calls, for a restart file.
ScfCarryOver scfCarryOver(const CalculationState& state);

// Takes back the SCF state of a restart file, after setUpScf, so that the
// next SCF goes exactly as the interrupted run's would have.
void applyScfCarryOver(CalculationState& state, const ScfCarryOver& carryOver);

}  // namespace quorb
