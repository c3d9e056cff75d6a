#pragma once
// MOLDAT: the orbital basis, electron count, occupancy, starting density,
// interatomic distances and peptide linkages of the molecule.

#include <iosfwd>

#include "common/calculation_state.h"
#include "common/job_io.h"
#include "common/job_setup.h"

namespace quorb {

// Activates the parameters, lays out setup.basis over the real atoms of
// state.geometry, decides the occupancy from the spin keywords, builds
// state.coordinates, state.distances and setup.peptides, and writes the setup
// records.  Stops the job on capacity, spin, peptide, availability and
// too-close-atom faults.
void setupMolecule(JobSetup& setup, CalculationState& state, JobIo& io);

// Lists the reference line of every element of setup.basis for the
// requested method; stops when one has no parameters, or when AM1 would
// borrow MNDO values without "PARASOK".
void checkParameterAvailability(const JobSetup& setup, std::ostream& report);

}  // namespace quorb
