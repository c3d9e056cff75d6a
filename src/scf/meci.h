#pragma once
// Multi-electron configuration interaction (MECI) over a window of at most
// ten molecular orbitals around the frontier levels of a restricted SCF.
// It gives open-shell RHF (half-electron) calculations the energy of a
// proper spin state, serves explicit C.I. calculations ("C.I.=",
// "MICROS=", "EXCITED", "ROOT=", the spin keywords), corrects the density
// towards the C.I. state for "FORCE", "1SCF" and the final report, and
// prints the ESR spin densities of the first states ("ESR").

#include "common/calculation_state.h"
#include "common/job_io.h"
#include "common/job_setup.h"

namespace quorb {

// Fixes the C.I. of the job once the SCF is set up: whether MECI follows
// the SCF, the window and its reference occupancies, the electron counts,
// the state wanted and, with "MICROS=", the microstates of the deck.
// Windows the system cannot have, a root below 1 and faulty microstate
// lists stop the job with a message.
void setUpCi(JobSetup& setup, JobIo& io);

// A full call (reuse false) after a converged SCF: the C.I. over the
// window of the orbitals in state.orbitals, returning the energy of the
// chosen state less that of the SCF reference in the window (eV).  With
// "FORCE" or "1SCF", or once the report has called (report true), P also
// receives the change of the orbital occupations to the chosen state.
// A reuse call takes the last correction out of P again and returns 0.
double MECI(const JobSetup& setup, CalculationState& state, JobIo& io, bool reuse, bool report);

}  // namespace quorb
