#pragma once

#include "common/scf_state.h"
// The SCF driver: iterates the restricted or unrestricted SCF equations of
// the current geometry to self-consistency.

namespace quorb {

struct Job;

// Solves the SCF equations with the one-electron matrix job.state.core.H and the
// integrals job.state.twoElectron, starting from the densities left by the last
// call (or from the first guess or the density file when calculationSerial
// has changed).  Leaves the densities, Fock matrices and orbitals in
// job.state.density, job.state.fock, job.state.orbitals and returns the electronic energy in eV.
// fullScf false: one Fock build and energy of the current densities.
// randomStart permits a small perturbation of the very first Fock matrix.
// An SCF that cannot reach self-consistency writes the failure notice, sets
// job.state.scf.convergenceFailed, exitReason 9 and scfStatus 2, and stops the job.
double ITER(Job& job, bool fullScf, bool randomStart);

// The SCF state carried between calls, for a restart file.
ScfCarryOver scfCarryOver(const Job& job);

}  // namespace quorb
