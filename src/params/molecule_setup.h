#pragma once
// MOLDAT: the orbital basis, electron count, occupancy, starting density,
// interatomic distances and peptide linkages of the molecule.

#include "common/job.h"

namespace quorb {

// Activates the parameters, lays out job.setup.basis over the real atoms of
// job.state.geometry, decides the occupancy from the spin keywords, builds
// job.state.coordinates, job.state.distances and job.setup.peptides, and writes the setup
// records.  Stops the job on capacity, spin, peptide, availability and
// too-close-atom faults.
void setupMolecule(Job& job);

// Lists the reference line of every element of the molecule for the
// requested method; stops when one has no parameters, or when AM1 would
// borrow MNDO values without "PARASOK".
void checkParameterAvailability(Job& job);

}  // namespace quorb
