#pragma once
#include <iosfwd>
#include <utility>

#include "common/job_io.h"
#include "common/job_setup.h"

namespace quorb {

// Reads the symmetry relations that follow the geometry in io.deck into
// setup.symmetry and prints them; stops the job when a relation names an
// atom outside `geometry` or there are too many.
void readSymmetryData(JobSetup& setup, JobIo& io, const GeometryTable& geometry);
// With a relation of function 18 (the "DEPVAR" multiple of a bond length),
// the record that states the factor.
void announceUnitCellLength(const JobSetup& setup, std::ostream& report);
// Sets every dependent coordinate of `geometry` from its reference atom;
// stops the job (on `report`) for an undefined function or atom.
void applySymmetry(const JobSetup& setup, std::ostream& report, GeometryTable& geometry);
// (value, slot) of symmetry function `number` for `referenceAtom` (1-based).
std::pair<double, int> symmetryFunction(const JobSetup& setup, std::ostream& report, int number, int referenceAtom,
                                        const GeometryTable& geometry);

}  // namespace quorb
